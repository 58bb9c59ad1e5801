#include "platform/linux/gtk/window.h"

#include <gdk/gdkx.h>
// Xlib defines these as macros; they name the platform types here.
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/gtk/gtk_host.h"
#include "platform/linux/gtk/layer_surface.h"

namespace vemra::platform::linux_x11 {

namespace {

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

// Ends the record's keyboard capture; tells its on_lost when `notify`.
void end_capture(WindowRecord& record, bool notify) {
  if (!record.keyboard_captured) return;
  record.keyboard_captured = false;
  if (record.window != nullptr) {
    if (record.capture_hide_handler != 0) g_signal_handler_disconnect(record.window, record.capture_hide_handler);
    if (record.capture_broken_handler != 0) g_signal_handler_disconnect(record.window, record.capture_broken_handler);
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(record.window)));
  }
  record.capture_hide_handler = 0;
  record.capture_broken_handler = 0;
  std::function<void()> lost = std::move(record.keyboard_lost);
  record.keyboard_lost = nullptr;
  if (notify && lost) {
    try {
      lost();
    } catch (...) {
    }
  }
}

void on_capture_window_hidden(GtkWidget*, gpointer data) { end_capture(*static_cast<WindowRecord*>(data), true); }

gboolean on_capture_broken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
  // The X server ended the grab (the window stopped being viewable), or
  // another grab of this program replaced it.
  if (event->keyboard && !event->implicit) end_capture(*static_cast<WindowRecord*>(data), true);
  return FALSE;
}

// The scale of the window's pixels: a layer surface's is its output's,
// known as soon as it is put there (GTK learns it only once the surface
// has entered the output).
int pixel_scale(GtkWidget* window) {
  if (GdkMonitor* monitor = layer_monitor(GTK_WINDOW(window)); monitor != nullptr) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale > 0) return scale;
  }
  return scale_of(window);
}

}  // namespace

void WindowRegistry::add(const std::shared_ptr<WindowRecord>& record) {
  g_object_set_data_full(G_OBJECT(record->window), "vemra-record", new std::shared_ptr<WindowRecord>(record),
                         [](gpointer data) { delete static_cast<std::shared_ptr<WindowRecord>*>(data); });
  windows_[record->label] = record;
}

void WindowRegistry::put_back(const std::shared_ptr<WindowRecord>& record) {
  if (!windows_.contains(record->label)) windows_[record->label] = record;
}

void WindowRegistry::forget(const WindowRecord* record) {
  if (record == nullptr) return;
  auto found = windows_.find(record->label);
  if (found != windows_.end() && found->second.get() == record) windows_.erase(found);
}

std::shared_ptr<WindowRecord> WindowRegistry::find(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<WindowRecord> WindowRegistry::shared(const WindowRecord* record) const {
  if (record == nullptr) return nullptr;
  for (const auto& [label, candidate] : windows_) {
    if (candidate.get() == record) return candidate;
  }
  // A window whose label was released by close() is still alive until its
  // close request is handled; the widget keeps its record.
  if (record->window != nullptr) {
    auto* owned =
        static_cast<std::shared_ptr<WindowRecord>*>(g_object_get_data(G_OBJECT(record->window), "vemra-record"));
    if (owned != nullptr) return *owned;
  }
  return nullptr;
}

std::vector<std::string> WindowRegistry::open_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, record] : windows_) {
    if (record->window != nullptr) labels.push_back(label);
  }
  return labels;
}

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
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
}

int scale_of(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return scale > 0 ? scale : 1;
}

GtkWindowHandle::GtkWindowHandle(GtkHost& host, std::weak_ptr<WindowRecord> record, std::string label)
    : host_(host), record_(std::move(record)), label_(std::move(label)) {}

GtkWidget* GtkWindowHandle::widget() const {
  auto record = record_.lock();
  return record ? record->window : nullptr;
}

Result<bool> GtkWindowHandle::is_visible() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  return gtk_widget_get_visible(win) != FALSE;
}

Result<Position> GtkWindowHandle::outer_position() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  const int scale = pixel_scale(win);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  int x = 0;
  int y = 0;
  if (auto place = layer_place(GTK_WINDOW(win))) {
    x = place->x;
    y = place->y;
  } else if (gdk_window != nullptr && gtk_widget_get_mapped(win)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(win), &x, &y);
  }
  return Position{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}

Result<Size> GtkWindowHandle::inner_size() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  const int scale = pixel_scale(win);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(win), &width, &height);
  return Size{static_cast<std::int64_t>(width) * scale, static_cast<std::int64_t>(height) * scale};
}

Result<Size> GtkWindowHandle::outer_size() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  // Before the window manager framed the window its frame is unknown: the
  // inner size is the best answer.
  if (gdk_window == nullptr || !gtk_widget_get_mapped(win) || is_layer_surface(GTK_WINDOW(win))) return inner_size();
  const int scale = scale_of(win);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  return Size{static_cast<std::int64_t>(frame.width) * scale, static_cast<std::int64_t>(frame.height) * scale};
}

Result<std::vector<Monitor>> GtkWindowHandle::available_monitors() {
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

Status GtkWindowHandle::show() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  auto record = record_.lock();
  if (record && record->app_page && !gtk_widget_get_visible(win)) host_.before_present();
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

Status GtkWindowHandle::hide() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  if (auto record = record_.lock(); record && record->app_page) host_.forget_activation_token();
  gtk_widget_hide(win);
  return {};
}

