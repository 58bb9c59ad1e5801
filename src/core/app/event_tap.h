#pragma once

// A host that tells a listener about every event sent to the pages, and
// otherwise passes every call through to the real host. The program hands
// it to the parts that emit events (the watcher, the commands), so that
// another interface of the program (the session bus) hears of a changed
// history exactly when the page does.
//
// Thread rules: as platform::Host. The listener is set at construction and
// is called on the thread that emits, before the event goes on.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/host.h"

namespace vemra {

class EventTapHost final : public platform::Host {
 public:
  using Listener = std::function<void(std::string_view event)>;

  EventTapHost(platform::Host& inner, Listener listener) : inner_(inner), listener_(std::move(listener)) {}

  void set_accessory_policy() override { inner_.set_accessory_policy(); }
  std::shared_ptr<platform::Window> get_window(std::string_view label) override { return inner_.get_window(label); }
  platform::Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowSpec& spec) override {
    return inner_.create_window(spec);
  }
  void set_close_request_handler(std::function<void(platform::Window&, platform::CloseRequest&)> handler) override {
    inner_.set_close_request_handler(std::move(handler));
  }
  platform::Status emit(std::string_view event, std::string_view payload_json) override {
    if (listener_) {
      try {
        listener_(event);
      } catch (...) {
        // A listener's failure never keeps the event from the page.
      }
    }
    return inner_.emit(event, payload_json);
  }
  platform::Result<std::unique_ptr<platform::Tray>> create_tray(platform::TraySpec spec) override {
    return inner_.create_tray(std::move(spec));
  }
  platform::HotkeyRegistrar& hotkeys() override { return inner_.hotkeys(); }
  platform::Autostart& autostart() override { return inner_.autostart(); }
  void set_item_resource_handler(platform::PageResourceHandler handler) override {
    inner_.set_item_resource_handler(std::move(handler));
  }
  void exit(int status) override { inner_.exit(status); }
  void run_on_main(std::function<void()> task) override { inner_.run_on_main(std::move(task)); }

 private:
  platform::Host& inner_;
  const Listener listener_;
};

}  // namespace vemra
