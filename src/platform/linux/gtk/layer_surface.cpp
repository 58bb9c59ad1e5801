/*
 * Turns desktop coordinates into an output plus left and top margins, and back, using the outputs'
 * geometry. set_layer_place picks the output and writes the margins; layer_place reads them and
 * adds the origin of the output that layer_monitor names. make_layer_surface comes first: the
 * place and keyboard functions leave a window alone until it is a layer surface. A build without
 * layer-shell gets the same functions as stubs, so callers need no conditional code.
 */
#include "platform/linux/gtk/layer_surface.h"

#if VEMRA_WITH_LAYER_SHELL
#include <gtk-layer-shell/gtk-layer-shell.h>
#endif

#include <algorithm>
#include <climits>

namespace vemra::platform::linux_x11 {

#if VEMRA_WITH_LAYER_SHELL

namespace {

// The output holding the point, or the nearest one.
GdkMonitor* monitor_for_point(GdkDisplay* display, int x, int y) {
  GdkMonitor* nearest = nullptr;
  long best = LONG_MAX;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // How far the point lies outside the output on this axis, 0 when within it. The far edge is
    // exclusive: for an output at 0 that is 1920 wide, x = 1919 gives 0 and x = 1920 gives 1.
    const long dx = x < area.x ? area.x - x : (x >= area.x + area.width ? x - (area.x + area.width - 1) : 0);
    const long dy = y < area.y ? area.y - y : (y >= area.y + area.height ? y - (area.y + area.height - 1) : 0);
    const long distance = dx * dx + dy * dy;
    // Squared distances order the same as real ones, so no root is needed. An output holding the
    // point scores 0, and the strict comparison lets the first listed win a tie, as with mirrored
    // outputs.
    if (distance < best) {
      best = distance;
      nearest = monitor;
    }
  }
  return nearest;
}

}  // namespace

bool layer_shell_supported() { return gtk_layer_is_supported() != FALSE; }

void make_layer_surface(GtkWindow* window, int width, int height) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "vemra");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  // A margin counts only on an anchored edge, so these two anchors are what lets the left and top
  // margins work as coordinates.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  set_layer_size(window, width, height);
}

bool is_layer_surface(GtkWindow* window) { return gtk_layer_is_layer_window(window) != FALSE; }

GdkMonitor* layer_monitor(GtkWindow* window) {
  if (!is_layer_surface(window)) return nullptr;
  if (GdkMonitor* chosen = gtk_layer_get_monitor(window); chosen != nullptr) return chosen;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Without an explicit choice the output is the compositor's to pick, and it can be asked for
  // only once the window is mapped.
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return nullptr;
  return gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
}

std::optional<LayerPlace> layer_place(GtkWindow* window) {
  if (!is_layer_surface(window)) return std::nullopt;
  LayerPlace place{gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT),
                   gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP)};
  // With no output known yet, the bare margins are returned, as if the output began at (0, 0).
  if (GdkMonitor* monitor = layer_monitor(window); monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    place.x += area.x;
    place.y += area.y;
  }
  return place;
}

void set_layer_place(GtkWindow* window, int x, int y) {
  if (!is_layer_surface(window)) return;
  GdkMonitor* monitor = monitor_for_point(gtk_widget_get_display(GTK_WIDGET(window)), x, y);
  int left = x;
  int top = y;
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // For example, (2020, 50) on an output whose origin is (1920, 0) becomes margins 100 and 50,
    // and layer_place adds the origin back.
    left = x - area.x;
    top = y - area.y;
    gtk_layer_set_monitor(window, monitor);
  }
  // The compositor measures margins inside the output.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, std::max(left, 0));
  // A point left of or above its nearest output is clamped to the edge, so layer_place then
  // reports the edge and not the point asked for.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, std::max(top, 0));
}

void set_layer_keyboard_on_demand(GtkWindow* window, bool on_demand) {
  if (!is_layer_surface(window)) return;
  gtk_layer_set_keyboard_mode(
      window, on_demand ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

void yield_layer_keyboard(GtkWindow* window) {
  if (is_layer_surface(window)) gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

void set_layer_size(GtkWindow* window, int width, int height) {
  // The size request is a lower bound for the resize, so it changes first; under an older, larger
  // request the window could not shrink.
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
}

#else

bool layer_shell_supported() { return false; }
void make_layer_surface(GtkWindow*, int, int) {}
bool is_layer_surface(GtkWindow*) { return false; }
GdkMonitor* layer_monitor(GtkWindow*) { return nullptr; }
std::optional<LayerPlace> layer_place(GtkWindow*) { return std::nullopt; }
void set_layer_place(GtkWindow*, int, int) {}
void set_layer_keyboard_on_demand(GtkWindow*, bool) {}
void yield_layer_keyboard(GtkWindow*) {}
void set_layer_size(GtkWindow*, int, int) {}

#endif

}  // namespace vemra::platform::linux_x11
