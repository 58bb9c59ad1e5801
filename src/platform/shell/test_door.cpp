/*
 * Turns one line of JSON into one action on the host, the page shell or the backend hooks, and
 * writes the outcome back as one line of JSON under the same id. Lines go through a parse check,
 * then a chain of key tests where the first match wins, and every branch ends in the same answer
 * writer. Script runs and snapshots may be answered later through a callback; the other requests
 * are answered before the handler returns.
 */
#include "platform/shell/test_door.h"

#include <exception>
#include <memory>
#include <utility>

namespace vemra::platform::shell {

using nlohmann::json;

TestDoor::TestDoor(Host& host, PageShell& page, TestDoorHooks& hooks,
                   std::function<void(const std::string&)> write_line)
    : host_(host), page_(page), hooks_(hooks), write_line_(std::move(write_line)) {}

// The default json object sorts its keys, so an error line reads {"error":..,"id":..}; readers
// must go by key, not position.
void TestDoor::answer(const json& id, std::expected<json, std::string> outcome) {
  const json line =
      outcome ? json{{"id", id}, {"result", std::move(*outcome)}} : json{{"id", id}, {"error", outcome.error()}};
  try {
    // Without indentation, and with newlines in strings escaped, the text stays on one line.
    // Invalid UTF-8, as an error text may carry, is replaced instead of making dump throw.
    write_line_(line.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (...) {
  }
}

void TestDoor::handle_line(std::string_view line) {
  // With exceptions off, bad input gives a discarded value, tested next together with valid JSON
  // that is no object, such as [1].
  const json request = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded() || !request.is_object()) return answer(nullptr, std::unexpected("malformed request"));
  try {
    handle(request);
  } catch (const std::exception& error) {
    // Reached for fields of the wrong type, for example "window":5, where value() throws instead
    // of using its default.
    answer(request.value("id", json(nullptr)), std::unexpected(std::string(error.what())));
  } catch (...) {
    answer(request.value("id", json(nullptr)), std::unexpected("internal error"));
  }
}

// A key counts only if its value has the expected type: {"id":3,"eval":5} passes every test and
// ends as "unknown request".
void TestDoor::handle(const json& request) {
  const json id = request.value("id", json(nullptr));
  // Answers of the page come later; the door may take them until the end.
  auto reply = [this, id](std::expected<json, std::string> outcome) { answer(id, std::move(outcome)); };
  if (auto eval = request.find("eval"); eval != request.end() && eval->is_string()) {
    const std::string label = request.value("window", std::string("main"));
    if (!hooks_.has_view(label)) return answer(id, std::unexpected("no window " + label));
    return hooks_.eval(label, eval->get<std::string>(), reply);
  }
  if (auto snapshot = request.find("snapshot"); snapshot != request.end() && snapshot->is_object()) {
    const std::string label = snapshot->value("window", std::string("main"));
    const std::string path = snapshot->value("path", std::string());
    if (!hooks_.has_view(label)) return answer(id, std::unexpected("no window " + label));
    // Refused here, so the hook never gets an empty path.
    if (path.empty()) return answer(id, std::unexpected("no path for the snapshot"));
    return hooks_.snapshot(label, path, reply);
  }
  if (auto open = request.find("open"); open != request.end() && open->is_object()) {
    WindowSpec spec;
    spec.label = open->value("label", std::string("preview"));
    spec.url = open->value("url", std::string());
    spec.title = open->value("title", std::string("Preview"));
    spec.logical_width = open->value("width", 800.0);
    spec.logical_height = open->value("height", 600.0);
    auto created = host_.create_window(spec);
    if (!created) return answer(id, std::unexpected(created.error()));
    return answer(id, json(nullptr));
  }
  if (auto close = request.find("close"); close != request.end() && close->is_string()) {
    auto window = host_.get_window(close->get<std::string>());
    if (!window) return answer(id, std::unexpected("no window"));
    auto closed = window->close();
    if (!closed) return answer(id, std::unexpected(closed.error()));
    return answer(id, json(nullptr));
  }
  if (auto emit = request.find("emit"); emit != request.end() && emit->is_object()) {
    // A missing payload is sent as the JSON text null.
    auto sent = host_.emit(emit->value("name", std::string()), emit->value("payload", json(nullptr)).dump());
    if (!sent) return answer(id, std::unexpected(sent.error()));
    return answer(id, json(nullptr));
  }
  if (auto tray = request.find("tray"); tray != request.end() && tray->is_string()) {
    answer(id, json(nullptr));  // before: "quit" ends the process
    hooks_.choose_tray_item(tray->get<std::string>());
    return;
  }
  // Only the key's presence counts, so false releases the page too.
  if (request.contains("releasePage")) {
    page_.release_now();
    return answer(id, json(nullptr));
  }
  if (request.contains("windows")) return answer(id, json(hooks_.window_labels()));
  if (auto xid = request.find("xid"); xid != request.end() && xid->is_string()) {
    auto native = hooks_.native_window_id(xid->get<std::string>());
    if (!native) return answer(id, std::unexpected(native.error()));
    return answer(id, json(*native));
  }
  if (auto surface = request.find("surface"); surface != request.end() && surface->is_string()) {
    return answer(id, hooks_.window_surface(surface->get<std::string>()));
  }
  answer(id, std::unexpected("unknown request"));
}

}  // namespace vemra::platform::shell
