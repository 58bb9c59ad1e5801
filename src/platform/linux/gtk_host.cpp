#include "platform/linux/gtk_host.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>
// Xlib defines these as macros; they name the platform types here.
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <climits>
#include <optional>
#include <cmath>
#include <utility>

#include "platform/linux/resources.h"

namespace vemra::platform::linux_x11 {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr int kPopupWidth = 720;
constexpr int kPopupHeight = 560;
constexpr int kPopupMinWidth = 480;
constexpr int kPopupMinHeight = 360;
constexpr int kPopupMaxWidth = 960;
constexpr int kPopupMaxHeight = 720;
constexpr const char* kMessageChannel = "vemra";
constexpr const char* kWindowClosed = "The window is closed";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// JSON text that is always valid UTF-8: invalid bytes become U+FFFD instead
// of throwing.
std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Takes ownership of a g_malloc'ed string.
std::string take_gstring(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  g_free(text);
  return copy;
}

// Asks the window manager to publish the frame it will put around the
// window (_NET_REQUEST_FRAME_EXTENTS), so that a window can be centred
// exactly before it is first mapped.
void request_frame_extents(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  event.xclient.format = 32;
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(xdisplay);
}

// The frame's extra width and height from _NET_FRAME_EXTENTS, if published.
std::optional<std::pair<int, int>> published_frame_extra(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return std::nullopt;
  GdkAtom type{};
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk_window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length, &data)) {
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> extra;
  // The length asked is in bytes of 32-bit items; they arrive as longs.
  if (format == 32 && static_cast<std::size_t>(length) >= 4 * sizeof(long) && data != nullptr) {
    const long* items = reinterpret_cast<const long*>(data);
    extra = std::pair<int, int>(static_cast<int>(items[0] + items[1]), static_cast<int>(items[2] + items[3]));
  }
  g_free(data);
  return extra;
}

int scale_of(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return scale > 0 ? scale : 1;
}

}  // namespace

struct GtkHost::Record {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;             // null once destroyed
  WebKitWebView* view = nullptr;           // null once destroyed
  WebKitWebContext* context = nullptr;     // owned reference
  WebKitUserContentManager* manager = nullptr;  // owned reference
  bool app_page = false;                   // shows the program's own page
  // Geometry last reported to the page, physical pixels.
  Position last_position{INT64_MIN, INT64_MIN};
  Size last_size{-1, -1};
  // The window manager's frame around the inner area, logical pixels, as
  // last seen while mapped (used to centre a hidden window).
  int frame_extra_width = 0;
  int frame_extra_height = 0;
  // Whether the window has a position of its own yet (shown, centred or
  // moved); the popup is centred when first shown otherwise.
  bool placed = false;

  ~Record() {
    if (manager != nullptr) g_object_unref(manager);
    if (context != nullptr) g_object_unref(context);
  }
};

