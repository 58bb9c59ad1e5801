#pragma once

// The windows of a wlroots compositor (sway, Hyprland, river, labwc...) as
// zwlr-foreign-toplevel-management-unstable-v1 lists them: each toplevel's
// app id, title and whether it is the activated one, and the way to
// activate one of them. KDE and GNOME do not offer the protocol; open()
// fails there and the front application stays unknown.
//
// The tracker has a connection and a thread of its own. The thread
// dispatches the compositor's events, keeps the list and answers the
// tests' sync(); it wakes only for events.
//
// Thread rules: every public function may be called from any thread. The
// list, the remembered window and the lost connection's reason are guarded
// by `mutex_`; requests on a toplevel (activate) are sent under it too, so
// that the dispatch thread cannot destroy the toplevel meanwhile. Nothing
// here waits for the compositor, except sync() and wait_for().
//
// A compositor that goes away, or that ends the list (the manager's
// finished event): the list empties, the reason is written once to stderr
// and kept (error()), and the thread then sleeps until the tracker is
// destroyed. From then on there is no front application and activate()
// does nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::platform::wayland {

class ForeignToplevels {
 public:
  // One toplevel as last announced (its "done" event).
  struct Window {
    std::uint64_t serial = 0;  // this tracker's number for it, never reused
    std::string app_id;        // may be empty
    std::string title;
    bool activated = false;
  };

  // Connects to the compositor of WAYLAND_DISPLAY, binds its first seat and
  // the toplevel manager, and takes in the toplevels open now before it
  // returns. Fails with the reason when there is no compositor or it does
  // not offer the protocol.
  static std::expected<std::unique_ptr<ForeignToplevels>, std::string> open();
  ~ForeignToplevels();
  ForeignToplevels(const ForeignToplevels&) = delete;
  ForeignToplevels& operator=(const ForeignToplevels&) = delete;

  // The activated toplevel's app id; nothing when none is activated or its
  // app id is empty.
  std::optional<std::string> activated_app_id() const;

  // Remembers the activated toplevel (or that there is none), so that a
  // later activate() of its app id returns to that one.
  void remember_activated();

  // Asks the compositor to activate, on the seat, the remembered toplevel
  // when it is still open and still has `app_id`, else the first open
  // toplevel with that app id. True when a request was sent; an empty id or
  // no match sends none.
  bool activate(std::string_view app_id);

  // The toplevels in the order the compositor announced them.
  std::vector<Window> windows() const;

  // Why the tracker stopped (the compositor went away or ended the list);
  // nothing while it works.
  std::optional<std::string> error() const;

  // For tests: how many times the thread has woken so far.
  std::uint64_t wakeups() const;

  // Waits until the compositor has handled every request sent on this
  // tracker's connection so far and its answers are in the list; false when
  // the connection is lost or `timeout` passes first.
  bool sync(std::chrono::milliseconds timeout);

  // Waits until `done` holds for the list (checked now and after each
  // change); false when `timeout` passes first. `done` runs with the list
  // locked: it must not call the tracker.
  bool wait_for(const std::function<bool(const std::vector<Window>&)>& done, std::chrono::milliseconds timeout);

 private:
  struct Connection;
  ForeignToplevels();

  void run();
  void wake();
  // Under mutex_: the list as windows().
  std::vector<Window> windows_locked() const;

  std::unique_ptr<Connection> connection_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the list, the syncs or the error changed
};

}  // namespace vemra::platform::wayland
