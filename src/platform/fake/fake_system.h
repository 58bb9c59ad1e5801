#pragma once

// Scriptable clipboard and running-application services for tests.
//
// The clipboard is one shared board: the test puts a text and/or an image
// on it, the core's reads see it, the core's writes replace it. Reads and
// writes are counted and can be told to fail. The running applications are
// an ordered list with one of them (or none) in front; activations are
// logged.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace vemra::platform::fake {

struct RunningApp {
  std::optional<std::string> bundle_id;  // an application may have none
  std::string window_name;
  bool operator==(const RunningApp&) const = default;
};

// Counts of the calls the core made on the board.
struct ClipboardCounts {
  std::size_t opens = 0;
  std::size_t text_reads = 0;
  std::size_t image_reads = 0;
  std::size_t png_reads = 0;
  std::size_t text_writes = 0;
  std::size_t image_writes = 0;
  std::size_t waits = 0;
  // Reads (text, image or PNG) since the reader last let go of its
  // content (release_content), as a backend keeping its answers would
  // still hold them.
  std::size_t reads_not_released = 0;
};

// Thread rules: any thread may call any method; system_mutex_ guards every
// field (the board included) except the shared flag `alive_`, which its own
// `alive_mutex_` guards so that clipboard handles outliving the system fail
// instead of touching freed memory. Hooks run without a mutex held.
class FakeSystem : public SystemServices {
 public:
  FakeSystem();
  ~FakeSystem() override;
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  std::expected<std::unique_ptr<ClipboardReader>, std::string> open_clipboard_reader() override;
  // The board's writer; unlike the real one, any thread may use it.
  ClipboardWriter& clipboard_writer() override;
  std::optional<std::string> get_frontmost_bundle_id() override;
  // The first running application whose identifier equals `bundle_id`
  // exactly comes to the front and the activation is logged; with no match
  // nothing happens.
  void activate_app_by_bundle_id_safe(std::string_view bundle_id) override;

  // --- the clipboard board ---
  void set_text(std::optional<std::string> text);
  void set_image(std::optional<RgbaImage> image);
  // Empties the board (no text, no image).
  void clear_board();
  std::optional<std::string> text() const;
  std::optional<RgbaImage> image() const;
  ClipboardCounts counts() const;
  void reset_counts();
  // Reads (text and image) / writes (text and image) / opening a reader fail with
  // `message` while set.
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  void fail_open(std::optional<std::string> message);
  // When set, Clipboard::wait_for_change sleeps its whole timeout;
  // otherwise it returns at once.
  void set_wait_sleeps(bool sleeps);
  // When set, Clipboard::change_count reports a counter that every change
  // of the board (by the test or by a write) advances; otherwise it reports
  // nothing, like a backend that cannot tell.
  void set_reports_change_count(bool reports);

  // --- running applications ---
  void set_running_apps(std::vector<RunningApp> apps);
  // Puts the app at `index` in front; nothing (or an index out of range)
  // means no application is in front.
  void set_frontmost_index(std::optional<std::size_t> index);
  // Puts the first app with that identifier in front, adding it to the end
  // of the list when none runs.
  void set_frontmost(std::string_view bundle_id);
  std::vector<RunningApp> running_apps() const;
  std::optional<std::size_t> frontmost_index() const;
  // The identifiers of applications that were activated, in order.
  std::vector<std::string> activations() const;
  // Every identifier passed to activate_app_by_bundle_id_safe, matched or not.
  std::vector<std::string> activation_requests() const;
  std::size_t frontmost_queries() const;
  void clear_activations();
  // Hooks called at the start of each activation request / frontmost query,
  // on the caller's thread (for tests that check which locks are held).
  void on_activate(std::function<void(std::string_view bundle_id)> hook);
  void on_frontmost_query(std::function<void()> hook);

 private:
  friend class FakeClipboard;

  mutable std::mutex system_mutex_;
  std::optional<std::string> text_;
  std::optional<RgbaImage> image_;
  ClipboardCounts counts_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> open_failure_;
  bool wait_sleeps_ = false;
  bool reports_change_count_ = false;
  std::uint64_t change_count_ = 0;

  std::vector<RunningApp> apps_;
  std::optional<std::size_t> frontmost_;
  std::vector<std::string> activations_;
  std::vector<std::string> activation_requests_;
  std::size_t frontmost_queries_ = 0;
  std::function<void(std::string_view)> activate_hook_;
  std::function<void()> frontmost_hook_;

  // Keeps the board alive for handles that outlive this object: handles
  // check it before touching the system.
  std::shared_ptr<std::mutex> alive_mutex_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<ClipboardWriter> writer_;
};

// A handle on the board of a FakeSystem, for reading and for writing.
// Thread rules: any thread; every call locks the system's mutex.
class FakeClipboard : public ClipboardReader, public ClipboardWriter {
 public:
  FakeClipboard(FakeSystem* system, std::shared_ptr<std::mutex> alive_mutex, std::shared_ptr<bool> alive);

  std::expected<std::string, std::string> read_text() override;
  std::expected<RgbaImage, std::string> read_image() override;
  // The board image's `png`, when it has one, as an owner offering
  // image/png would.
  std::expected<PngImage, std::string> read_png() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_image(const RgbaImage& image) override;
  void wait_for_change(std::chrono::milliseconds timeout) override;
  std::optional<std::uint64_t> change_count() override;
  void release_content() override;

 private:
  // Runs `f(system)` if the system still exists, else returns `gone`.
  template <typename F, typename R>
  R with_system(F&& f, R gone);

  FakeSystem* system_;
  std::shared_ptr<std::mutex> alive_mutex_;
  std::shared_ptr<bool> alive_;  // guarded by *alive_mutex_
};

}  // namespace vemra::platform::fake