Status GtkWindowHandle::center() {
  auto record = record_.lock();
  GtkWidget* win = widget();
  if (win == nullptr || !record) return std::unexpected(kWindowClosed);
  GdkDisplay* display = gtk_widget_get_display(win);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  const bool layer = is_layer_surface(GTK_WINDOW(win));
  GdkMonitor* monitor = layer ? layer_monitor(GTK_WINDOW(win)) : nullptr;
  if (!layer && gdk_window != nullptr && gtk_widget_get_mapped(win)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::unexpected("No monitors");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  if (layer) {
    // No frame around a layer surface; centred on the workarea's output.
    gtk_window_get_size(GTK_WINDOW(win), &width, &height);
    GdkRectangle output{};
    gdk_monitor_get_geometry(monitor, &output);
    set_layer_place(GTK_WINDOW(win), std::max(area.x + (area.width - width) / 2, output.x),
                    std::max(area.y + (area.height - height) / 2, output.y));
    record->placed = true;
    return {};
  }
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

Status GtkWindowHandle::set_focus() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  gtk_widget_realize(win);
  if (auto record = record_.lock(); record && record->app_page) host_.hand_activation_token(win);
  gtk_window_present_with_time(GTK_WINDOW(win), host_.user_time(win));
  return {};
}

Status GtkWindowHandle::close() {
  auto record = record_.lock();
  if (!record || record->window == nullptr) return std::unexpected(kWindowClosed);
  // A closed window gives up its label at once, so that a new window of
  // the same label can be created right away; the widget itself goes
  // when its close request has been handled.
  if (!record->app_page) host_.windows().forget(record.get());
  GtkHost* host = &host_;
  host_.run_on_main([host, weak = std::weak_ptr<WindowRecord>(record)] {
    auto target = weak.lock();
    if (!target || target->window == nullptr) return;
    if (!host->deliver_close_request(target)) gtk_widget_destroy(target->window);
  });
  return {};
}

Status GtkWindowHandle::capture_keyboard(std::function<void()> on_lost) {
  auto record = record_.lock();
  GtkWidget* win = widget();
  if (!record || win == nullptr) return std::unexpected(kWindowClosed);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  if (gdk_window == nullptr || !gtk_widget_get_mapped(win)) return std::unexpected("the window is not shown");
  end_capture(*record, false);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win));
  const GdkGrabStatus status =
      gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) {
    return std::unexpected(status == GDK_GRAB_ALREADY_GRABBED ? std::string("another program holds the keyboard")
                                                              : "the keyboard could not be grabbed (status " +
                                                                    std::to_string(static_cast<int>(status)) + ")");
  }
  record->keyboard_captured = true;
  record->keyboard_lost = std::move(on_lost);
  record->capture_hide_handler = g_signal_connect(win, "hide", G_CALLBACK(on_capture_window_hidden), record.get());
  record->capture_broken_handler =
      g_signal_connect(win, "grab-broken-event", G_CALLBACK(on_capture_broken), record.get());
  return {};
}

void GtkWindowHandle::release_keyboard() {
  if (auto record = record_.lock()) end_capture(*record, false);
}

Status GtkWindowHandle::set_logical_size(int width, int height) {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  if (is_layer_surface(GTK_WINDOW(win))) {
    set_layer_size(GTK_WINDOW(win), width, height);
  } else {
    gtk_window_resize(GTK_WINDOW(win), width, height);
  }
  return {};
}

Status GtkWindowHandle::set_logical_position(int x, int y) {
  auto record = record_.lock();
  GtkWidget* win = widget();
  if (!record || win == nullptr) return std::unexpected(kWindowClosed);
  record->placed = true;
  if (!is_layer_surface(GTK_WINDOW(win))) {
    gtk_window_move(GTK_WINDOW(win), x, y);
    return {};
  }
  // New margins move a layer surface without a configure event of its
  // own: the page hears of the move here, as a window manager's move tells
  // it elsewhere.
  set_layer_place(GTK_WINDOW(win), x, y);
  auto position = outer_position();
  if (position && *position != record->last_position) {
    record->last_position = *position;
    (void)host_.emit(kEventWindowMoved,
                     "{\"x\":" + std::to_string(position->x) + ",\"y\":" + std::to_string(position->y) + "}");
  }
  return {};
}

Result<std::optional<Monitor>> GtkWindowHandle::current_monitor() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  GdkDisplay* display = gtk_widget_get_display(win);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  GdkMonitor* monitor = nullptr;
  if (is_layer_surface(GTK_WINDOW(win))) {
    monitor = layer_monitor(GTK_WINDOW(win));
  } else if (gdk_window != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(describe(monitor));
}

Status GtkWindowHandle::toggle_maximize() {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  GtkWindow* window = GTK_WINDOW(win);
  if (gtk_widget_get_window(win) == nullptr) return std::unexpected("The window is not shown");
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return {};
}

Status GtkWindowHandle::start_dragging(const PointerPress& press) {
  GtkWidget* win = widget();
  if (win == nullptr) return std::unexpected(kWindowClosed);
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  if (gdk_window == nullptr) return std::unexpected("The window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr || press.time == 0) return {};
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  const guint button_mask = static_cast<guint>(GDK_BUTTON1_MASK) << (std::clamp(press.button, 1, 5) - 1);
  if ((static_cast<guint>(state) & button_mask) == 0) return {};
  gtk_window_begin_move_drag(GTK_WINDOW(win), press.button, static_cast<int>(press.root_x),
                             static_cast<int>(press.root_y), press.time);
  return {};
}

Monitor GtkWindowHandle::describe(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale <= 0) scale = 1;
  Monitor result;
  result.position =
      Position{static_cast<std::int64_t>(geometry.x) * scale, static_cast<std::int64_t>(geometry.y) * scale};
  result.size =
      Size{static_cast<std::int64_t>(geometry.width) * scale, static_cast<std::int64_t>(geometry.height) * scale};
  result.scale_factor = scale;
  return result;
}

}  // namespace vemra::platform::linux_x11
