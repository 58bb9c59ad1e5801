#include "platform/linux/gtk/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
// Xlib defines these as macros; they name the platform types here.
#undef Status
#undef None
#undef Bool
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/hotkey.h"
#include "platform/linux/gtk/gtk_host.h"
#include "platform/linux/x11/hotkey_registrar.h"

namespace vemra::platform::linux_x11 {

namespace {

using MenuHandler = std::function<void(const std::string& item_id)>;

// What an item's "activate" handler needs. Owned by the signal connection
// and freed with it; the handler itself is shared with the tray, so that a
// menu the library still holds after the tray is gone calls nothing freed.
struct ItemBinding {
  std::shared_ptr<MenuHandler> on_menu;
  std::string id;
};

void on_item_activate(GtkMenuItem* /*item*/, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  if (!binding->on_menu || !*binding->on_menu) return;
  // No exception may cross back into GTK.
  try {
    (*binding->on_menu)(binding->id);
  } catch (...) {
  }
}

void free_item_binding(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemBinding*>(data); }

std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Decodes the icon, with an alpha channel added when the PNG has none.
Result<GdkPixbuf*> decode_icon(const std::vector<std::uint8_t>& png) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    return std::unexpected("the tray icon is not a PNG image");
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected("the tray icon cannot be decoded: no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error) != FALSE;
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) pixbuf = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);  // a new reference
  g_object_unref(loader);
  if (!ok) return std::unexpected("the tray icon cannot be decoded: " + gerror_text(error));
  if (!pixbuf) return std::unexpected("the tray icon cannot be decoded");
  return pixbuf;
}

// The folder for the icon files: the indicator names its icon by file name
// in a folder, not by bytes, and the panel reads the file whenever it likes,
// so the files stay while the tray exists.
//
// One folder per process, "tray-<pid>", in a per-user folder: under
// $XDG_RUNTIME_DIR (per user, memory-backed, cleared at logout) when there
// is one, else in the user's cache folder. The program ends without
// destructors running, so a folder can outlive its process: each start
// removes the folders of processes that no longer exist. When neither
// per-user folder can be used, a fresh private folder in the temp folder.
std::string icon_base_folder() {
  std::string parent;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && g_file_test(runtime, G_FILE_TEST_IS_DIR)) {
    parent = runtime;
  } else {
    parent = g_get_user_cache_dir();
  }
  std::string base = parent + "/vemra";
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return {};
  // Ours and a real folder, not a link planted by someone else.
  struct stat info {};
  if (::lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return {};
  return base;
}

void remove_stale_icon_folders(const std::string& base) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tray-")) continue;
    const std::string digits = name.substr(5);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to ask)
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

Result<std::string> make_icon_folder() {
  if (std::string base = icon_base_folder(); !base.empty()) {
    remove_stale_icon_folders(base);
    std::string path = base + "/tray-" + std::to_string(::getpid());
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // a leftover of an earlier process with this id
    if (::mkdir(path.c_str(), 0700) == 0) return path;
  }
  std::string path = std::string(g_get_tmp_dir()) + "/vemra-tray-XXXXXX";
  if (!g_mkdtemp_full(path.data(), 0700)) {
    return std::unexpected("cannot create a folder for the tray icon in " + std::string(g_get_tmp_dir()) + ": " +
                           g_strerror(errno));
  }
  return path;
}

Status write_file(const std::string& path, const void* data, std::size_t size) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), static_cast<const gchar*>(data), static_cast<gssize>(size), &error)) {
    return std::unexpected("cannot write the tray icon " + path + ": " + gerror_text(error));
  }
  return {};
}

// The accelerator as a GDK key and modifiers.
struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

Result<Accelerator> accelerator_for(const Hotkey& hotkey) {
  auto keysym = keysym_for_key(hotkey.key);  // X keysyms are GDK key values
  if (!keysym) return std::unexpected(keysym.error());
  guint modifiers = 0;
  if (hotkey.modifiers & kModShift) modifiers |= GDK_SHIFT_MASK;
  if (hotkey.modifiers & kModControl) modifiers |= GDK_CONTROL_MASK;
  if (hotkey.modifiers & kModAlt) modifiers |= GDK_MOD1_MASK;
  if (hotkey.modifiers & kModSuper) modifiers |= GDK_SUPER_MASK;
  return Accelerator{*keysym, static_cast<GdkModifierType>(modifiers)};
}

