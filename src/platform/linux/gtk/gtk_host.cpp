#include "platform/linux/gtk/gtk_host.h"

#include "platform/linux/gtk/layer_surface.h"

#include <gdk/gdkx.h>
// Xlib defines these as macros; they name the platform types here.
#undef Status
#undef None
#undef Bool

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/gtk/gtk_support.h"
#include "platform/linux/gtk/page_scheme.h"

namespace vemra::platform::linux_x11 {

using nlohmann::json;

namespace {

// How long after the popup window is made its page's view is made, when
// the window has not been shown before (see create_popup).
constexpr guint kPageViewDelayMs = 300;

// The popup has no window-manager frame: the page's title strip is its
// title bar, and this band along its edges resizes it, logical pixels.
constexpr double kResizeBand = 5;
// The page's scroll bars run down its right edge: there the band lies only
// beside the title strip and the footer, this far from the top and bottom.
constexpr double kRightBandReach = 32;

// The edge (or corner) of the window a point of it lies on, if it lies in
// the resize band.
std::optional<GdkWindowEdge> resize_edge(GtkWidget* window, double x, double y) {
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  const bool left = x < kResizeBand;
  const bool right = x >= width - kResizeBand && (y < kRightBandReach || y >= height - kRightBandReach);
  const bool top = y < kResizeBand;
  const bool bottom = y >= height - kResizeBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
  }
  return "default";
}

// Where windows have no global positions (Wayland), a tiling compositor
// gives a window the size of its tile, and a maximized or full-screen one
// takes the screen's: sizes that are the desktop's, not the user's, and
// not to be remembered as the popup's.
bool size_imposed(GtkWidget* window, const Capabilities& can) {
  if (can.window_positions) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return false;
  const GdkWindowState state = gdk_window_get_state(gdk_window);
  return (state & (GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// GObject signal trampolines. None lets an exception out.

gboolean GtkHost::on_button_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    GtkWidget* window = gtk_widget_get_toplevel(view);
    if (GTK_IS_WINDOW(window) && !gtk_window_is_maximized(GTK_WINDOW(window))) {
      if (auto edge = resize_edge(window, event->x, event->y)) {
        // The press on the edge is the window's, not the page's.
        gtk_window_begin_resize_drag(GTK_WINDOW(window), *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
      }
    }
  }
  if (event->type == GDK_BUTTON_PRESS) {
    host->last_press_ = PointerPress{event->time, event->x_root, event->y_root, static_cast<int>(event->button)};
  }
  return FALSE;
}

// Over the resize band the pointer shows the edge's resize cursor, and
// the page does not see the motion; leaving it, the page's cursor is
// put back.
gboolean GtkHost::on_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(view);
  GtkWidget* window = gtk_widget_get_toplevel(view);
  if (gdk_window == nullptr || !GTK_IS_WINDOW(window)) return FALSE;
  std::optional<GdkWindowEdge> edge;
  if ((event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) == 0 &&
      !gtk_window_is_maximized(GTK_WINDOW(window))) {
    edge = resize_edge(window, event->x, event->y);
  }
  auto* kept = static_cast<GdkCursor*>(g_object_get_data(G_OBJECT(view), "vemra-page-cursor"));
  const bool over_band = g_object_get_data(G_OBJECT(view), "vemra-over-band") != nullptr;
  if (edge) {
    if (!over_band) {
      if (GdkCursor* page_cursor = gdk_window_get_cursor(gdk_window); page_cursor != nullptr) {
        g_object_set_data_full(G_OBJECT(view), "vemra-page-cursor", g_object_ref(page_cursor), g_object_unref);
      }
      g_object_set_data(G_OBJECT(view), "vemra-over-band", GINT_TO_POINTER(1));
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), resize_cursor_name(*edge));
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    return TRUE;
  }
  if (over_band) {
    gdk_window_set_cursor(gdk_window, kept);
    g_object_set_data(G_OBJECT(view), "vemra-page-cursor", nullptr);
    g_object_set_data(G_OBJECT(view), "vemra-over-band", nullptr);
  }
  return FALSE;
}

gboolean GtkHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  try {
    auto shared = record->host->shared_record(record);
    if (!shared) return FALSE;
    return record->host->deliver_close_request(shared) ? TRUE : FALSE;
  } catch (...) {
    return TRUE;
  }
}

