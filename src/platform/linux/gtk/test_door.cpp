/*
 * Lets a test suite drive the running program over pipes. Lines read from standard input by a GLib
 * watch go to the shared door, which calls the hooks here to run scripts, take snapshots and
 * inspect windows, and answers through write_line. Scripts and snapshots are asynchronous: the
 * reply callback travels on the heap as WebKit's user data, and the completion function calls it
 * and frees it. Everything hangs on one Door object, which is kept after the input has closed.
 */
#include "platform/linux/gtk/test_door.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/layer_surface.h"
#include "platform/shell/test_door.h"

namespace vemra::platform::linux_x11 {

namespace {

using nlohmann::json;
using Reply = shell::TestDoorHooks::Reply;

// Answers go to descriptor 3 if it is open at the first call, otherwise to standard output. The
// choice is made once, so a descriptor 3 opened later does not divert them.
int answer_fd() {
  static const int fd = fcntl(3, F_GETFD) != -1 ? 3 : STDOUT_FILENO;
  return fd;
}

// A write to a pipe may take only part of the line, so the loop goes on from where it stopped.
// When a write fails, the rest of the line is dropped.
void write_line(const std::string& text) {
  std::string line = text;
  line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(answer_fd(), data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

struct Call {
  Reply reply;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the call from here on, so each return below frees it.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    call->reply(std::unexpected(std::string(error ? error->message : "evaluation failed")));
    if (error) g_error_free(error);
    return;
  }
  // JSON has no undefined, so a script that returns nothing answers null, as does a value whose
  // text cannot be parsed.
  json answer = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      answer = json::parse(text, nullptr, false);
      if (answer.is_discarded()) answer = nullptr;
      g_free(text);
    }
  }
  g_object_unref(value);
  call->reply(std::move(answer));
}

// Keeps its own copy of the path, because the file is written only after snapshot() has returned.
struct SnapshotCall {
  Reply reply;
  std::string path;
};

// The page as the web view draws it now, written as a PNG.
void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    call->reply(std::unexpected(std::string(error ? error->message : "snapshot failed")));
    if (error) g_error_free(error);
    return;
  }
  // Failing to write the file is reported as an error of its own, apart from a snapshot that
  // WebKit could not take.
  const cairo_status_t written = cairo_surface_write_to_png(surface, call->path.c_str());
  if (written != CAIRO_STATUS_SUCCESS) {
    call->reply(std::unexpected(std::string("cannot write the snapshot: ") + cairo_status_to_string(written)));
  } else {
    call->reply(
        json{{"width", cairo_image_surface_get_width(surface)}, {"height", cairo_image_surface_get_height(surface)}});
  }
  cairo_surface_destroy(surface);
}

// What the door needs of the GTK host.
class GtkTestDoorHooks final : public shell::TestDoorHooks {
 public:
  explicit GtkTestDoorHooks(GtkHost& host) : host_(host) {}

  bool has_view(const std::string& label) override { return host_.web_view(label) != nullptr; }

  // The text is the body of an async function: "return 1 + 1" answers 2, and a returned promise is
  // awaited. The label must name an existing view, which has_view() tells; it is not checked here.
  void eval(const std::string& label, const std::string& body, Reply reply) override {
    webkit_web_view_call_async_javascript_function(host_.web_view(label), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, new Call{std::move(reply)});
  }

  void snapshot(const std::string& label, const std::string& path, Reply reply) override {
    webkit_web_view_get_snapshot(host_.web_view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot_done, new SnapshotCall{std::move(reply), path});
  }

  std::vector<std::string> window_labels() override { return host_.windows().open_labels(); }

  std::expected<std::uint64_t, std::string> native_window_id(const std::string& label) override {
    WebKitWebView* view = host_.web_view(label);
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    // Null until the toplevel is realized, so a window that was never shown may have no id yet.
    GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (window == nullptr) return std::unexpected(std::string("no X window"));
    if (!GDK_IS_X11_WINDOW(window)) {
      return std::unexpected(std::string("no X window: the program runs on Wayland (its windows' app id is vemra)"));
    }
    return static_cast<std::uint64_t>(GDK_WINDOW_XID(window));
  }

  void choose_tray_item(const std::string& item_id) override { host_.choose_tray_item(item_id); }

  // Describes where a window sits. An ordinary window answers only {"layer": false}; a layer
  // surface adds its place, with 0, 0 when none is known, and its output, which stays null without
  // a monitor.
  std::expected<json, std::string> window_surface(const std::string& label) override {
    WebKitWebView* view = host_.web_view(label);
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    if (toplevel == nullptr || !GTK_IS_WINDOW(toplevel)) return std::unexpected(std::string("no such window"));
    GtkWindow* window = GTK_WINDOW(toplevel);
    if (!is_layer_surface(window)) return json{{"layer", false}};
    const auto place = layer_place(window);
    json answer{{"layer", true}, {"x", place ? place->x : 0}, {"y", place ? place->y : 0}, {"output", nullptr}};
    if (GdkMonitor* monitor = layer_monitor(window); monitor != nullptr) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      // From global coordinates to the output's own: x 2000 on an output that begins at 1920 gives
      // left 80. Both keys are absent when there is no monitor.
      answer["left"] = answer["x"].get<int>() - area.x;
      answer["top"] = answer["y"].get<int>() - area.y;
      answer["output"] = json{{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}};
    }
    return answer;
  }

 private:
  GtkHost& host_;
};

// The order of the members matters: `door` is given a reference to `hooks`, so `hooks` must be
// constructed first and destroyed last.
struct Door {
  explicit Door(GtkHost& host) : hooks(host), door(host, host.page_shell(), hooks, write_line) {}
  GtkTestDoorHooks hooks;
  shell::TestDoor door;
};

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* door = static_cast<Door*>(data);
  // Input is looked at before a hang-up, since both can be reported together while lines are still
  // waiting. One line is handled per call; the watch fires again for those left in the channel's
  // buffer.
  if ((condition & G_IO_IN) != 0) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
      const std::string text(line, length);
      g_free(line);
      door->door.handle_line(text);
      return G_SOURCE_CONTINUE;
    }
    g_free(line);
    // No full line yet, so the watch stays. End of input or a read error removes it.
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_REMOVE;  // hang-up: the suite has gone
}

}  // namespace

void start_test_door(GtkHost& host) {
  GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
  // No encoding: bytes pass through as they come, without a UTF-8 check by the channel.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  // The door stays open until the program ends: answers of the page may
  // come after the suite has hung up.
  auto* door = new Door(host);
  // The watch holds its own reference to the channel, so the one from its creation can be given up
  // right after.
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, door);
  g_io_channel_unref(channel);
}

}  // namespace vemra::platform::linux_x11