// ---------------------------------------------------------------------------
// Window handles

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkHost& host, std::weak_ptr<GtkHost::Record> record, std::string label)
      : host_(host), record_(std::move(record)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  Result<bool> is_visible() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    return gtk_widget_get_visible(win) != FALSE;
  }

  Result<Position> outer_position() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    const int scale = scale_of(win);
    GdkWindow* gdk_window = gtk_widget_get_window(win);
    int x = 0;
    int y = 0;
    if (gdk_window != nullptr && gtk_widget_get_mapped(win)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(win), &x, &y);
    }
    return Position{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
  }

  Result<Size> inner_size() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    const int scale = scale_of(win);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(win), &width, &height);
    return Size{static_cast<std::int64_t>(width) * scale, static_cast<std::int64_t>(height) * scale};
  }

  Result<std::vector<Monitor>> available_monitors() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    GdkDisplay* display = gtk_widget_get_display(win);
    const int count = gdk_display_get_n_monitors(display);
    if (count <= 0) return std::unexpected("No monitors");
    std::vector<Monitor> monitors;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == nullptr) continue;
      monitors.push_back(describe(monitor));
    }
    return monitors;
  }

  Status show() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    auto record = record_.lock();
    if (record && record->app_page && !gtk_widget_get_visible(win) && host_.services_.before_present) {
      host_.services_.before_present();
    }
    gtk_widget_realize(win);
    if (record && record->app_page && !record->placed) (void)center();
    if (record) record->placed = true;
    // The user time of the hotkey press lets the window manager give the
    // newly mapped window the focus instead of refusing it as a stealer.
    if (GdkWindow* gdk_window = gtk_widget_get_window(win); gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
      gdk_x11_window_set_user_time(gdk_window, host_.user_time(win));
    }
    gtk_widget_show(win);
    return {};
  }

  Status hide() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    gtk_widget_hide(win);
    return {};
  }

  Status center() override {
    auto record = record_.lock();
    GtkWidget* win = widget();
    if (win == nullptr || !record) return std::unexpected(kWindowClosed);
    GdkDisplay* display = gtk_widget_get_display(win);
    GdkWindow* gdk_window = gtk_widget_get_window(win);
    GdkMonitor* monitor = nullptr;
    if (gdk_window != nullptr && gtk_widget_get_mapped(win)) {
      monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::unexpected("No monitors");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    if (gdk_window != nullptr && gtk_widget_get_mapped(win)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(win), &width, &height);
      const auto extra = published_frame_extra(win);
      width += extra ? extra->first : record->frame_extra_width;
      height += extra ? extra->second : record->frame_extra_height;
    }
    gtk_window_move(GTK_WINDOW(win), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    record->placed = true;
    return {};
  }

  Status set_focus() override {
    GtkWidget* win = widget();
    if (win == nullptr) return std::unexpected(kWindowClosed);
    gtk_widget_realize(win);
    gtk_window_present_with_time(GTK_WINDOW(win), host_.user_time(win));
    return {};
  }

  Status close() override {
    auto record = record_.lock();
    if (!record || record->window == nullptr) return std::unexpected(kWindowClosed);
    // A closed window gives up its label at once, so that a new window of
    // the same label can be created right away; the widget itself goes
    // when its close request has been handled.
    if (!record->app_page) {
      auto found = host_.windows_.find(record->label);
      if (found != host_.windows_.end() && found->second == record) host_.windows_.erase(found);
    }
    GtkHost* host = &host_;
    host_.run_on_main([host, weak = std::weak_ptr<GtkHost::Record>(record)] {
      auto target = weak.lock();
      if (!target || target->window == nullptr) return;
      if (!host->deliver_close_request(target)) gtk_widget_destroy(target->window);
    });
    return {};
  }

  static Monitor describe(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale <= 0) scale = 1;
    Monitor result;
    result.position = Position{static_cast<std::int64_t>(geometry.x) * scale, static_cast<std::int64_t>(geometry.y) * scale};
    result.size = Size{static_cast<std::int64_t>(geometry.width) * scale,
                       static_cast<std::int64_t>(geometry.height) * scale};
    result.scale_factor = scale;
    return result;
  }

 private:
  GtkWidget* widget() const {
    auto record = record_.lock();
    return record ? record->window : nullptr;
  }

  GtkHost& host_;
  std::weak_ptr<GtkHost::Record> record_;
  std::string label_;
};

// ---------------------------------------------------------------------------
// A command answer that may arrive on any thread; it is always sent from
// the main thread. If the core drops a responder without calling it, the
// page still gets an answer instead of a promise that never settles.

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;  // owned reference; main thread
  JSCContext* context = nullptr;              // owned reference; main thread
  std::string name;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string n)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), name(std::move(n)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void answer(const std::expected<ordered_json, std::string>& outcome) {
    if (reply == nullptr) return;
    if (outcome) {
      const std::string text = dump_json(*outcome);
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      if (value == nullptr) value = jsc_value_new_null(context);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
    release();
  }

  void release() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (context != nullptr) g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }

  ~PendingReply() {
    if (reply == nullptr) return;
    // Unanswered: answer from the main thread, whichever thread we are on.
    struct Orphan {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      std::string message;
    };
    auto* orphan = new Orphan{reply, context, "Command " + name + " did not answer"};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* o = static_cast<Orphan*>(data);
          webkit_script_message_reply_return_error_message(o->reply, o->message.c_str());
          return G_SOURCE_REMOVE;
        },
        orphan,
        [](gpointer data) {
          auto* o = static_cast<Orphan*>(data);
          webkit_script_message_reply_unref(o->reply);
          g_object_unref(o->context);
          delete o;
        });
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// GObject signal trampolines. None lets an exception out.

