#include "platform/linux/gtk/page_operations.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/gtk_host.h"

namespace vemra::platform::linux_x11 {

namespace {

using nlohmann::ordered_json;

CommandResult done(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return ordered_json(nullptr);
}

}  // namespace

std::expected<void, std::string> PageOperations::add_to(CommandSink& registry, GtkHost& host) {
  GtkHost* h = &host;
  // The popup, or an error when it is gone.
  auto popup = [h]() -> Result<GtkWindowHandle> {
    if (!h->popup_ || h->popup_->window == nullptr) return std::unexpected(kWindowClosed);
    return GtkWindowHandle(*h, h->popup_, h->popup_->label);
  };
  auto on_popup = [popup](auto action) {
    return [popup, action](const CommandArgs& args) -> CommandResult {
      auto self = popup();
      if (!self) return std::unexpected(self.error());
      return action(*self, args);
    };
  };
  const ArgSpec width{"width", ArgType::number};
  const ArgSpec height{"height", ArgType::number};
  const ArgSpec x{"x", ArgType::number};
  const ArgSpec y{"y", ArgType::number};

  const CommandEntry entries[] = {
      {"window.hide", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) {
         return done(self.hide());
       })},
      {"window.close", RunsOn::main, {}, on_popup([h](GtkWindowHandle&, const CommandArgs&) -> CommandResult {
         // The title strip's close button: what the window manager's close
         // does (the popup hides).
         (void)h->deliver_close_request(h->popup_);
         return ordered_json(nullptr);
       })},
      {"window.center", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) {
         return done(self.center());
       })},
      {"window.setSize",
       RunsOn::main,
       {width, height},
       on_popup([h](GtkWindowHandle&, const CommandArgs& args) -> CommandResult {
         // The popup's own limits hold against the page as well.
         const int w = std::clamp(static_cast<int>(std::lround(args.number("width"))), kPopupMinWidth, kPopupMaxWidth);
         const int ht =
             std::clamp(static_cast<int>(std::lround(args.number("height"))), kPopupMinHeight, kPopupMaxHeight);
         gtk_window_resize(GTK_WINDOW(h->popup_->window), w, ht);
         return ordered_json(nullptr);
       })},
      {"window.setPosition",
       RunsOn::main,
       {x, y},
       on_popup([h](GtkWindowHandle&, const CommandArgs& args) -> CommandResult {
         gtk_window_move(GTK_WINDOW(h->popup_->window), static_cast<int>(std::lround(args.number("x"))),
                         static_cast<int>(std::lround(args.number("y"))));
         h->popup_->placed = true;
         return ordered_json(nullptr);
       })},
      {"window.outerPosition",
       RunsOn::main,
       {},
       on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto position = self.outer_position();
         if (!position) return std::unexpected(position.error());
         return ordered_json{{"x", position->x}, {"y", position->y}};
       })},
      {"window.innerSize", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto size = self.inner_size();
         if (!size) return std::unexpected(size.error());
         return ordered_json{{"width", size->width}, {"height", size->height}};
       })},
      {"window.outerSize", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto size = self.outer_size();
         if (!size) return std::unexpected(size.error());
         return ordered_json{{"width", size->width}, {"height", size->height}};
       })},
      {"window.currentMonitor", RunsOn::main, {}, on_popup([h](GtkWindowHandle&, const CommandArgs&) -> CommandResult {
         GdkDisplay* display = gtk_widget_get_display(h->popup_->window);
         GdkWindow* gdk_window = gtk_widget_get_window(h->popup_->window);
         GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
         if (monitor == nullptr) return ordered_json(nullptr);
         const Monitor described = GtkWindowHandle::describe(monitor);
         return ordered_json{{"position", {{"x", described.position.x}, {"y", described.position.y}}},
                             {"size", {{"width", described.size.width}, {"height", described.size.height}}},
                             {"scaleFactor", described.scale_factor}};
       })},
      {"window.isVisible", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto visible = self.is_visible();
         if (!visible) return std::unexpected(visible.error());
         return ordered_json(*visible);
       })},
      {"window.toggleMaximize", RunsOn::main, {}, on_popup([h](GtkWindowHandle&, const CommandArgs&) -> CommandResult {
         GtkWindow* window = GTK_WINDOW(h->popup_->window);
         if (gtk_widget_get_window(h->popup_->window) == nullptr) return std::unexpected("The window is not shown");
         if (gtk_window_is_maximized(window)) {
           gtk_window_unmaximize(window);
         } else {
           gtk_window_maximize(window);
         }
         return ordered_json(nullptr);
       })},
      {"window.startDragging", RunsOn::main, {}, on_popup([h](GtkWindowHandle&, const CommandArgs&) -> CommandResult {
         GtkWindow* window = GTK_WINDOW(h->popup_->window);
         GdkWindow* gdk_window = gtk_widget_get_window(h->popup_->window);
         if (gdk_window == nullptr) return std::unexpected("The window is not shown");
         // Only while the button that pressed on the page is still down: a
         // click that has already ended must not leave the window stuck to
         // the pointer.
         GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(h->popup_->window));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         if (pointer == nullptr || h->last_press_time_ == 0) return ordered_json(nullptr);
         GdkModifierType state{};
         gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
         const guint button_mask = static_cast<guint>(GDK_BUTTON1_MASK)
                                   << (std::clamp(h->last_press_button_, 1, 5) - 1);
         if ((static_cast<guint>(state) & button_mask) == 0) return ordered_json(nullptr);
         gtk_window_begin_move_drag(window, h->last_press_button_, static_cast<int>(h->last_press_root_x_),
                                    static_cast<int>(h->last_press_root_y_), h->last_press_time_);
         return ordered_json(nullptr);
       })},
      {"autostart.enable",
       RunsOn::main,
       {},
       [h](const CommandArgs&) { return done(h->services_.autostart->enable()); }},
      {"autostart.disable",
       RunsOn::main,
       {},
       [h](const CommandArgs&) { return done(h->services_.autostart->disable()); }},
      {"autostart.isEnabled",
       RunsOn::main,
       {},
       [h](const CommandArgs&) -> CommandResult {
         auto enabled = h->services_.autostart->is_enabled();
         if (!enabled) return std::unexpected(enabled.error());
         return ordered_json(*enabled);
       }},
      {"page.takeViewState",
       RunsOn::main,
       {},
       [h](const CommandArgs&) -> CommandResult {
         // What the page gave when it was released, once; null otherwise.
         // The page listens by now: the events held while it loaded follow.
         std::vector<std::pair<std::string, std::string>> held;
         auto state = h->page_release_.take_view_state(&held);
         if (!held.empty()) {
           h->run_on_main([h, held = std::move(held)] {
             if (!h->popup_) return;
             for (const auto& [name, payload] : held) h->emit_to(*h->popup_, name, payload);
           });
         }
         if (!state) return ordered_json(nullptr);
         ordered_json parsed = ordered_json::parse(*state, nullptr, /*allow_exceptions=*/false);
         return parsed.is_object() ? parsed : ordered_json(nullptr);
       }},
      {"clipboard.writeText",
       RunsOn::main,
       {{"text", ArgType::string}},
       [h](const CommandArgs& args) {
         return done(h->services_.system->clipboard_writer().write_text(args.string("text")));
       }},
  };
  return registry.add_all(entries);
}

}  // namespace vemra::platform::linux_x11
