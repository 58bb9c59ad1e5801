// The real core behind the page tests: the store in a directory of the
// test's, the command registry wired as the program wires it (over the fake
// backend, whose windows and clipboard no test here looks at), served over
// stdin and stdout one JSON line at a time.
//
//   page_core_server DIR
//
// Each request line {"id", "name", "args"} is dispatched to the registry
// and answered by one line {"id", "ok": result} or {"id", "error": text},
// in whatever order the commands finish. Every event the core emits to the
// page ("clipboard-changed", "theme-changed", ...) is one line
// {"event": name, "payload": value}. Names starting with "test." are the
// tests' own set-up steps, each through the store's or the fake backend's
// own calls (see handle_test_op), run on the store worker in order with
// the store commands. The server ends when stdin closes.
// Nothing else is ever written to stdout: everything else the process
// prints goes to stderr.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "base/png_codec.h"
#include "base/sha256.h"
#include "core/app/app_state.h"
#include "core/app/host_page_events.h"
#include "core/app/paths.h"
#include "core/app/setup.h"
#include "core/app/shell_handlers.h"
#include "core/commands/command_registry.h"
#include "core/db/database.h"
#include "core/db/list_entry.h"
#include "core/hotkey/hotkey_text.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"

namespace {

using namespace vemra;
using json = nlohmann::ordered_json;

// The protocol's lines, whole, one writer at a time: answers come from the
// store worker and the pool as well as from the main thread.
class Output {
 public:
  explicit Output(int fd) : file_(fdopen(fd, "w")) {}

  void line(const json& value) {
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// The fake shell, with the events it is given passed on to the test.
class StreamingHost : public platform::fake::FakeHost {
 public:
  explicit StreamingHost(Output& out) : out_(out) {}

  platform::Status emit(std::string_view event, std::string_view payload_json) override {
    json payload = json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) payload = std::string(payload_json);
    out_.line(json{{"event", event}, {"payload", std::move(payload)}});
    return {};
  }

 private:
  Output& out_;
};

struct Server {
  AppState& state;
  StreamingHost& host;
  platform::fake::FakeSystem& system;
};

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::optional<std::string> optional_text(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::int64_t integer_or(const json& object, const char* key, std::int64_t fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return fallback;
  return found->get<std::int64_t>();
}

// An entry as a test describes it: {contentType?, contentText, sourceApp?,
// createdAt, byteSize?} and, for an image, {width, height, picture?,
// broken?} of a picture made for it (its bytes are what the store keeps). The digest is the
// content's, as the watcher computes it.
std::expected<ClipboardItem, std::string> item_from(const json& given) {
  ClipboardItem item;
  item.content_type = content_type_from_string(text_of(given.value("contentType", json("text"))));
  item.content_text = optional_text(given, "contentText");
  item.source_app = optional_text(given, "sourceApp");
  item.created_at = integer_or(given, "createdAt", 0);
  if (item.content_type == ContentType::image) {
    // The picture's colour comes from `picture` (else the id), so that one
    // entry's image can be copied again.
    const std::int64_t picture = integer_or(given, "picture", integer_or(given, "id", 0));
    const auto width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(integer_or(given, "width", 8), 1, 4096));
    const auto height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(integer_or(given, "height", 8), 1, 4096));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(picture * 37);
      pixels[i + 1] = 120;
      pixels[i + 2] = 200;
      pixels[i + 3] = 255;
    }
    auto png = encode_png_rgba(width, height, pixels);
    if (!png) return std::unexpected(png.error());
    // {broken: true}: bytes no decoder reads, as a damaged store may hold.
    if (given.value("broken", false)) *png = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    if (!item.content_text) item.content_text = std::to_string(width) + "x" + std::to_string(height);
    item.hash = sha256_hex(std::span<const std::uint8_t>(*png));
    item.byte_size = static_cast<std::int64_t>(png->size());
    item.content_blob = std::move(*png);
  } else {
    item.hash = sha256_hex(item.content_text.value_or(""));
    item.byte_size = static_cast<std::int64_t>(item.content_text.value_or("").size());
  }
  item.byte_size = integer_or(given, "byteSize", item.byte_size);
  return item;
}

