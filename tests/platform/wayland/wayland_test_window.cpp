// "Another application" with a window, for the Wayland desktop suite: a GTK
// window on the Wayland display with the app id and title it is given, and
// a text area to paste into. It says "mapped" on stdout once the compositor
// has mapped it, and runs until it is stopped.
//
//   wayland_test_window APP_ID TITLE

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_map(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer /*data*/) {
  std::printf("mapped\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wayland_test_window APP_ID TITLE\n");
    return 2;
  }
  g_set_prgname(argv[1]);  // GTK's app id on Wayland
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "wayland_test_window: cannot open the Wayland display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_container_add(GTK_CONTAINER(window), gtk_text_view_new());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
