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

#include <functional>
#include <optional>
#include <string>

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
  // The view state the page gave at its last release (a JSON object's
  // text), once; nothing when it gave none or it was taken already.
  std::optional<std::string> take_view_state();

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
  // Bumped at each hiding and showing, so that an answer to a question of
  // an earlier hiding is dropped.
  unsigned generation_ = 0;
  std::optional<std::string> view_state_;
};

}  // namespace vemra::platform::linux_x11