// Where no StatusNotifierItem host runs, the tray library shows the icon in
// the XEmbed system tray, as a plug window that the tray maps. GDK holds a
// toplevel's drawing while it is unmapped and lets go when the X server
// reports it mapped, but a new window starts without the hold, which GDK
// takes only in the mapping it does itself: at the plug's first map it
// lets go of a hold it never took, with a Gdk-CRITICAL on stderr at every
// start. So the hold is taken just before GDK reads that first report.
GdkFilterReturn hold_plug_until_mapped(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != MapNotify || event->xmap.event != event->xmap.window) return GDK_FILTER_CONTINUE;
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), event->xmap.window);
  if (window == nullptr) return GDK_FILTER_CONTINUE;
  gpointer owner = nullptr;
  gdk_window_get_user_data(window, &owner);
  if (owner == nullptr || !GTK_IS_PLUG(owner) || !gtk_widget_is_toplevel(GTK_WIDGET(owner))) {
    return GDK_FILTER_CONTINUE;
  }
  // The icon makes its window anew when it learns the tray's visual: once
  // per window.
  if (g_object_get_data(G_OBJECT(window), "vemra-mapped-before") != nullptr) return GDK_FILTER_CONTINUE;
  g_object_set_data(G_OBJECT(window), "vemra-mapped-before", GINT_TO_POINTER(1));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_freeze_toplevel_updates_libgtk_only(window);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return GDK_FILTER_CONTINUE;
}

// In the XEmbed tray the library places the menu below or above the icon
// by the size it had when last shown, and a menu that has grown since (a
// longer label, a new accelerator) would run off the screen's edge. So the
// menu's window is kept on its monitor whenever it takes a size.
void keep_menu_on_monitor(GtkWidget* toplevel, GdkRectangle*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (window == nullptr || !gtk_widget_get_mapped(toplevel)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(toplevel), window);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  const int inside_x = std::max(area.x, std::min(x, area.x + area.width - width));
  const int inside_y = std::max(area.y, std::min(y, area.y + area.height - height));
  if (inside_x != x || inside_y != y) gtk_window_move(GTK_WINDOW(toplevel), inside_x, inside_y);
}

void watch_tray_plugs() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  // Only an X11 display has XEmbed plugs (and X events to filter).
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  gdk_window_add_filter(nullptr, hold_plug_until_mapped, nullptr);
}

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray() = default;
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  Status build(TraySpec spec);
  Status set_item_text(std::string_view item_id, std::string_view text) override;
  Status set_item_accelerator(std::string_view item_id, std::optional<Hotkey> accelerator) override;

 private:
  Status build_menu(const std::vector<TrayItem>& items);
  Status write_icon(const TraySpec& spec, const char*& icon_name);

  std::shared_ptr<MenuHandler> on_menu_;
  GtkWidget* menu_ = nullptr;  // our reference (sunk)
  GtkAccelGroup* accel_group_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items_;         // id → menu item, owned by menu_
  std::map<std::string, Accelerator, std::less<>> accelerators_;  // id → the accelerator shown
  AppIndicator* indicator_ = nullptr;
  std::string icon_folder_;
  std::vector<std::string> icon_files_;
};

AppIndicatorTray::~AppIndicatorTray() {
  // The handler goes first, so nothing reaches the core while the item is
  // taken down.
  if (on_menu_) *on_menu_ = nullptr;
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (accel_group_) g_object_unref(accel_group_);
  for (const std::string& file : icon_files_) std::remove(file.c_str());
  if (!icon_folder_.empty()) ::rmdir(icon_folder_.c_str());
}

Status AppIndicatorTray::build(TraySpec spec) {
  if (!gdk_display_get_default()) return std::unexpected("the tray needs a display, and GTK has none");
  on_menu_ = std::make_shared<MenuHandler>(std::move(spec.on_menu));
  if (auto built = build_menu(spec.items); !built) return built;
  const char* icon_name = nullptr;
  if (auto written = write_icon(spec, icon_name); !written) return written;

  watch_tray_plugs();
  indicator_ =
      app_indicator_new_with_path(kTrayId, icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder_.c_str());
  if (!indicator_) return std::unexpected("the tray item cannot be created");
  // Without a StatusNotifierItem host the library falls back to the XEmbed
  // tray, which a Wayland display does not have (its status icon there has
  // no widget): on Wayland the item waits for a host instead.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    AppIndicatorClass* indicator_class = APP_INDICATOR_GET_CLASS(indicator_);
    indicator_class->fallback = nullptr;
    indicator_class->unfallback = nullptr;
  }
  // No label beside the icon and no tooltip: the icon alone, whose menu a
  // click opens (the panel's own behaviour for an item with a menu).
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  if (GtkWidget* toplevel = gtk_widget_get_toplevel(menu_); GTK_IS_WINDOW(toplevel)) {
    g_signal_connect_after(toplevel, "size-allocate", G_CALLBACK(keep_menu_on_monitor), nullptr);
    g_signal_connect_after(
        toplevel, "map",
        G_CALLBACK(+[](GtkWidget* widget, gpointer) { keep_menu_on_monitor(widget, nullptr, nullptr); }), nullptr);
  }
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

Status AppIndicatorTray::build_menu(const std::vector<TrayItem>& items) {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  // The accelerators are shown, not grabbed: the group is the menu's own,
  // active only while the menu is open, and lets the D-Bus menu export each
  // item's accelerator as its "shortcut" for the panel to display.
  accel_group_ = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu_), accel_group_);

  for (const TrayItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      // Plain labels: an underscore in a text is shown, not taken as a mnemonic.
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      if (item.accelerator) {
        auto accelerator = accelerator_for(*item.accelerator);
        if (!accelerator) {
          gtk_widget_destroy(widget);
          return std::unexpected("invalid accelerator for the tray item \"" + item.id + "\": " + accelerator.error());
        }
        gtk_widget_add_accelerator(widget, "activate", accel_group_, accelerator->key, accelerator->modifiers,
                                   GTK_ACCEL_VISIBLE);
        accelerators_[item.id] = *accelerator;
      }
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemBinding{on_menu_, item.id},
                            free_item_binding, static_cast<GConnectFlags>(0));
      items_.emplace_back(item.id, widget);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }
  return {};
}

