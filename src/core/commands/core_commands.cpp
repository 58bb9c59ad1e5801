#include "core/commands/core_commands.h"

#include <string>
#include <utility>

#include "core/app/welcome.h"
#include "core/commands/history_commands.h"
#include "core/commands/paste_commands.h"
#include "core/commands/preview_commands.h"
#include "core/commands/search_commands.h"
#include "core/commands/settings_commands.h"
#include "core/db/settings.h"
#include "core/linkmeta/link_previews.h"

namespace vemra {
namespace {

using platform::ArgSpec;
using platform::ArgType;
using platform::CommandArgs;
using platform::CommandEntry;
using platform::RunsOn;

using Json = nlohmann::ordered_json;

CommandResult null_or_error(Outcome<void> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error().text));
  return Json(nullptr);
}

// {"deferred": why} when the `link_previews` setting holds the automatic
// fetch of `link` back and the user did not ask for it (`load`).
std::optional<Json> held_back(AppState& state, std::string_view link, std::optional<bool> load) {
  std::optional<std::string> stored;
  if (auto value = state.db->get_setting(kLinkPreviewsKey)) stored = std::move(*value);
  const auto why = linkmeta::deferral(linkmeta::link_policy_from_text(stored), link, load.value_or(false));
  if (!why) return std::nullopt;
  Json answer = Json::object();
  answer["deferred"] = std::string(*why);
  return answer;
}

}  // namespace