void GtkHost::on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->host->windows_.forget(record);
  record->window = nullptr;
  record->view = nullptr;
}

gboolean GtkHost::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  try {
    GtkHost* host = record->host;
    host->emit_to(*record, kEventWindowFocus, event->in ? "true" : "false");
    // A layer surface takes the keyboard as it is shown; once it has it,
    // it holds it as a window does, so that turning to another window
    // takes it (and hides the popup below).
    if (event->in && host->popup_.get() == record) set_layer_keyboard_on_demand(GTK_WINDOW(record->window), true);
    // Looked at once the events that came with this one are handled: the
    // focus may have gone to another window of the program.
    if (!event->in && host->services_.hide_popup_on_focus_loss && host->popup_.get() == record) {
      g_idle_add(check_popup_left, host);
    }
  } catch (...) {
  }
  return FALSE;
}

gboolean GtkHost::check_popup_left(gpointer data) {
  try {
    static_cast<GtkHost*>(data)->hide_popup_if_left();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void GtkHost::hide_popup_if_left() {
  GtkWidget* popup = popup_ ? popup_->window : nullptr;
  if (popup == nullptr || !gtk_widget_get_visible(popup) || gtk_window_is_active(GTK_WINDOW(popup))) return;
  if (windows_.open_labels().size() > 1) return;
  // Another window of the program shown meanwhile (a question of the page,
  // a menu of the web view) took the focus, not another program.
  GList* toplevels = gtk_window_list_toplevels();
  bool other_shown = false;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = static_cast<GtkWidget*>(item->data);
    if (window != popup && gtk_widget_get_visible(window)) other_shown = true;
  }
  g_list_free(toplevels);
  if (!other_shown) gtk_widget_hide(popup);
}

gboolean GtkHost::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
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
      if (!first && !size_imposed(record->window, record->host->services_.capabilities)) {
        record->host->emit_to(*record, kEventWindowResized,
                              dump_json(json{{"width", size->width}, {"height", size->height}}));
      }
    }
  } catch (...) {
  }
  return FALSE;
}

void GtkHost::on_map(GtkWidget* widget, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkHost* host = record->host;
  if (host != nullptr && host->popup_.get() == record && record->view == nullptr) {
    // Shown before the page's view was made: made now, once the window
    // has been drawn.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, make_page_view, host, nullptr);
  }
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

// Runs as the window is shown, before the X server's answer to its
// mapping (and the pointer's entering it) comes.
void GtkHost::on_popup_show(GtkWidget*, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  host->page_.shell().page_showing();
  host->tell_page_pointer_left();
}

void GtkHost::on_popup_hide(GtkWidget* widget, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  set_layer_keyboard_on_demand(GTK_WINDOW(widget), false);
  host->tell_page_pointer_left();
  host->page_.shell().page_hidden(host->page_view() != nullptr);
}

// A document starting to load ends the calls of the one before. The page
// loaded while the popup is hidden (at start-up, or again after a crash):
// released after the delay like a page hidden by the user.
void GtkHost::on_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  try {
    if (event == WEBKIT_LOAD_STARTED) host->page_.shell().page_loading();
    if (event != WEBKIT_LOAD_FINISHED || !host->popup_ || host->popup_->window == nullptr) return;
    if (!gtk_widget_get_visible(host->popup_->window)) host->page_.shell().page_hidden(host->page_view() != nullptr);
  } catch (...) {
  }
}