struct HostCallbacks {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    try {
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
      const bool from_page = host->popup_ && requester != nullptr && requester == host->popup_->view;
      const Resource* resource = nullptr;
      if (from_page && uri != nullptr && starts_with(uri, kPageOrigin)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        resource = find_resource(path != nullptr ? path : "/");
      }
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      // The headers replace the response's own, Content-Type included.
      const std::string content_type = resource ? std::string(resource->mime) : std::string("text/plain");
      soup_message_headers_append(headers, "Content-Type", content_type.c_str());
      static constexpr char kNotFound[] = "Not found";
      const void* bytes = resource ? static_cast<const void*>(resource->data.data()) : kNotFound;
      const gsize size = resource ? resource->data.size() : sizeof(kNotFound) - 1;
      GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
      webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
      if (resource) {
        webkit_uri_scheme_response_set_status(response, 200, "OK");
      } else {
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
    } catch (...) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Internal error");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    }
  }

  // The popup's page stays on the program's origin and opens no windows.
  static gboolean on_page_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && starts_with(uri, kPageOrigin)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // A previewed site may browse, but not save files on the user's disk:
  // what the view cannot show is not downloaded.
  static gboolean on_preview_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // A crashed page would leave an empty popup; load it again, but not
    // over and over if it keeps crashing at once.
    static gint64 last_reload = 0;
    const gint64 now = g_get_monotonic_time();
    if (last_reload != 0 && now - last_reload < 5 * G_USEC_PER_SEC) return;
    last_reload = now;
    webkit_web_view_load_uri(view, kPageUrl);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    try {
      host->handle_message(value, reply);
    } catch (...) {
      webkit_script_message_reply_return_error_message(reply, "Internal error");
    }
    return TRUE;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      host->last_press_time_ = event->time;
      host->last_press_root_x_ = event->x_root;
      host->last_press_root_y_ = event->y_root;
      host->last_press_button_ = static_cast<int>(event->button);
    }
    return FALSE;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<GtkHost::Record*>(data);
    try {
      auto shared = record->host->shared_record(record);
      if (!shared) return FALSE;
      return record->host->deliver_close_request(shared) ? TRUE : FALSE;
    } catch (...) {
      return TRUE;
    }
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<GtkHost::Record*>(data);
    GtkHost* host = record->host;
    auto found = host->windows_.find(record->label);
    if (found != host->windows_.end() && found->second.get() == record) host->windows_.erase(found);
    record->window = nullptr;
    record->view = nullptr;
  }

  static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* record = static_cast<GtkHost::Record*>(data);
    try {
      record->host->emit_to(*record, kEventWindowFocus, event->in ? "true" : "false");
    } catch (...) {
    }
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* record = static_cast<GtkHost::Record*>(data);
    try {
      GtkWindowHandle handle(*record->host, record->host->shared_record(record), record->label);
      auto position = handle.outer_position();
      auto size = handle.inner_size();
      if (position && *position != record->last_position) {
        const bool first = record->last_position.x == INT64_MIN;
        record->last_position = *position;
        if (!first) {
          record->host->emit_to(*record, kEventWindowMoved, dump_json(json{{"x", position->x}, {"y", position->y}}));
        }
      }
      if (size && *size != record->last_size) {
        const bool first = record->last_size.width < 0;
        record->last_size = *size;
        if (!first) {
          record->host->emit_to(*record, kEventWindowResized,
                                dump_json(json{{"width", size->width}, {"height", size->height}}));
        }
      }
    } catch (...) {
    }
    return FALSE;
  }

  static void on_map(GtkWidget* widget, gpointer data) {
    auto* record = static_cast<GtkHost::Record*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr) return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (frame.width >= width && frame.height >= height) {
      record->frame_extra_width = frame.width - width;
      record->frame_extra_height = frame.height - height;
    }
  }

  static void on_event_delivered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  }
};