std::expected<void, std::string> register_core_commands(CommandRegistry& registry, AppState& state,
                                                        platform::Host& host, platform::SystemServices& system) {
  AppState* s = &state;
  platform::Host* h = &host;
  platform::SystemServices* sys = &system;
  const ArgSpec id{"id", ArgType::i64};
  const ArgSpec url{"url", ArgType::string};
  const ArgSpec load{"load", ArgType::optional_bool};

  const CommandEntry entries[] = {
      // History
      {"get_clipboard_items",
       RunsOn::store,
       {{"limit", ArgType::optional_i64}, {"chars", ArgType::optional_i64}},
       [s](const CommandArgs& a) {
         return page_result(get_clipboard_items(*s, a.optional_i64("limit"), a.optional_i64("chars")));
       }},
      {"get_item_text",
       RunsOn::store,
       {id, {"chars", ArgType::optional_i64}},
       [s](const CommandArgs& a) { return page_result(get_item_text(*s, a.i64("id"), a.optional_i64("chars"))); }},
      {"get_item_image",
       RunsOn::store,
       {id},
       [s](const CommandArgs& a) { return page_result(get_item_image(*s, a.i64("id"))); }},
      {"update_item_text",
       RunsOn::store,
       {id, {"text", ArgType::string}},
       [s, h](const CommandArgs& a) { return page_result(update_item_text(*h, *s, a.i64("id"), a.string("text"))); }},
      {"add_item",
       RunsOn::store,
       {{"text", ArgType::string}},
       [s, h](const CommandArgs& a) { return page_result(add_text_item(*h, *s, a.string("text"))); }},
      {"delete_item",
       RunsOn::store,
       {id},
       [s, h](const CommandArgs& a) { return page_result(delete_item(*h, *s, a.i64("id"))); }},
      {"clear_history", RunsOn::store, {}, [s, h](const CommandArgs&) { return page_result(clear_history(*h, *s)); }},
      {"search_items",
       RunsOn::store,
       {{"query", ArgType::string}, {"limit", ArgType::optional_i64}, {"chars", ArgType::optional_i64}},
       [s](const CommandArgs& a) {
         return page_result(search_items(*s, a.string("query"), a.optional_i64("limit"), a.optional_i64("chars")));
       }},
      {"pin_item",
       RunsOn::store,
       {id},
       [s, h](const CommandArgs& a) { return page_result(pin_item(*h, *s, a.i64("id"))); }},
      {"unpin_item",
       RunsOn::store,
       {id},
       [s, h](const CommandArgs& a) { return page_result(unpin_item(*h, *s, a.i64("id"))); }},
      {"undo_delete",
       RunsOn::store,
       {{"id", ArgType::optional_i64}},
       [s, h](const CommandArgs& a) { return page_result(undo_delete(*h, *s, a.optional_i64("id"))); }},
      // Paste and the previous application
      {"paste_item",
       RunsOn::store,
       {id},
       [s, h, sys](const CommandArgs& a) { return page_result(paste_item(*s, *h, *sys, a.i64("id"))); }},
      {"restore_previous_app",
       RunsOn::main,
       {},
       [s, h, sys](const CommandArgs&) { return restore_previous_app(*s, *h, *sys); }},
      {"get_frontmost_app",
       RunsOn::main,
       {},
       [s, h, sys](const CommandArgs&) { return get_frontmost_app(*s, *h, *sys); }},
      {"get_capabilities", RunsOn::main, {}, [h](const CommandArgs&) { return get_capabilities(*h); }},
      // Settings
      {"get_setting",
       RunsOn::store,
       {{"key", ArgType::string}},
       [s](const CommandArgs& a) { return page_result(get_setting(*s, a.string("key"))); }},
      {"set_setting",
       RunsOn::store,
       {{"key", ArgType::string}, {"value", ArgType::string}},
       [s](const CommandArgs& a) { return page_result(set_setting(*s, a.string("key"), a.string("value"))); }},
      {"toggle_pause", RunsOn::store, {}, [s](const CommandArgs&) { return toggle_pause(*s); }},
      {"take_welcome", RunsOn::store, {}, [s](const CommandArgs&) -> CommandResult { return take_welcome(*s); }},
      {"update_hotkey",
       RunsOn::store,
       {{"hotkey", ArgType::string}},
       [s, h](const CommandArgs& a) { return page_result(update_hotkey(*h, *s, a.string("hotkey"))); }},
      {"get_hotkey", RunsOn::store, {}, [s, h](const CommandArgs&) { return get_hotkey(*s, *h); }},
      {"begin_hotkey_recording",
       RunsOn::main,
       {},
       [s, h](const CommandArgs&) { return begin_hotkey_recording(*h, *s); }},
      {"end_hotkey_recording", RunsOn::main, {}, [s, h](const CommandArgs&) { return end_hotkey_recording(*h, *s); }},
      {"set_theme",
       RunsOn::store,
       {{"theme", ArgType::string}},
       [s, h](const CommandArgs& a) { return page_result(set_theme(*h, *s, a.string("theme"))); }},
      {"get_app_info", RunsOn::main, {}, [](const CommandArgs&) { return get_app_info(); }},
      // The preview window
      {"open_preview",
       RunsOn::main,
       {url},
       [h](const CommandArgs& a) { return null_or_error(open_preview(*h, a.string("url"))); }},
      {"toggle_preview",
       RunsOn::main,
       {url},
       [h](const CommandArgs& a) -> CommandResult {
         auto shown = toggle_preview(*h, a.string("url"));
         if (!shown) return std::unexpected(std::move(shown.error().text));
         return Json(*shown);
       }},
      // Link metadata, fetched from the network once per link for both
      // commands; calls may overlap.
      {"fetch_url_meta",
       RunsOn::pool,
       {url, load},
       [s](const CommandArgs& a) -> CommandResult {
         if (auto deferred = held_back(*s, a.string("url"), a.optional_bool("load"))) return *deferred;
         auto meta = s->link_previews->meta(a.string("url"));
         if (!meta) return std::unexpected(meta.error());
         return linkmeta::to_json(*meta);
       }},
      {"fetch_og_image",
       RunsOn::pool,
       {url, load},
       [s](const CommandArgs& a) -> CommandResult {
         if (auto deferred = held_back(*s, a.string("url"), a.optional_bool("load"))) return *deferred;
         auto meta = s->link_previews->meta(a.string("url"));
         if (!meta) return std::unexpected(meta.error());
         return meta->image ? Json(*meta->image) : Json(nullptr);
       }},
  };
  return registry.add_all(entries);
}

}  // namespace vemra