gboolean GtkHost::make_page_view(gpointer data) {
  static_cast<GtkHost*>(data)->create_page_view();
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------------------

GtkHost::GtkHost(ShellServices services, ShellOptions options)
    : services_(std::move(services)),
      options_(options),
      page_([this] { return popup_ ? popup_->view : nullptr; }, options_.page_release_seconds) {}

GtkHost::~GtkHost() = default;

std::shared_ptr<WindowRecord> GtkHost::shared_record(WindowRecord* record) const {
  if (record == nullptr) return nullptr;
  if (popup_.get() == record) return popup_;
  return windows_.shared(record);
}

void GtkHost::register_record(const std::shared_ptr<WindowRecord>& record) {
  // The widget keeps its record alive for as long as it exists, because the
  // signal handlers hold a plain pointer to it.
  windows_.add(record);
  g_signal_connect(record->window, "delete-event", G_CALLBACK(on_delete_event), record.get());
  g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record.get());
}

Status GtkHost::create_popup(CommandSink& registry) {
  if (popup_) return std::unexpected("The popup already exists");
  auto record = std::make_shared<WindowRecord>();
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
  // One title bar: the page's title strip, which moves the window and
  // carries its name and close button; the page's edges resize it.
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_resizable(gtk_window, TRUE);
  gtk_window_set_focus_on_map(gtk_window, TRUE);

  record->manager.reset(webkit_user_content_manager_new());
  if (auto connected = page_.connect(record->manager.get()); !connected) {
    gtk_widget_destroy(window);
    return connected;
  }
  page_.shell().set_registry(registry);
  record->window = window;

  register_record(record);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), record.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), record.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), record.get());
  g_signal_connect_after(window, "map", G_CALLBACK(on_map), record.get());
  g_signal_connect(window, "show", G_CALLBACK(on_popup_show), this);
  g_signal_connect_after(window, "hide", G_CALLBACK(on_popup_hide), this);
  popup_ = record;

  if (services_.popup_layer_surface) make_layer_surface(gtk_window, kPopupWidth, kPopupHeight);
  gtk_widget_realize(window);
  request_frame_extents(window);
  // The web context and view (with the start of the page's web process)
  // take most of start-up, and making them keeps the main loop busy for
  // 60-250 ms, during which a press of the hotkey would wait. So they are
  // made a moment after the hotkey's registration, or as soon as the
  // window is first shown if that comes earlier: a press right after
  // start-up shows the window at once, and the page appears in it when
  // loaded.
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kPageViewDelayMs, make_page_view, this, nullptr);
  return {};
}

void GtkHost::create_page_view() {
  const std::shared_ptr<WindowRecord> record = popup_;
  if (!record || record->window == nullptr || record->view != nullptr) return;
  record->context = new_web_context(options_, /*for_page=*/true);
  register_page_scheme(
      record->context.get(), [this] { return page_view(); }, page_.shell());
  auto settings = new_web_settings(options_);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", record->context.get(), "user-content-manager",
                              record->manager.get(), "settings", settings.get(), nullptr));
  record->view = WEBKIT_WEB_VIEW(view);
  apply_page_policies(record->view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load_changed), this);
  gtk_container_add(GTK_CONTAINER(record->window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(record->view, kPageUrl);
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
  if (!found || found->window == nullptr) return nullptr;
  return std::make_shared<GtkWindowHandle>(*this, found, found->label);
}

Result<std::shared_ptr<Window>> GtkHost::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return std::unexpected("A window needs a label");
  if (windows_.contains(spec.label)) return std::unexpected("A window labelled '" + spec.label + "' already exists");
  if (!starts_with(spec.url, "https://") && !starts_with(spec.url, "http://")) {
    return std::unexpected("Only web addresses can be shown in a window");
  }
  if (!options_.preview_proxy) return std::unexpected("A remote page cannot be shown without its connection guard");
  auto proxy = options_.preview_proxy();
  if (!proxy) return std::unexpected(proxy.error());
  auto record = std::make_shared<WindowRecord>();
  record->host = this;
  record->label = spec.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  const int width = spec.logical_width > 0 ? static_cast<int>(std::lround(spec.logical_width)) : 800;
  const int height = spec.logical_height > 0 ? static_cast<int>(std::lround(spec.logical_height)) : 600;
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);

  // A remote page gets a context of its own: it cannot reach the program's
  // scheme, its command channel or its events, keeps nothing on disk, and
  // connects only through the guard, which refuses the local machine and
  // private networks however a page names them.
  record->context = new_web_context(options_, /*for_page=*/false, &proxy->url);
  record->manager.reset(webkit_user_content_manager_new());
  auto settings = new_web_settings(options_);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", record->context.get(), "user-content-manager",
                              record->manager.get(), "settings", settings.get(), nullptr));
  record->view = WEBKIT_WEB_VIEW(view);
  record->window = window;
  apply_preview_policies(record->view, *proxy);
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