// The tests' set-up steps. An error text, or the answer.
std::expected<json, std::string> handle_test_op(Server& server, std::string_view name, const json& args) {
  Database& db = *server.state.db;
  if (name == "test.seed") {
    // {items: [...] newest first, pins: [ids] in pin order}: each entry
    // stored oldest first, with the id it is given (restored as a deleted
    // entry comes back) or a new one; answers the ids in the given order.
    const json items = args.value("items", json::array());
    std::vector<std::int64_t> ids(items.size(), 0);
    // The entries with ids first, so that a new id never takes one of theirs.
    for (const bool with_id : {true, false}) {
      for (std::size_t k = items.size(); k-- > 0;) {
        const bool has_id = items[k].contains("id") && items[k]["id"].is_number_integer();
        if (has_id != with_id) continue;
        auto item = item_from(items[k]);
        if (!item) return std::unexpected(item.error());
        Outcome<std::int64_t> stored = 0;
        if (has_id) {
          item->id = items[k]["id"].get<std::int64_t>();
          stored = db.restore(RemovedItem{*item, std::nullopt, std::nullopt});
        } else {
          stored = db.insert_or_update(*item);
        }
        if (!stored) return std::unexpected(stored.error().text);
        ids[k] = *stored;
      }
    }
    std::int64_t at = 1;
    for (const json& pin : args.value("pins", json::array())) {
      auto pinned = db.pin(pin.get<std::int64_t>(), at++);
      if (!pinned) return std::unexpected(pinned.error().text);
      if (!*pinned) return std::unexpected("test.seed: no entry " + pin.dump() + " to pin");
    }
    return json(ids);
  }
  if (name == "test.copy") {
    // A copy the watcher stores: the entry at the top (or moved there) and
    // the change told to the page; with {silent: true} a copy another
    // program sharing the store made, of which the page hears nothing.
    auto item = item_from(args);
    if (!item) return std::unexpected(item.error());
    auto stored = db.store(*item);
    if (!stored) return std::unexpected(stored.error().text);
    if (!args.value("silent", false)) {
      HostPageEvents page(server.host);
      server.state.history_events->publish(page, stored_change(db, *stored));
    }
    return json(stored->id);
  }
  if (name == "test.forget") {
    // {id}: the entry deleted by another program sharing the store, so the
    // page hears nothing of it.
    auto deleted = db.delete_by_id(integer_or(args, "id", 0));
    if (!deleted) return std::unexpected(deleted.error().text);
    return json(*deleted);
  }
  if (name == "test.set_setting") {
    auto set = db.set_setting(text_of(args.value("key", json())), text_of(args.value("value", json())));
    if (!set) return std::unexpected(set.error().text);
    return json(nullptr);
  }
  if (name == "test.settings") {
    // {key: value} of the keys asked for (null when missing).
    json answer = json::object();
    for (const json& key : args.value("keys", json::array())) {
      auto value = db.get_setting(text_of(key));
      if (!value) return std::unexpected(value.error().text);
      answer[text_of(key)] = *value ? json(**value) : json(nullptr);
    }
    return answer;
  }
  if (name == "test.capabilities") {
    // What the desktop can do, named as get_capabilities names it
    // ({windowPositions: false, ...}); a capability not named is there. Set
    // before the page loads (the page asks once), as a backend's stay the
    // same for its whole life.
    platform::Capabilities can;
    const std::pair<const char*, bool platform::Capabilities::*> kNames[] = {
        {"windowPositions", &platform::Capabilities::window_positions},
        {"frontAppTracking", &platform::Capabilities::front_app_tracking},
        {"activation", &platform::Capabilities::activation},
        {"syncHotkeyGrab", &platform::Capabilities::sync_hotkey_grab},
        {"focusServerTime", &platform::Capabilities::focus_server_time},
    };
    for (const auto& [key, value] : args.items()) {
      // How the hotkey is had ("grab", "portal", "desktop"), the desktop's
      // name and the notes on what does not work there.
      if (key == "hotkeyMode") {
        const std::string mode = text_of(value);
        if (mode == "grab") {
          can.hotkey_mode = platform::HotkeyMode::grab;
        } else if (mode == "portal") {
          can.hotkey_mode = platform::HotkeyMode::portal;
        } else if (mode == "desktop") {
          can.hotkey_mode = platform::HotkeyMode::desktop;
        } else {
          return std::unexpected("test.capabilities: hotkeyMode is grab, portal or desktop");
        }
        continue;
      }
      if (key == "desktop" || key == "backend") {
        if (!value.is_string()) return std::unexpected("test.capabilities: " + key + " is a text");
        (key == "desktop" ? can.desktop : can.backend) = value.get<std::string>();
        continue;
      }
      if (key == "notes") {
        if (!value.is_array()) return std::unexpected("test.capabilities: notes is a list of texts");
        can.notes.clear();
        for (const json& note : value) can.notes.push_back(text_of(note));
        continue;
      }
      const auto* known =
          std::find_if(std::begin(kNames), std::end(kNames), [&key](const auto& named) { return key == named.first; });
      if (known == std::end(kNames)) return std::unexpected("test.capabilities: no capability " + key);
      if (!value.is_boolean()) return std::unexpected("test.capabilities: " + key + " is true or false");
      can.*(known->second) = value.get<bool>();
    }
    server.host.set_capabilities(can);
    return json(nullptr);
  }
  if (name == "test.frontmost") {
    // The application in front (null: none).
    if (auto app = optional_text(args, "app")) {
      server.system.set_frontmost(*app);
    } else {
      server.system.set_frontmost_index(std::nullopt);
    }
    return json(nullptr);
  }
  if (name == "test.hotkey_in_force") {
    // What the last registration left in force, as update_hotkey leaves it
    // when registering again failed: {hotkey: the one in force or null,
    // problem}.
    std::lock_guard lock(server.state.hotkey_mutex);
    server.state.hotkey_in_force = optional_text(args, "hotkey");
    server.state.hotkey_problem = optional_text(args, "problem").value_or("");
    return json(nullptr);
  }
  if (name == "test.hotkey_report") {
    // What a desktop that answers later says about the registered hotkey:
    // {kind: "bound" | "changed" | "refused" | "lost", hotkey: its text,
    // trigger?: the desktop's text, refusal?: why}, through the registrar
    // as the desktop's answer would come.
    using Kind = platform::HotkeyReport::Kind;
    const std::string kind = text_of(args.value("kind", json()));
    platform::HotkeyReport report;
    if (kind == "bound") {
      report.kind = Kind::bound;
    } else if (kind == "changed") {
      report.kind = Kind::changed;
    } else if (kind == "refused") {
      report.kind = Kind::refused;
    } else if (kind == "lost") {
      report.kind = Kind::lost;
    } else {
      return std::unexpected("test.hotkey_report: kind is bound, changed, refused or lost");
    }
    auto hotkey = parse_hotkey(text_of(args.value("hotkey", json())));
    if (!hotkey) return std::unexpected("test.hotkey_report: " + hotkey.error());
    report.hotkey = *hotkey;
    report.trigger = optional_text(args, "trigger").value_or("");
    report.refusal = {platform::HotkeyRefusal::Reason::other, optional_text(args, "refusal").value_or("")};
    if (!server.host.registrar().report(report)) return std::unexpected(std::string("test.hotkey_report: no handler"));
    return json(nullptr);
  }
  if (name == "test.welcome") {
    // The first start's welcome, waiting for the page.
    server.state.welcome_pending.store(true);
    return json(nullptr);
  }
  if (name == "test.clipboard") {
    // What the core last put on the clipboard (a paste), or null.
    auto text = server.system.text();
    return text ? json(*text) : json(nullptr);
  }
  return std::unexpected("Command " + std::string(name) + " not found");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_core_server DIR\n");
    return 2;
  }
  // The protocol keeps stdout for itself; the rest of the process writes
  // to stderr.
  const int protocol_fd = ::dup(STDOUT_FILENO);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "page_core_server: cannot set up stdout\n");
    return 1;
  }
  Output out(protocol_fd);

  // The directory is the data directory's base, so the core's own paths
  // (get_app_info) name the store in it.
  const std::filesystem::path base = argv[1];
  ::setenv(kDataDirEnv, base.c_str(), 1);
  const std::filesystem::path db_path = database_path_in(base);
  std::error_code created;
  std::filesystem::create_directories(db_path.parent_path(), created);
  auto db = Database::open(db_path, Database::Sync::off);
  if (!db) {
    std::fprintf(stderr, "page_core_server: %s\n", db.error().text.c_str());
    return 1;
  }

  // Alive until the process ends (the registry's workers may still answer
  // when stdin closes; the process then exits without tearing down).
  auto* state = new AppState();
  state->db = *db;
  state->is_paused = std::make_shared<std::atomic<bool>>(false);
  auto* host = new StreamingHost(out);
  host->set_run_inline(true);
  host->add_window(kMainWindowLabel)->set_visible(true);
  auto* system = new platform::fake::FakeSystem();
  auto* registry = new CommandRegistry();
  if (auto wired = app::wire_program(*state, *host, *system, *registry); !wired) {
    std::fprintf(stderr, "page_core_server: %s\n", wired.error().c_str());
    return 1;
  }
  Server server{*state, *host, *system};

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) {
      out.line(json{{"id", nullptr}, {"error", "page_core_server: a request is a JSON object"}});
      continue;
    }
    json id = request.value("id", json());
    const std::string name = text_of(request.value("name", json()));
    const json args = request.value("args", json::object());
    if (name == "test.start") {
      // The program's setup step, once the store is seeded: the stored
      // hotkey registered with the fake desktop (what get_hotkey tells),
      // the tray; no clipboard watcher (copies are the tests' test.copy).
      auto started = run_setup(*state, *host, *system,
                               [](platform::Host&, platform::SystemServices&, std::shared_ptr<Database>,
                                  std::shared_ptr<std::atomic<bool>>) { return std::function<void()>(); });
      if (started) {
        out.line(json{{"id", id}, {"ok", nullptr}});
      } else {
        out.line(json{{"id", id}, {"error", started.error()}});
      }
      continue;
    }
    if (name == "test.resource") {
      // {path}: what the program's scheme answers for /items/<id>/...,
      // {mime, base64} or null, through the handler the program installs.
      // Asked from a thread of its own: the handler answers from the store
      // worker.
      std::thread([host, o = &out, id, path = text_of(args.value("path", json()))] {
        auto resource = host->request_item_resource(path);
        if (resource) {
          o->line(json{{"id", id}, {"ok", {{"mime", resource->mime}, {"base64", base64(resource->bytes)}}}});
        } else {
          o->line(json{{"id", id}, {"ok", nullptr}});
        }
      }).detach();
      continue;
    }
    if (name.starts_with("test.")) {
      // On the store worker, in order with the store commands sent before.
      Server* to = &server;
      Output* o = &out;
      registry->post(RunsOn::store, [to, o, id, name, args] {
        try {
          auto answer = handle_test_op(*to, name, args.is_object() ? args : json::object());
          if (answer) {
            o->line(json{{"id", id}, {"ok", std::move(*answer)}});
          } else {
            o->line(json{{"id", id}, {"error", answer.error()}});
          }
        } catch (const std::exception& error) {
          o->line(json{{"id", id}, {"error", name + ": " + error.what()}});
        }
      });
      continue;
    }
    Output* o = &out;
    const Dispatch handled = registry->dispatch(name, args, [o, id](CommandResult result) {
      if (result) {
        o->line(json{{"id", id}, {"ok", std::move(*result)}});
      } else {
        o->line(json{{"id", id}, {"error", result.error()}});
      }
    });
    // As the shell's page bridge refuses a name no command has.
    if (handled == Dispatch::not_handled) out.line(json{{"id", id}, {"error", "Command " + name + " not found"}});
  }
  std::fflush(stderr);
  std::_Exit(0);
}
