/*
 * Builds the table of commands with which the page works the popup window, launch at login and the
 * clipboard, and hands it to the registry in one call. A window command passes through a wrapper
 * that fetches the popup's handle when the command runs, and answers the lookup's error instead of
 * acting when the popup is gone. The autostart and clipboard commands go straight to the host.
 * Outcomes become JSON: null for a plain success, a value or an object for a query; errors are
 * passed on as they are.
 */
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

// Turns an outcome that carries no value into a command's result: success becomes JSON null, and a
// failure keeps its error.
CommandResult done(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return ordered_json(nullptr);
}

}  // namespace

std::expected<void, std::string> PageOperations::add_to(CommandSink& registry, GtkHost& host) {
  // The handlers run after this function has returned, so they copy this pointer and capture
  // nothing of the stack by reference.
  GtkHost* h = &host;
  // The popup, or an error when it is gone.
  auto popup = [h]() -> Result<GtkWindowHandle> { return h->popup_handle(); };
  // Wraps an action that needs the popup. The handle is looked up at each call, not at
  // registration, so the action works on the popup as it is then, and does not run at all without
  // one.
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

  // A row written out here gives the name, the thread, the declared arguments and the handler.
  // Handlers fetch arguments by name, so a name in an ArgSpec and the one passed to args.number or
  // args.string must be changed together.
  const CommandEntry entries[] = {
      {"window.hide", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) {
         return done(self.hide());
       })},
      {"window.close", RunsOn::main, {}, on_popup([h](GtkWindowHandle&, const CommandArgs&) -> CommandResult {
         // The title strip's close button: what the window manager's close
         // does (the popup hides).
         h->request_popup_close();
         // The request reports no status, so the page gets null once it is made; only a missing
         // popup gives an error here.
         return ordered_json(nullptr);
       })},
      {"window.center", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) {
         return done(self.center());
       })},
      {"window.setSize",
       RunsOn::main,
       {width, height},
       on_popup([](GtkWindowHandle& self, const CommandArgs& args) -> CommandResult {
         // The popup's own limits hold against the page as well.
         const int w = std::clamp(static_cast<int>(std::lround(args.number("width"))), kPopupMinWidth, kPopupMaxWidth);
         const int ht =
             std::clamp(static_cast<int>(std::lround(args.number("height"))), kPopupMinHeight, kPopupMaxHeight);
         return done(self.set_logical_size(w, ht));
       })},
      {"window.setPosition",
       RunsOn::main,
       {x, y},
       on_popup([](GtkWindowHandle& self, const CommandArgs& args) -> CommandResult {
         // Rounded like the size but not limited: -10.5 goes on as -11, since a monitor left of or
         // above the origin has negative coordinates.
         return done(self.set_logical_position(static_cast<int>(std::lround(args.number("x"))),
                                               static_cast<int>(std::lround(args.number("y")))));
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
      {"window.currentMonitor",
       RunsOn::main,
       {},
       on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto monitor = self.current_monitor();
         if (!monitor) return std::unexpected(monitor.error());
         // Two different cases: the error above means that the lookup failed, while an empty
         // optional means that it worked and found no monitor. The page gets null for the second.
         if (!*monitor) return ordered_json(nullptr);
         const Monitor& described = **monitor;
         // A 1920 by 1080 monitor at the origin with scale 1 gives position {x: 0, y: 0}, size
         // {width: 1920, height: 1080} and scaleFactor 1.
         return ordered_json{{"position", {{"x", described.position.x}, {"y", described.position.y}}},
                             {"size", {{"width", described.size.width}, {"height", described.size.height}}},
                             {"scaleFactor", described.scale_factor}};
       })},
      {"window.isVisible", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) -> CommandResult {
         auto visible = self.is_visible();
         if (!visible) return std::unexpected(visible.error());
         return ordered_json(*visible);
       })},
      {"window.toggleMaximize", RunsOn::main, {}, on_popup([](GtkWindowHandle& self, const CommandArgs&) {
         return done(self.toggle_maximize());
       })},
      {"window.startDragging", RunsOn::main, {}, on_popup([h](GtkWindowHandle& self, const CommandArgs&) {
         // The command arrives as a message without a button event of its own, so the drag starts
         // from the last press the host has kept.
         return done(self.start_dragging(h->last_press()));
       })},
      {"autostart.enable", RunsOn::main, {}, [h](const CommandArgs&) { return done(h->autostart().enable()); }},
      {"autostart.disable", RunsOn::main, {}, [h](const CommandArgs&) { return done(h->autostart().disable()); }},
      {"autostart.isEnabled",
       RunsOn::main,
       {},
       [h](const CommandArgs&) -> CommandResult {
         // The autostart commands do without the popup wrapper, so they answer even when there is
         // no popup.
         auto enabled = h->autostart().is_enabled();
         if (!enabled) return std::unexpected(enabled.error());
         return ordered_json(*enabled);
       }},
      // What the page gave when it was released, once; null otherwise.
      // The page listens by now: the events held while it loaded follow.
      h->page_shell().take_view_state_entry(),
      {"clipboard.writeText",
       RunsOn::main,
       {{"text", ArgType::string}},
       [h](const CommandArgs& args) { return done(h->system().clipboard_writer().write_text(args.string("text"))); }},
  };
  return registry.add_all(entries);
}

}  // namespace vemra::platform::linux_x11
