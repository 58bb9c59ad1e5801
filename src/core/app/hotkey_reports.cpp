#include "core/app/hotkey_reports.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "core/hotkey/hotkey_text.h"
#include "core/hotkey/registration.h"

namespace vemra {
namespace {

using Kind = platform::HotkeyReport::Kind;

// What the tray shows beside "Show Vemra" for the combination in force:
// the desktop's trigger when it reads as a combination, the combination
// itself when the desktop gave no trigger, and nothing when the trigger is
// one the tray cannot show (the combination asked for is not in force).
std::optional<std::string> accelerator_for(const platform::HotkeyRegistrar& registrar,
                                           const std::optional<std::string>& in_force, const std::string& trigger) {
  if (!in_force) return std::nullopt;
  if (trigger.empty()) return in_force;
  auto parsed = parse_hotkey(trigger, registrar.cmd_or_ctrl());
  if (!parsed) return std::nullopt;
  auto asked = parse_hotkey_for(registrar, *in_force);
  if (asked && *asked == *parsed) return in_force;
  return hotkey_text(*parsed);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(to_valid_utf8(*text)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void apply_hotkey_report(AppState& state, platform::Host& host, const platform::HotkeyReport& report) {
  const platform::HotkeyRegistrar& registrar = host.hotkeys();
  std::optional<std::string> in_force;
  std::string trigger;
  std::string problem;
  {
    std::lock_guard lock(state.hotkey_mutex);
    if (!state.hotkey_asked) return;
    auto asked = parse_hotkey_for(registrar, *state.hotkey_asked);
    if (!asked || *asked != report.hotkey) return;
    switch (report.kind) {
      case Kind::bound:
      case Kind::changed:
        // Back after a refusal or a loss: that problem is over. A problem
        // of the stored text itself (the default stands in) stays.
        if (!state.hotkey_in_force) state.hotkey_problem.clear();
        state.hotkey_in_force = state.hotkey_asked;
        state.hotkey_trigger = report.trigger;
        break;
      case Kind::refused:
      case Kind::lost:
        state.hotkey_in_force.reset();
        state.hotkey_problem = refusal_text(report.hotkey, report.refusal);
        state.hotkey_trigger.clear();
        break;
    }
    in_force = state.hotkey_in_force;
    trigger = state.hotkey_trigger;
    problem = state.hotkey_problem;
  }

  if (state.hotkey_listener) state.hotkey_listener(accelerator_for(registrar, in_force, trigger));

  std::string said;
  switch (report.kind) {
    case Kind::bound:
      said =
          trigger.empty() ? "the desktop bound the hotkey " + *in_force : "the desktop bound the hotkey as " + trigger;
      break;
    case Kind::changed:
      said = "the hotkey " + *in_force + " was given the trigger " + trigger + " in the desktop's settings";
      break;
    case Kind::refused:
    case Kind::lost:
      said = "no hotkey is active: " + problem;
      break;
  }
  std::fprintf(stderr, "Vemra: %s\n", said.c_str());
  std::fflush(stderr);

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["hotkey"] = text_or_null(in_force);
  payload["trigger"] = text_or_null(trigger.empty() ? std::nullopt : std::optional<std::string>(trigger));
  payload["problem"] =
      problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(to_valid_utf8(problem));
  (void)host.emit("hotkey-changed", payload.dump());
}

}  // namespace vemra