// ---------------------------------------------------------------------------

GtkHost::GtkHost(ShellServices services, ShellOptions options)
    : services_(std::move(services)), options_(options) {}

GtkHost::~GtkHost() = default;

std::shared_ptr<GtkHost::Record> GtkHost::shared_record(Record* record) const {
  if (record == nullptr) return nullptr;
  if (popup_.get() == record) return popup_;
  for (const auto& [label, candidate] : windows_) {
    if (candidate.get() == record) return candidate;
  }
  // A window whose label was released by close() is still alive until its
  // close request is handled; the widget keeps its record.
  if (record->window != nullptr) {
    auto* owned = static_cast<std::shared_ptr<Record>*>(g_object_get_data(G_OBJECT(record->window), "vemra-record"));
    if (owned != nullptr) return *owned;
  }
  return nullptr;
}

WebKitSettings* GtkHost::new_settings() const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options_.lean_webkit) {
    // Software drawing: no GL context and its buffers in either process.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  }
  if (options_.test_mode) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return settings;
}

WebKitWebContext* GtkHost::new_context(bool for_page) const {
  // Nothing of either page is kept on disk: the program's state lives in
  // its own store, and a previewed site leaves no cookies or cache behind.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = nullptr;
  if (options_.lean_webkit) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // MiB; above the conservative fraction the web process starts dropping
    // caches, above the strict one it does so aggressively.
    webkit_memory_pressure_settings_set_memory_limit(pressure, for_page ? 150 : 400);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, for_page ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                         : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  } else {
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  }
  g_object_unref(data);
  return context;
}

void GtkHost::register_record(const std::shared_ptr<Record>& record) {
  // The widget keeps its record alive for as long as it exists, because the
  // signal handlers hold a plain pointer to it.
  g_object_set_data_full(G_OBJECT(record->window), "vemra-record", new std::shared_ptr<Record>(record),
                         [](gpointer data) { delete static_cast<std::shared_ptr<Record>*>(data); });
  g_signal_connect(record->window, "delete-event", G_CALLBACK(HostCallbacks::on_delete_event), record.get());
  g_signal_connect(record->window, "destroy", G_CALLBACK(HostCallbacks::on_destroy), record.get());
  windows_[record->label] = record;
}

Status GtkHost::create_popup() {
  if (popup_) return std::unexpected("The popup already exists");
  auto record = std::make_shared<Record>();
  record->host = this;
  record->label = "main";
  record->app_page = true;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, "Vemra");
  gtk_window_set_default_size(gtk_window, kPopupWidth, kPopupHeight);
  GdkGeometry hints{};
  hints.min_width = kPopupMinWidth;
  hints.min_height = kPopupMinHeight;
  hints.max_width = kPopupMaxWidth;
  hints.max_height = kPopupMaxHeight;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_window_set_decorated(gtk_window, TRUE);
  gtk_window_set_resizable(gtk_window, TRUE);
  gtk_window_set_focus_on_map(gtk_window, TRUE);

  record->context = new_context(/*for_page=*/true);
  webkit_web_context_register_uri_scheme(record->context, kPageScheme, HostCallbacks::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(record->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  record->manager = webkit_user_content_manager_new();
  g_signal_connect(record->manager, "script-message-with-reply-received::vemra",
                   G_CALLBACK(HostCallbacks::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(record->manager, kMessageChannel,
                                                                              nullptr)) {
    gtk_widget_destroy(window);
    return std::unexpected("Could not open the command channel");
  }

  WebKitSettings* settings = new_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", record->context,
                                            "user-content-manager", record->manager, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  record->view = WEBKIT_WEB_VIEW(view);
  record->window = window;
  g_signal_connect(view, "decide-policy", G_CALLBACK(HostCallbacks::on_page_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(HostCallbacks::on_create), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(HostCallbacks::on_web_process_terminated), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(HostCallbacks::on_button_press), this);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  register_record(record);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(HostCallbacks::on_focus_change), record.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(HostCallbacks::on_focus_change), record.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(HostCallbacks::on_configure), record.get());
  g_signal_connect_after(window, "map", G_CALLBACK(HostCallbacks::on_map), record.get());
  popup_ = record;

  gtk_widget_realize(window);
  request_frame_extents(window);
  webkit_web_view_load_uri(record->view, kPageUrl);
  return {};
}

void GtkHost::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

WebKitWebView* GtkHost::web_view(std::string_view label) const {
  auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  return found->second->view;
}

std::vector<std::string> GtkHost::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, record] : windows_) {
    if (record->window != nullptr) labels.push_back(label);
  }
  return labels;
}