bool GtkHost::deliver_close_request(const std::shared_ptr<WindowRecord>& record) {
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
  if (request.prevent_close) windows_.put_back(record);
  return request.prevent_close;
}

Status GtkHost::emit(std::string_view event, std::string_view payload_json) {
  // Every page of the program, which is the popup's: a remote page in a
  // preview window is not one of them.
  return page_.shell().emit(event, payload_json);
}

void GtkHost::emit_to(WindowRecord& record, std::string_view event, const std::string& payload_json) {
  if (popup_.get() != &record || record.view == nullptr || !record.app_page) return;
  page_.shell().deliver_event(std::string(event), payload_json);
}

void GtkHost::set_item_resource_handler(PageResourceHandler handler) {
  page_.shell().set_item_handler(std::move(handler));
}

HotkeyRegistrar& GtkHost::hotkeys() { return *services_.hotkeys; }

Autostart& GtkHost::autostart() { return *services_.autostart; }

void GtkHost::exit(int status) {
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkHost::run_on_main(std::function<void()> task) { post_to_main(std::move(task)); }

void GtkHost::before_present() {
  if (services_.before_present) services_.before_present();
}

Result<GtkWindowHandle> GtkHost::popup_handle() {
  if (!popup_ || popup_->window == nullptr) return std::unexpected(kWindowClosed);
  return GtkWindowHandle(*this, popup_, popup_->label);
}

void GtkHost::request_popup_close() {
  if (popup_) (void)deliver_close_request(popup_);
}

WebKitWebView* GtkHost::web_view(std::string_view label) const {
  auto found = windows_.find(label);
  return found ? found->view : nullptr;
}

void GtkHost::choose_tray_item(const std::string& item_id) {
  if (tray_handler_) tray_handler_(item_id);
}

void GtkHost::tell_page_pointer_left() {
  WebKitWebView* view = page_view();
  if (view == nullptr || !gtk_widget_get_realized(GTK_WIDGET(view))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  // A crossing out of the view at a point outside it: WebKit passes the
  // point to the page, whose hit test then finds nothing under the pointer.
  GdkEvent* event = gdk_event_new(GDK_LEAVE_NOTIFY);
  event->crossing.window = GDK_WINDOW(g_object_ref(gdk_window));
  event->crossing.send_event = TRUE;
  event->crossing.time = GDK_CURRENT_TIME;
  event->crossing.x = -1;
  event->crossing.y = -1;
  event->crossing.x_root = -1;
  event->crossing.y_root = -1;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  event->crossing.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

WebKitWebView* GtkHost::page_view() const {
  if (!popup_ || popup_->view == nullptr) return nullptr;
  const char* uri = webkit_web_view_get_uri(popup_->view);
  if (uri == nullptr || !starts_with(uri, kPageOrigin)) return nullptr;
  return popup_->view;
}

void GtkHost::hand_activation_token(GtkWidget* window) {
  if (activation_token_.empty()) return;
  // On X11 the popup is presented with the server's time, which the window
  // manager accepts; a startup id's time may be older than the user's last
  // action there.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_set_startup_id(GTK_WINDOW(window), activation_token_.c_str());
  }
  activation_token_.clear();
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

}  // namespace vemra::platform::linux_x11
