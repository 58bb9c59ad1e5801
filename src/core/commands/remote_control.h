#pragma once

// The program's interface for other programs (the `vemra` command, scripts,
// desktop shortcuts), without its transport: a backend (the session bus on
// Linux) parses a request, calls one of these and sends the answer. Each
// calls the same core functions as the page's commands, with their checks
// and error texts; none of the page's own channel is reachable from here.
//
// Thread rules: show, hide and toggle on the main thread; pause and resume
// on any thread; the store's methods (state_json to clear) on the store
// worker, reached through run_on_store. The referenced objects must live as
// long as the process; the class holds no state of its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_state.h"
#include "platform/host.h"
#include "platform/remote.h"
#include "platform/system.h"

namespace vemra {

using platform::RemoteClient;
using platform::RemoteError;
using platform::RemoteErrorKind;
using platform::RemoteResult;

class RemoteControl final : public platform::RemoteService {
 public:
  // `before_show` runs on the main thread before the popup is shown by a
  // request (the backend forgets the time of its last hotkey press there, so
  // that the window manager does not take the request for an old one).
  RemoteControl(AppState& state, platform::Host& host, platform::SystemServices& system, std::string database_path,
                std::function<void()> before_show = {});

  // The popup, as the hotkey shows and hides it (remembering and
  // re-activating the application in front). show on a visible popup gives
  // it the focus again; hide on a hidden one does nothing. A showing hands
  // the activation token to the host (Host::set_activation_token).
  void show(std::string_view activation_token) override;
  void hide() override;
  void toggle(std::string_view activation_token) override;

  // Recording; the stored setting follows (set_paused).
  void pause() override;
  void resume() override;

  // Runs `task` on the store worker, after the tasks already queued there.
  void run_on_store(std::function<void()> task) override;

  // {"paused": bool, "entries": n, "version": "...", "databasePath": "..."}
  RemoteResult<std::string> state_json() override;
  // The page's list, as get_clipboard_items answers it, as JSON text: at
  // most `limit` entries in all (negative: all), the pinned ones first and
  // then the newest (LimitCounts::all), texts cut to `chars`
  // characters with textLength, truncated and isLink beside them, or whole
  // texts (the eight members only) when `chars` is negative.
  RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) override;
  // The whole history's matches of `query` (search_json_of).
  RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) override;
  // The entry's whole text; not_found ("Item not found") without one.
  RemoteResult<std::string> text(std::int64_t id) override;
  // The entry's stored image (PNG); not_found, or no_image for an entry
  // without image bytes.
  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) override;
  // Puts the entry on the clipboard, as paste_item does (no keystrokes, no
  // re-activation).
  RemoteResult<void> copy(std::int64_t id) override;
  // A new entry (add_text_item); its id.
  RemoteResult<std::int64_t> add(std::string_view text) override;
  // Whether an entry was removed; the page hears of it.
  RemoteResult<bool> remove(std::int64_t id) override;
  // Removes every entry; the page hears of it.
  RemoteResult<void> clear() override;

 private:
  AppState& state_;
  platform::Host& host_;
  platform::SystemServices& system_;
  const std::string database_path_;
  const std::function<void()> before_show_;
};

// The reading methods on a store alone, for RemoteControl and for the
// `vemra` command reading a store (opened read-only) while no program runs.
// Store worker, or any thread when nothing else uses `state`.
RemoteResult<std::string> list_json_of(AppState& state, std::int64_t limit, std::int64_t chars);
RemoteResult<std::string> text_of(AppState& state, std::int64_t id);
RemoteResult<std::vector<std::uint8_t>> image_of(AppState& state, std::int64_t id);
// search_items' answer as JSON text, with at most `limit` items in all
// (LimitCounts::all, as list_json_of counts); `chars` as for list_json_of. A query
// search_items refuses (too long) is an invalid_argument.
RemoteResult<std::string> search_json_of(AppState& state, std::string_view query, std::int64_t limit,
                                         std::int64_t chars);

using platform::data_dir_key;

}  // namespace vemra
