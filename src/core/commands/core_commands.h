#pragma once

// The core's commands as entries of the command registry: their names,
// arguments, threads and handlers, in one table.

#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/command_registry.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// The names of the core's commands, as the page calls them: the eighteen
// of the command interface, then the ones the page's fast paths add.
inline constexpr std::string_view kCoreCommandNames[] = {
    "get_clipboard_items", "get_item_image",       "update_item_text",  "delete_item",  "clear_history",
    "paste_item",          "restore_previous_app", "get_frontmost_app", "get_setting",  "set_setting",
    "toggle_pause",        "update_hotkey",        "set_theme",         "get_app_info", "open_preview",
    "toggle_preview",      "fetch_url_meta",       "fetch_og_image",    "get_item_text"};

// Adds every core command to `registry`. The references must outlive it.
// Commands that use the store run on the registry's store worker; the link
// fetches on its pool; window and registrar work on the main thread.
void register_core_commands(platform::CommandRegistry& registry, AppState& state, platform::Host& host,
                            platform::SystemServices& system);

}  // namespace vemra
