#pragma once

// The program's interface for other programs (the `vemra` command, scripts,
// desktop shortcuts), as a backend's transport sees it: the session bus on
// Linux parses a request, calls one of RemoteService's methods and sends
// the answer; the `vemra` command asks through a RemoteClient. The core
// implements RemoteService (core/commands/remote_control.h).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::platform {

enum class RemoteErrorKind {
  not_found,         // no entry has that id
  no_image,          // the entry exists but holds no image
  invalid_argument,  // a value the method refuses (empty or too large a text)
  failed,            // the store, the clipboard or a decoder failed
  not_running,       // (client side) no program answers for this data directory
  too_large,         // (transport) the answer is larger than one message may carry
};

struct RemoteError {
  RemoteErrorKind kind = RemoteErrorKind::failed;
  std::string message;
};

template <typename T>
using RemoteResult = std::expected<T, RemoteError>;

// What a transport may ask of the running program.
//
// Thread rules: show, hide and toggle on the main thread; pause and resume
// on any thread; the store's methods (state_json to clear) on the store
// worker, reached through run_on_store.
class RemoteService {
 public:
  virtual ~RemoteService() = default;

  // The popup, as the hotkey shows and hides it (remembering and
  // re-activating the application in front). show on a visible popup gives
  // it the focus again; hide on a hidden one does nothing. The activation
  // token is the desktop's permission to take the focus that came with the
  // request (empty: none).
  virtual void show(std::string_view activation_token) = 0;
  virtual void hide() = 0;
  virtual void toggle(std::string_view activation_token) = 0;

  // Recording; the stored setting follows.
  virtual void pause() = 0;
  virtual void resume() = 0;

  // Runs `task` on the store worker, after the tasks already queued there.
  virtual void run_on_store(std::function<void()> task) = 0;

  // {"paused": bool, "entries": n, "version": "...", "databasePath": "..."}
  virtual RemoteResult<std::string> state_json() = 0;
  // The page's list as JSON text: at most `limit` entries in all (negative:
  // all), the pinned ones first and then the newest, texts cut to `chars`
  // characters with textLength, truncated and isLink beside them, or whole
  // texts (the eight members only) when `chars` is negative.
  virtual RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) = 0;
  // The whole history's matches of `query`, counted and cut as list_json.
  virtual RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) = 0;
  // The entry's whole text; not_found ("Item not found") without one.
  virtual RemoteResult<std::string> text(std::int64_t id) = 0;
  // The entry's stored image (PNG); not_found, or no_image for an entry
  // without image bytes.
  virtual RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) = 0;
  // Puts the entry on the clipboard (no keystrokes, no re-activation).
  virtual RemoteResult<void> copy(std::int64_t id) = 0;
  // A new entry; its id.
  virtual RemoteResult<std::int64_t> add(std::string_view text) = 0;
  // Whether an entry was removed; the page hears of it.
  virtual RemoteResult<bool> remove(std::int64_t id) = 0;
  // Removes every entry; the page hears of it.
  virtual RemoteResult<void> clear() = 0;
};

// The other side: what the `vemra` command asks of the running program,
// through a backend's transport. The answers and errors are
// RemoteService's, carried over. Thread rules: one thread.
class RemoteClient {
 public:
  virtual ~RemoteClient() = default;
  // Whether a program answers for this data directory.
  virtual bool is_running() = 0;
  // Show, Hide, Toggle, Pause, Resume or Clear.
  virtual RemoteResult<void> call(std::string_view method) = 0;
  // Show or Toggle with the desktop's activation token of the command's
  // start (empty: none), so that the popup may take the focus.
  virtual RemoteResult<void> present(std::string_view method, std::string_view activation_token) {
    (void)activation_token;
    return call(method);
  }
  virtual RemoteResult<std::string> state_json() = 0;
  virtual RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) = 0;
  virtual RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) = 0;
  virtual RemoteResult<std::string> text(std::int64_t id) = 0;
  virtual RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) = 0;
  virtual RemoteResult<void> copy(std::int64_t id) = 0;
  virtual RemoteResult<std::int64_t> add(std::string_view text) = 0;
  virtual RemoteResult<bool> remove(std::int64_t id) = 0;
};

// The name part that tells one data directory from another: "d" and the
// first 16 hex digits of the SHA-256 of the directory's path, made absolute
// and with its symbolic links resolved as far as it exists. Any thread.
std::string data_dir_key(const std::string& data_dir);

}  // namespace vemra::platform
