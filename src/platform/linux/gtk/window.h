#pragma once

// The windows of the GTK host: what the host keeps of each window (its
// record) and the handles the core gets (GtkWindowHandle).
//
// Thread rules: main thread only.

#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/linux/gtk/gobject_ref.h"

namespace vemra::platform::linux_x11 {

class GtkHost;

// The popup's inner size and its limits, logical pixels.
inline constexpr int kPopupWidth = 720;
inline constexpr int kPopupHeight = 560;
inline constexpr int kPopupMinWidth = 480;
inline constexpr int kPopupMinHeight = 360;
inline constexpr int kPopupMaxWidth = 960;
inline constexpr int kPopupMaxHeight = 720;

inline constexpr const char* kWindowClosed = "The window is closed";

// One window of the program. The widget keeps its record alive for as long
// as it exists (the signal handlers hold a plain pointer to it).
struct WindowRecord {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;    // null once destroyed
  WebKitWebView* view = nullptr;  // null once destroyed
  GObjectRef<WebKitWebContext> context;
  GObjectRef<WebKitUserContentManager> manager;
  bool app_page = false;  // shows the program's own page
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
  // While the window holds the keyboard (GtkWindowHandle::capture_keyboard):
  // what to tell when the capture ends by itself, and the handlers that
  // watch for that.
  std::function<void()> keyboard_lost;
  bool keyboard_captured = false;
  gulong capture_hide_handler = 0;
  gulong capture_broken_handler = 0;
};

// The windows of the program by label. A window's record is listed from
// its creation until it is destroyed or closed (a closed window gives up
// its label at once, while its widget lives on until its close request is
// handled).
class WindowRegistry {
 public:
  // Lists `record` under its label, and lets its widget keep it alive (the
  // signal handlers hold a plain pointer to it).
  void add(const std::shared_ptr<WindowRecord>& record);
  // Lists `record` again under its label (a close that was prevented).
  void put_back(const std::shared_ptr<WindowRecord>& record);
  // Takes the label's entry off the list if it is `record`.
  void forget(const WindowRecord* record);
  std::shared_ptr<WindowRecord> find(std::string_view label) const;
  bool contains(std::string_view label) const { return windows_.contains(label); }
  // The shared record of a live window, listed or not.
  std::shared_ptr<WindowRecord> shared(const WindowRecord* record) const;
  // The labels of the windows that still have their widget.
  std::vector<std::string> open_labels() const;

 private:
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
};

// The last button press on the popup's page, for starting a window drag.
struct PointerPress {
  std::uint32_t time = 0;  // 0: none yet
  double root_x = 0;
  double root_y = 0;
  int button = 1;
};

// The core's handle on one window. It may outlive its window; every call
// then fails with kWindowClosed.
class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkHost& host, std::weak_ptr<WindowRecord> record, std::string label);

  std::string label() const override { return label_; }
  Result<bool> is_visible() override;
  Result<Position> outer_position() override;
  Result<Size> inner_size() override;
  // The size with the window manager's frame, physical pixels; the inner
  // size while the window is not mapped.
  Result<Size> outer_size();
  Result<std::vector<Monitor>> available_monitors() override;
  Status show() override;
  Status hide() override;
  Status center() override;
  Status set_focus() override;
  Status close() override;
  // A keyboard grab of the seat on the window (other programs' passive key
  // grabs do not activate meanwhile), ended by release_keyboard(), by
  // hiding the window, or by the X server when the window stops being
  // viewable.
  Status capture_keyboard(std::function<void()> on_lost) override;
  void release_keyboard() override;

  // What the page's own window operations do (logical pixels in, physical
  // out).
  Status set_logical_size(int width, int height);
  // Moves the window; it counts as placed from then on.
  Status set_logical_position(int x, int y);
  // The monitor the window is on, or nothing while it is not shown.
  Result<std::optional<Monitor>> current_monitor();
  Status toggle_maximize();
  // Starts moving the window with the pointer, only while the button of
  // `press` is still down: a click that has already ended must not leave
  // the window stuck to the pointer.
  Status start_dragging(const PointerPress& press);

  // A monitor in physical pixels.
  static Monitor describe(GdkMonitor* monitor);

 private:
  GtkWidget* widget() const;

  GtkHost& host_;
  std::weak_ptr<WindowRecord> record_;
  std::string label_;
};

// Asks the window manager to publish the frame it will put around the
// window (_NET_REQUEST_FRAME_EXTENTS), so that a window can be centred
// exactly before it is first mapped.
void request_frame_extents(GtkWidget* window);

// The widget's scale factor, at least 1.
int scale_of(GtkWidget* widget);

}  // namespace vemra::platform::linux_x11