void GtkHost::activate_tray_item(const std::string& item_id) {
  if (tray_handler_) tray_handler_(item_id);
}

void GtkHost::set_accessory_policy() {
  // X11 has no activation policy; what it means here is that no window of
  // the program shows in taskbars or pagers, which the popup already asks.
  if (popup_ && popup_->window != nullptr) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(popup_->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(popup_->window), TRUE);
  }
}

std::shared_ptr<Window> GtkHost::get_window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end() || found->second->window == nullptr) return nullptr;
  return std::make_shared<GtkWindowHandle>(*this, found->second, found->second->label);
}

Result<std::shared_ptr<Window>> GtkHost::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return std::unexpected("A window needs a label");
  if (windows_.contains(spec.label)) return std::unexpected("A window labelled '" + spec.label + "' already exists");
  if (!starts_with(spec.url, "https://") && !starts_with(spec.url, "http://")) {
    return std::unexpected("Only web addresses can be shown in a window");
  }
  auto record = std::make_shared<Record>();
  record->host = this;
  record->label = spec.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  const int width = spec.logical_width > 0 ? static_cast<int>(std::lround(spec.logical_width)) : 800;
  const int height = spec.logical_height > 0 ? static_cast<int>(std::lround(spec.logical_height)) : 600;
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);

  // A remote page gets a context of its own: it cannot reach the program's
  // scheme, its command channel or its events, and keeps nothing on disk.
  record->context = new_context(/*for_page=*/false);
  record->manager = webkit_user_content_manager_new();
  WebKitSettings* settings = new_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", record->context,
                                            "user-content-manager", record->manager, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  record->view = WEBKIT_WEB_VIEW(view);
  record->window = window;
  g_signal_connect(view, "create", G_CALLBACK(HostCallbacks::on_create), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(HostCallbacks::on_preview_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window), view);
  register_record(record);
  webkit_web_view_load_uri(record->view, spec.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present_with_time(GTK_WINDOW(window), user_time(window));
  return std::make_shared<GtkWindowHandle>(*this, record, record->label);
}

void GtkHost::set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) {
  close_handler_ = std::move(handler);
}

bool GtkHost::deliver_close_request(const std::shared_ptr<Record>& record) {
  CloseRequest request;
  if (close_handler_) {
    GtkWindowHandle handle(*this, record, record->label);
    try {
      close_handler_(handle, request);
    } catch (...) {
      request.prevent_close = record->app_page;
    }
  }
  if (!request.prevent_close && record->app_page && record->window != nullptr) {
    // The popup is never destroyed: without it the program has no page.
    gtk_widget_hide(record->window);
    return true;
  }
  if (request.prevent_close && !windows_.contains(record->label)) windows_[record->label] = record;
  return request.prevent_close;
}

