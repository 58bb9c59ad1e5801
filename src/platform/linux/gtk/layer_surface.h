#pragma once

// The popup as a layer surface of a Wayland compositor (gtk-layer-shell):
// above the other windows, anchored to the top left corner of an output,
// with its place kept as the margins from that corner. Where the build or
// the compositor has no layer-shell the popup is a normal toplevel.
//
// Thread rules: main thread only.

#include <gtk/gtk.h>

#include <optional>

namespace vemra::platform::linux_x11 {

// Whether the open display's compositor offers layer surfaces (false in a
// build without gtk-layer-shell, and on X11). Call once the display is open.
bool layer_shell_supported();

// Makes `window` (not yet realized) a layer surface of the top layer that
// takes the keyboard while it is shown, `width` × `height` logical pixels.
void make_layer_surface(GtkWindow* window, int width, int height);

// Whether `window` was made a layer surface.
bool is_layer_surface(GtkWindow* window);

// A layer surface's place, logical pixels of the desktop: its output's
// origin plus its margins.
struct LayerPlace {
  int x = 0;
  int y = 0;
};

// Where the layer surface is, or nothing for another window.
std::optional<LayerPlace> layer_place(GtkWindow* window);

// Puts the layer surface at (x, y), logical pixels of the desktop: on the
// output that holds that point (the nearest one otherwise), at the margins
// from its top left corner.
void set_layer_place(GtkWindow* window, int x, int y);

// The output the layer surface was put on, or the one the compositor
// chose (null while neither is known).
GdkMonitor* layer_monitor(GtkWindow* window);

// How the layer surface holds the keyboard: taken as it is shown
// (`on_demand` false), or, once it has it, like a window, so that a click
// on another window or a question of the program's own takes it away
// (true). Nothing for another window.
void set_layer_keyboard_on_demand(GtkWindow* window, bool on_demand);

// Lets go of the keyboard while a window of the program's own above the
// layer surface needs it (a question of its page): the compositor keeps a
// layer surface's keyboard from windows otherwise. Taken again with
// set_layer_keyboard_on_demand(window, false).
void yield_layer_keyboard(GtkWindow* window);

// Gives the layer surface its size: WebKit draws and takes keys in one
// only with a size request.
void set_layer_size(GtkWindow* window, int width, int height);

}  // namespace vemra::platform::linux_x11
