#include "platform/linux/gtk/test_door.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra::platform::linux_x11 {

namespace {

using nlohmann::json;

int answer_fd() {
  static const int fd = fcntl(3, F_GETFD) != -1 ? 3 : STDOUT_FILENO;
  return fd;
}

void write_answer(const json& answer) {
  std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace);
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

void answer_result(const json& id, json result) { write_answer(json{{"id", id}, {"result", std::move(result)}}); }

void answer_error(const json& id, const std::string& error) { write_answer(json{{"id", id}, {"error", error}}); }

struct EvalCall {
  json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    answer_error(call->id, error ? error->message : "evaluation failed");
    if (error) g_error_free(error);
  } else {
    json answer = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) {
        answer = json::parse(text, nullptr, false);
        if (answer.is_discarded()) answer = nullptr;
        g_free(text);
      }
    }
    answer_result(call->id, std::move(answer));
    g_object_unref(value);
  }
  delete call;
}

struct SnapshotCall {
  json id;
  std::string path;
};

// The page as the web view draws it now, written as a PNG.
void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SnapshotCall*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    answer_error(call->id, error ? error->message : "snapshot failed");
    if (error) g_error_free(error);
  } else {
    const cairo_status_t written = cairo_surface_write_to_png(surface, call->path.c_str());
    if (written != CAIRO_STATUS_SUCCESS) {
      answer_error(call->id, std::string("cannot write the snapshot: ") + cairo_status_to_string(written));
    } else {
      answer_result(call->id, json{{"width", cairo_image_surface_get_width(surface)},
                                   {"height", cairo_image_surface_get_height(surface)}});
    }
    cairo_surface_destroy(surface);
  }
  delete call;
}

}  // namespace

namespace {

void handle_request(GtkHost& host, const json& request) {
  const json id = request.value("id", json(nullptr));
  if (auto eval = request.find("eval"); eval != request.end() && eval->is_string()) {
    const std::string label = request.value("window", std::string("main"));
    WebKitWebView* view = host.web_view(label);
    if (view == nullptr) return answer_error(id, "no window " + label);
    const std::string body = eval->get<std::string>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_eval_done, new EvalCall{id});
    return;
  }
  if (auto snapshot = request.find("snapshot"); snapshot != request.end() && snapshot->is_object()) {
    const std::string label = snapshot->value("window", std::string("main"));
    std::string path = snapshot->value("path", std::string());
    WebKitWebView* view = host.web_view(label);
    if (view == nullptr) return answer_error(id, "no window " + label);
    if (path.empty()) return answer_error(id, "no path for the snapshot");
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotCall{id, std::move(path)});
    return;
  }
  if (auto open = request.find("open"); open != request.end() && open->is_object()) {
    WindowSpec spec;
    spec.label = open->value("label", std::string("preview"));
    spec.url = open->value("url", std::string());
    spec.title = open->value("title", std::string("Preview"));
    spec.logical_width = open->value("width", 800.0);
    spec.logical_height = open->value("height", 600.0);
    auto created = host.create_window(spec);
    if (!created) return answer_error(id, created.error());
    return answer_result(id, nullptr);
  }
  if (auto close = request.find("close"); close != request.end() && close->is_string()) {
    auto window = host.get_window(close->get<std::string>());
    if (!window) return answer_error(id, "no window");
    auto closed = window->close();
    if (!closed) return answer_error(id, closed.error());
    return answer_result(id, nullptr);
  }
  if (auto emit = request.find("emit"); emit != request.end() && emit->is_object()) {
    auto sent = host.emit(emit->value("name", std::string()), emit->value("payload", json(nullptr)).dump());
    if (!sent) return answer_error(id, sent.error());
    return answer_result(id, nullptr);
  }
  if (auto tray = request.find("tray"); tray != request.end() && tray->is_string()) {
    answer_result(id, nullptr);  // before: "quit" ends the process
    host.choose_tray_item(tray->get<std::string>());
    return;
  }
  if (request.contains("releasePage")) {
    host.page_shell().release_now();
    return answer_result(id, nullptr);
  }
  if (request.contains("windows")) return answer_result(id, host.windows().open_labels());
  if (auto xid = request.find("xid"); xid != request.end() && xid->is_string()) {
    WebKitWebView* view = host.web_view(xid->get<std::string>());
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return answer_error(id, "no X window");
    return answer_result(id, static_cast<std::uint64_t>(GDK_WINDOW_XID(window)));
  }
  answer_error(id, "unknown request");
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  if ((condition & G_IO_IN) != 0) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
      json request = json::parse(line, line + length, nullptr, false);
      g_free(line);
      try {
        if (request.is_object()) {
          handle_request(*host, request);
        } else {
          answer_error(nullptr, "malformed request");
        }
      } catch (const std::exception& error) {
        answer_error(request.value("id", json(nullptr)), error.what());
      }
      return G_SOURCE_CONTINUE;
    }
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_REMOVE;  // hang-up: the suite has gone
}

}  // namespace

void start_test_door(GtkHost& host) {
  GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &host);
  g_io_channel_unref(channel);
}

}  // namespace vemra::platform::linux_x11