Status GtkHost::emit(std::string_view event, std::string_view payload_json) {
  const std::string name(event);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return std::unexpected("Invalid event name");
  }
  json payload = json::parse(payload_json.begin(), payload_json.end(), nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::unexpected("Invalid event payload");
  std::string text = dump_json(payload);
  run_on_main([this, name, text = std::move(text)] {
    // Every page of the program; a remote page in a preview window is not
    // one of them.
    std::vector<std::shared_ptr<Record>> targets;
    for (const auto& [label, record] : windows_) {
      if (record->app_page) targets.push_back(record);
    }
    for (const auto& record : targets) emit_to(*record, name, text);
  });
  return {};
}

void GtkHost::emit_to(Record& record, std::string_view event, const std::string& payload_json) {
  if (record.view == nullptr || !record.app_page) return;
  // Name and payload travel as arguments, never as script text.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const std::string name(event);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  static constexpr char kBody[] =
      "if (typeof window.__vemraEvent === 'function') window.__vemraEvent(name, JSON.parse(payload));";
  webkit_web_view_call_async_javascript_function(record.view, kBody, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, HostCallbacks::on_event_delivered, nullptr);
}

HotkeyRegistrar& GtkHost::hotkeys() { return *services_.hotkeys; }

Autostart& GtkHost::autostart() { return *services_.autostart; }

void GtkHost::exit(int status) {
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkHost::run_on_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::uint32_t GtkHost::user_time(GtkWidget* window) const {
  std::uint32_t time = services_.last_user_time ? services_.last_user_time() : 0;
  if (time != 0) return time;
  // No key event to go by (the tray, a command): the server's present time
  // is newer than any user action, so the window manager accepts it.
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

// ---------------------------------------------------------------------------
// The command bridge

void GtkHost::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto fail = [reply](const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
  };
  // Only the program's own page, loaded in the popup, may call.
  const char* page_uri = popup_ && popup_->view ? webkit_web_view_get_uri(popup_->view) : nullptr;
  if (page_uri == nullptr || !starts_with(page_uri, kPageOrigin)) return fail("Not allowed");

  const std::string text = take_gstring(jsc_value_to_json(value, 0));
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return fail("Malformed message");
  json args = json::object();
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) return fail("Arguments must be an object");
    args = *found;
  }

  JSCContext* context = jsc_value_get_context(value);
  if (auto op = message.find("op"); op != message.end()) {
    if (!op->is_string()) return fail("Malformed message");
    auto pending = std::make_shared<PendingReply>(reply, context, op->get<std::string>());
    pending->answer(run_shell_op(op->get<std::string>(), args));
    return;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("Malformed message");
  const std::string name = cmd->get<std::string>();
  if (!command_handler_) return fail("Command " + name + " not found");

  auto pending = std::make_shared<PendingReply>(reply, context, name);
  BridgeResponder respond = [this, pending](std::expected<ordered_json, std::string> outcome) {
    run_on_main([pending, outcome = std::move(outcome)] { pending->answer(outcome); });
  };
  bool handled = false;
  try {
    handled = command_handler_(name, args, respond);
  } catch (const std::exception& error) {
    pending->answer(std::unexpected(std::string("Internal error: ") + error.what()));
    return;
  }
  if (!handled) pending->answer(std::unexpected("Command " + name + " not found"));
}

namespace {

std::expected<double, std::string> number_arg(const json& args, const char* key, std::string_view op) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number()) {
    return std::unexpected("Invalid argument '" + std::string(key) + "' for " + std::string(op));
  }
  const double value = found->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 1e7) {
    return std::unexpected("Invalid argument '" + std::string(key) + "' for " + std::string(op));
  }
  return value;
}

}  // namespace

