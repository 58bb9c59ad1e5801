#pragma once

// The popup's page as WebKitGTK shows it: the WebKit half of the page
// shell (platform/shell/page_shell.h), which decides what happens between
// the page and the program. This half carries it out: the script-message
// channel "vemra" with its replies, events and questions as scripts run in
// the page, the end of the page's web process and its loading again, and
// the shell's timers on the GLib main loop.
//
// Thread rules: main thread only, except run_on_main.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/shell/page_hooks.h"
#include "platform/shell/page_shell.h"

namespace vemra::platform::linux_x11 {

class PageBridge final : public shell::PageHooks {
 public:
  // `view` names the popup's web view at the moment it is asked (null
  // before it is made and once it is gone); `release_delay_seconds` is the
  // shell's release delay.
  PageBridge(std::function<WebKitWebView*()> view, std::function<unsigned()> release_delay_seconds);
  ~PageBridge() override;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Opens the channel on the popup's content manager.
  Status connect(WebKitUserContentManager* manager);

  shell::PageShell& shell() { return shell_; }

  // shell::PageHooks
  void load_page() override;
  void post_event(const std::string& name, const std::string& payload_json) override;
  void deliver_answer(shell::CallId id, const shell::CallAnswer& answer) override;
  void ask_view_state(std::function<void(std::optional<std::string>)> done) override;
  void end_page_process(const std::optional<std::string>& background) override;
  shell::TimerId start_timer(std::chrono::seconds delay, std::function<void()> due) override;
  void cancel_timer(shell::TimerId id) override;
  void run_on_main(std::function<void()> task) override;

 private:
  struct Reply {
    WebKitScriptMessageReply* reply = nullptr;  // owned reference
    JSCContext* context = nullptr;              // owned reference
  };
  struct Timer;

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  static gboolean on_timer(gpointer data);

  std::function<WebKitWebView*()> view_;
  std::map<shell::CallId, Reply> replies_;
  shell::CallId next_call_ = 1;
  std::map<shell::TimerId, guint> timers_;
  shell::TimerId next_timer_ = 1;
  // Last: made with the hooks above in place, and gone before them.
  shell::PageShell shell_;
};

}  // namespace vemra::platform::linux_x11
