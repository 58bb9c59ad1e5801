#pragma once

// The control channel of the desktop test suite, open only when the
// program is started with VEMRA_TEST_MODE=1; a normal start has none. This
// is its platform-neutral half: the requests and their answers. A backend
// reads the lines, writes the answers and implements TestDoorHooks.
//
// Requests arrive as JSON lines; each answer is one JSON line
// "{"id":N,"result":...}" or "{"id":N,"error":"..."}". Requests:
//   {"id":N,"eval":"<async function body>","window":"main"}  run script in that window's page
//   {"id":N,"snapshot":{"window":"main","path":..}}           the web view's own picture of its
//                                                             visible part, as a PNG at path;
//                                                             answers {width, height}
//   {"id":N,"open":{"label":..,"url":..,"title":..,"width":..,"height":..}}  Host::create_window
//   {"id":N,"close":"<label>"}                                Window::close
//   {"id":N,"emit":{"name":..,"payload":<json>}}              Host::emit
//   {"id":N,"tray":"<item id>"}                               choose a tray menu item
//   {"id":N,"releasePage":true}                               release the hidden popup's page now
//   {"id":N,"windows":true}                                   labels of the open windows
//   {"id":N,"xid":"<label>"}                                  the native window id of that window
//
// Main thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"
#include "platform/shell/page_shell.h"

namespace vemra::platform::shell {

class TestDoorHooks {
 public:
  // An answer: the result, or the error text. Main thread, exactly once.
  using Reply = std::function<void(std::expected<nlohmann::json, std::string>)>;

  virtual ~TestDoorHooks() = default;
  // Whether the window labelled `label` has a web view.
  virtual bool has_view(const std::string& label) = 0;
  // Runs `body` as the body of an async function in that window's page;
  // answers its value as JSON (null for undefined or what JSON cannot
  // carry), or the script's error.
  virtual void eval(const std::string& label, const std::string& body, Reply reply) = 0;
  // Writes the view's picture of its visible part as a PNG at `path`;
  // answers {width, height}.
  virtual void snapshot(const std::string& label, const std::string& path, Reply reply) = 0;
  // The labels of the windows that are open.
  virtual std::vector<std::string> window_labels() = 0;
  // The desktop's id of that window (the X window id on X11).
  virtual std::expected<std::uint64_t, std::string> native_window_id(const std::string& label) = 0;
  // Chooses a tray menu item as the desktop's panel would.
  virtual void choose_tray_item(const std::string& item_id) = 0;
  // How the desktop shows that window: {layer: false} for a normal window;
  // for a layer surface {layer: true, x, y} (its place on the desktop),
  // {left, top} (its margins) and its output's {x, y, width, height},
  // logical pixels.
  virtual std::expected<nlohmann::json, std::string> window_surface(const std::string& label) {
    (void)label;
    return nlohmann::json{{"layer", false}};
  }
};

class TestDoor {
 public:
  // `write_line` sends one answer line (without its newline). Everything
  // passed must outlive the door.
  TestDoor(Host& host, PageShell& page, TestDoorHooks& hooks, std::function<void(const std::string&)> write_line);

  // Handles one request line. A line that is not a JSON object is answered
  // "malformed request" with a null id; nothing is let out.
  void handle_line(std::string_view line);

 private:
  void handle(const nlohmann::json& request);
  void answer(const nlohmann::json& id, std::expected<nlohmann::json, std::string> outcome);

  Host& host_;
  PageShell& page_;
  TestDoorHooks& hooks_;
  std::function<void(const std::string&)> write_line_;
};

}  // namespace vemra::platform::shell