Status AppIndicatorTray::write_icon(const TraySpec& spec, const char*& icon_name) {
  auto decoded = decode_icon(spec.icon_png);
  if (!decoded) return std::unexpected(decoded.error());
  GdkPixbuf* pixbuf = *decoded;
  std::string svg;
  if (spec.icon_is_template) {
    svg = alpha_shape_svg(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                          gdk_pixbuf_get_rowstride(pixbuf));
  }
  g_object_unref(pixbuf);

  auto folder = make_icon_folder();
  if (!folder) return std::unexpected(folder.error());
  icon_folder_ = *folder;

  std::string png_path = icon_folder_ + "/" + kTrayIconName + ".png";
  icon_files_.push_back(png_path);
  if (auto written = write_file(png_path, spec.icon_png.data(), spec.icon_png.size()); !written) return written;
  icon_name = kTrayIconName;
  if (spec.icon_is_template) {
    std::string svg_path = icon_folder_ + "/" + kTrayTemplateIconName + ".svg";
    icon_files_.push_back(svg_path);
    if (auto written = write_file(svg_path, svg.data(), svg.size()); !written) return written;
    icon_name = kTrayTemplateIconName;
  }
  return {};
}

Status AppIndicatorTray::set_item_text(std::string_view item_id, std::string_view text) {
  for (auto& [id, widget] : items_) {
    if (id == item_id) {
      // The D-Bus menu follows the label and tells the panel.
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), std::string(text).c_str());
      return {};
    }
  }
  return std::unexpected("the tray has no item \"" + std::string(item_id) + "\"");
}

Status AppIndicatorTray::set_item_accelerator(std::string_view item_id, std::optional<Hotkey> hotkey) {
  GtkWidget* widget = nullptr;
  for (auto& [id, item] : items_) {
    if (id == item_id) widget = item;
  }
  if (widget == nullptr) return std::unexpected("the tray has no item \"" + std::string(item_id) + "\"");
  std::optional<Accelerator> next;
  if (hotkey) {
    auto accelerator = accelerator_for(*hotkey);
    if (!accelerator) return std::unexpected("invalid accelerator: " + accelerator.error());
    next = *accelerator;
  }
  if (auto shown = accelerators_.find(item_id); shown != accelerators_.end()) {
    gtk_widget_remove_accelerator(widget, accel_group_, shown->second.key, shown->second.modifiers);
    accelerators_.erase(shown);
  }
  if (next) {
    // The D-Bus menu exports the new shortcut to the panel.
    gtk_widget_add_accelerator(widget, "activate", accel_group_, next->key, next->modifiers, GTK_ACCEL_VISIBLE);
    accelerators_[std::string(item_id)] = *next;
  }
  return {};
}

}  // namespace

std::string alpha_shape_svg(const unsigned char* rgba, int width, int height, int stride) {
  // One path per alpha level: the pixels of one level are one shape, so a
  // scaled rendering has no seams inside it.
  std::map<int, std::string> paths;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = rgba + static_cast<std::ptrdiff_t>(y) * stride;
    int x = 0;
    while (x < width) {
      int alpha = row[x * 4 + 3];
      int end = x + 1;
      while (end < width && row[end * 4 + 3] == alpha) ++end;
      if (alpha != 0) {
        const std::string run = std::to_string(end - x);
        paths[alpha] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + run + "v1h-" + run + "z";
      }
      x = end;
    }
  }
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
  for (const auto& [alpha, data] : paths) {
    svg += "<path fill=\"#000000\"";
    if (alpha != 255) {
      // Three decimals tell the 255 levels apart. Integer arithmetic: the
      // C library's number formatting follows the user's locale, which may
      // write a decimal comma.
      const int milli = (alpha * 1000 + 127) / 255;  // below 1000 for alpha < 255
      char opacity[16];
      std::snprintf(opacity, sizeof opacity, "0.%03d", milli);
      svg += std::string(" fill-opacity=\"") + opacity + "\"";
    }
    svg += " d=\"" + data + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

Result<std::unique_ptr<Tray>> create_app_indicator_tray(TraySpec spec) {
  auto tray = std::make_unique<AppIndicatorTray>();
  if (auto built = tray->build(std::move(spec)); !built) return std::unexpected(built.error());
  return tray;
}

Result<std::unique_ptr<Tray>> GtkHost::create_tray(TraySpec spec) {
  // The test door chooses items through the same handler as the panel.
  auto handler = spec.on_menu;
  auto tray = create_app_indicator_tray(std::move(spec));
  if (tray) tray_handler_ = std::move(handler);
  return tray;
}

}  // namespace vemra::platform::linux_x11
