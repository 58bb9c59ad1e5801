#pragma once

// Releases the popup's page while the popup stays hidden. After the delay
// the page is asked for its view state, and unless it must stay (an edit
// not yet saved), its web process is ended: that gives back the process's
// memory and the background work WebKit keeps doing for a loaded page. The
// next showing loads the page again, and the page takes its view state
// back (`take_view_state`).
//
// Thread rules: main thread only.

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemra::platform::linux_x11 {

class PageRelease {
 public:
  // `delay_seconds` is asked at each hiding; 0 (or an empty function)
  // keeps the page.
  explicit PageRelease(std::function<unsigned()> delay_seconds);
  ~PageRelease();
  PageRelease(const PageRelease&) = delete;
  PageRelease& operator=(const PageRelease&) = delete;

  // The popup was hidden while `view` showed the program's page (null when
  // it shows nothing of the program's): released after the delay.
  void hidden(WebKitWebView* view);
  // The popup is about to be shown: no release, and a released page is
  // loaded again.
  void showing();
  // Releases the hidden page at once, as if its delay had passed.
  void release_now();
  // Whether the page's web process was ended by a release and not loaded
  // again yet; nothing can reach the page meanwhile.
  bool released() const { return released_; }
  // Whether the page is loading again after a release and does not listen
  // yet: events for it are held (`hold_event`) until it takes its view
  // state.
  bool loading_again() const { return loading_again_; }
  // Keeps an event (name, payload JSON) for the page loading again; the
  // latest kHeldEvents are kept.
  void hold_event(std::string name, std::string payload_json);
  // Called when the page, loaded again and listening, asks for its view
  // state. Answers the state it gave at its last release (a JSON object's
  // text), once, or nothing; the events held meanwhile are moved to
  // `held`, in the order they came.
  std::optional<std::string> take_view_state(std::vector<std::pair<std::string, std::string>>* held = nullptr);

  static constexpr std::size_t kHeldEvents = 16;

 private:
  static gboolean on_due(gpointer data);
  static void on_view_state(GObject* source, GAsyncResult* result, gpointer data);
  void arm(unsigned seconds);
  void disarm();
  void ask_view_state();
  // The page's answer: its view state's JSON text, or nothing when the
  // question failed.
  void finish(std::optional<std::string> answer);

  std::function<unsigned()> delay_seconds_;
  // The popup's view; cleared by GObject if it is ever destroyed.
  WebKitWebView* view_ = nullptr;
  guint timer_ = 0;
  bool hidden_ = false;
  bool released_ = false;
  bool loading_again_ = false;
  std::deque<std::pair<std::string, std::string>> held_events_;
  // Bumped at each hiding and showing, so that an answer to a question of
  // an earlier hiding is dropped.
  unsigned generation_ = 0;
  std::optional<std::string> view_state_;
};

}  // namespace vemra::platform::linux_x11