Result<ordered_json> GtkHost::run_shell_op(std::string_view op, const json& args) {
  if (!popup_ || popup_->window == nullptr) return std::unexpected(kWindowClosed);
  GtkWindowHandle self(*this, popup_, popup_->label);
  GtkWindow* window = GTK_WINDOW(popup_->window);
  auto done = [](const Status& status) -> Result<ordered_json> {
    if (!status) return std::unexpected(status.error());
    return ordered_json(nullptr);
  };

  if (op == "window.hide") return done(self.hide());
  if (op == "window.center") return done(self.center());
  if (op == "window.setSize") {
    auto width = number_arg(args, "width", op);
    if (!width) return std::unexpected(width.error());
    auto height = number_arg(args, "height", op);
    if (!height) return std::unexpected(height.error());
    // The popup's own limits hold against the page as well.
    const int w = std::clamp(static_cast<int>(std::lround(*width)), kPopupMinWidth, kPopupMaxWidth);
    const int h = std::clamp(static_cast<int>(std::lround(*height)), kPopupMinHeight, kPopupMaxHeight);
    gtk_window_resize(window, w, h);
    return ordered_json(nullptr);
  }
  if (op == "window.setPosition") {
    auto x = number_arg(args, "x", op);
    if (!x) return std::unexpected(x.error());
    auto y = number_arg(args, "y", op);
    if (!y) return std::unexpected(y.error());
    gtk_window_move(window, static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)));
    popup_->placed = true;
    return ordered_json(nullptr);
  }
  if (op == "window.outerPosition") {
    auto position = self.outer_position();
    if (!position) return std::unexpected(position.error());
    return ordered_json{{"x", position->x}, {"y", position->y}};
  }
  if (op == "window.innerSize") {
    auto size = self.inner_size();
    if (!size) return std::unexpected(size.error());
    return ordered_json{{"width", size->width}, {"height", size->height}};
  }
  if (op == "window.currentMonitor") {
    GdkDisplay* display = gtk_widget_get_display(popup_->window);
    GdkWindow* gdk_window = gtk_widget_get_window(popup_->window);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (monitor == nullptr) return ordered_json(nullptr);
    const Monitor described = GtkWindowHandle::describe(monitor);
    return ordered_json{{"position", {{"x", described.position.x}, {"y", described.position.y}}},
                        {"size", {{"width", described.size.width}, {"height", described.size.height}}},
                        {"scaleFactor", described.scale_factor}};
  }
  if (op == "window.isVisible") {
    auto visible = self.is_visible();
    if (!visible) return std::unexpected(visible.error());
    return ordered_json(*visible);
  }
  if (op == "window.startDragging" || op == "window.toggleMaximize") {
    GdkWindow* gdk_window = gtk_widget_get_window(popup_->window);
    if (gdk_window == nullptr) return std::unexpected("The window is not shown");
    if (op == "window.toggleMaximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return ordered_json(nullptr);
    }
    // Only while the button that pressed on the page is still down: a
    // click that has already ended must not leave the window stuck to the
    // pointer.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(popup_->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr || last_press_time_ == 0) return ordered_json(nullptr);
    GdkModifierType state{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
    const guint button_mask = GDK_BUTTON1_MASK << (std::clamp(last_press_button_, 1, 5) - 1);
    if ((state & button_mask) == 0) return ordered_json(nullptr);
    gtk_window_begin_move_drag(window, last_press_button_, static_cast<int>(last_press_root_x_),
                               static_cast<int>(last_press_root_y_), last_press_time_);
    return ordered_json(nullptr);
  }
  if (op == "autostart.enable") return done(services_.autostart->enable());
  if (op == "autostart.disable") return done(services_.autostart->disable());
  if (op == "autostart.isEnabled") {
    auto enabled = services_.autostart->is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return ordered_json(*enabled);
  }
  if (op == "clipboard.writeText") {
    auto text = args.find("text");
    if (text == args.end() || !text->is_string()) {
      return std::unexpected("Invalid argument 'text' for clipboard.writeText");
    }
    if (!clipboard_) {
      auto opened = services_.system->open_clipboard();
      if (!opened) return std::unexpected(opened.error());
      clipboard_ = std::move(*opened);
    }
    auto written = clipboard_->write_text(text->get<std::string>());
    if (!written) return std::unexpected(written.error());
    return ordered_json(nullptr);
  }
  return std::unexpected("Operation " + std::string(op) + " not found");
}

}  // namespace vemra::platform::linux_x11
