#include "core/app/tray_menu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <utility>

#include "core/app/pause.h"
#include "core/app/shell_handlers.h"
#include "core/app/tray_icon.h"
#include "core/hotkey/hotkey_text.h"

namespace vemra {

namespace {

platform::TrayItem make_item(const char* id, const char* text,
                             std::optional<platform::Hotkey> accelerator = std::nullopt) {
  platform::TrayItem item;
  item.id = id;
  item.text = text;
  item.enabled = true;
  item.accelerator = std::move(accelerator);
  return item;
}

// The accelerator a hotkey text stands for; none for no text or one that
// does not parse.
std::optional<platform::Hotkey> accelerator_for(const std::optional<std::string>& text, std::uint8_t cmd_or_ctrl) {
  if (!text) return std::nullopt;
  auto parsed = parse_hotkey(*text, cmd_or_ctrl);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A cheap check that the built-in icon is a PNG of the expected size: the
// signature and the width and height in its header chunk.
bool icon_looks_valid(std::span<const std::uint8_t> png) {
  constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 33 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) return false;
  auto be32 = [&png](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  return std::equal(png.begin() + 12, png.begin() + 16, "IHDR") && be32(16) == 36 && be32(20) == 36;
}

}  // namespace

std::string_view pause_item_text(bool paused) { return paused ? kTrayResumeText : kTrayPauseText; }

std::vector<platform::TrayItem> tray_menu_items(bool paused, std::optional<std::string> show_accelerator,
                                                std::uint8_t cmd_or_ctrl) {
  return {
      make_item(kTrayShowId, kTrayShowText, accelerator_for(show_accelerator, cmd_or_ctrl)),
      platform::TrayItem::make_separator(),
      make_item(kTrayPauseId, std::string(pause_item_text(paused)).c_str()),
      platform::TrayItem::make_separator(),
      make_item(kTraySettingsId, kTraySettingsText, accelerator_for(kTraySettingsAccelerator, cmd_or_ctrl)),
      platform::TrayItem::make_separator(),
      make_item(kTrayQuitId, kTrayQuitText),
  };
}

TrayMenu::TrayMenu(AppState& state, platform::Host& host, platform::SystemServices& system)
    : state_(state), host_(host), system_(system) {}

void TrayMenu::handle(std::string_view item_id) {
  if (item_id == kTrayShowId) {
    show_popup();
  } else if (item_id == kTrayPauseId) {
    toggle_paused(state_);
  } else if (item_id == kTraySettingsId) {
    show_popup();
    (void)host_.emit(kOpenSettingsEvent, "null");
  } else if (item_id == kTrayQuitId) {
    host_.exit(0);
  }
}

void TrayMenu::show_pause_state(bool paused) {
  if (tray_) (void)tray_->set_item_text(kTrayPauseId, pause_item_text(paused));
}

void TrayMenu::show_hotkey(std::optional<std::string> hotkey) {
  if (tray_) (void)tray_->set_item_accelerator(kTrayShowId, accelerator_for(hotkey, host_.hotkeys().cmd_or_ctrl()));
}

void TrayMenu::show_popup() { vemra::show_popup(state_, host_, system_); }

std::expected<std::shared_ptr<TrayMenu>, std::string> setup_tray(AppState& state, platform::Host& host,
                                                                 platform::SystemServices& system,
                                                                 std::optional<std::string> hotkey) {
  const bool paused = state.is_paused->load(std::memory_order_relaxed);
  std::span<const std::uint8_t> icon = tray_icon_png();
  if (!icon_looks_valid(icon)) return std::unexpected(kMsgTrayIcon);

  auto menu = std::make_shared<TrayMenu>(state, host, system);
  platform::TraySpec spec;
  spec.items = tray_menu_items(paused, std::move(hotkey), host.hotkeys().cmd_or_ctrl());
  spec.icon_png.assign(icon.begin(), icon.end());
  spec.icon_is_template = true;
  // The tray owns this handler and the menu owns the tray: the handler
  // holds the menu weakly so that they do not keep each other alive.
  spec.on_menu = [weak = std::weak_ptr<TrayMenu>(menu)](const std::string& item_id) {
    // Called from the desktop's event loop: nothing may escape.
    try {
      if (auto live = weak.lock()) live->handle(item_id);
    } catch (...) {
    }
  };
  auto tray = host.create_tray(std::move(spec));
  if (!tray) return std::unexpected(tray.error());
  menu->tray_ = std::move(*tray);

  // Commands change the pause state on a worker thread; the tray's text is
  // the main thread's.
  platform::Host* main_loop = &host;
  // The pause listener owns the menu; this one only follows it.
  state.hotkey_listener = [weak = std::weak_ptr<TrayMenu>(menu), main_loop](std::optional<std::string> now) {
    main_loop->run_on_main([weak, now = std::move(now)] {
      if (auto live = weak.lock()) live->show_hotkey(now);
    });
  };
  state.pause_listener = [menu, main_loop](bool now_paused) {
    main_loop->run_on_main([menu, now_paused] { menu->show_pause_state(now_paused); });
  };
  return menu;
}

}  // namespace vemra
