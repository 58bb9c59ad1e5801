#include "platform/linux/x11/system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/x11/x11_support.h"

namespace vemra::platform::linux_x11 {

struct X11System::Connection {
  std::unique_ptr<detail::PrivateDisplay> display;
  ::Window helper = 0;  // an unmapped window for obtaining server timestamps
  Atom net_active_window = 0, net_client_list = 0, gtk_application_id = 0, kde_desktop_file = 0, bamf_desktop_file = 0;

  ~Connection() {
    if (display && helper != 0) XDestroyWindow(display->get(), helper);
  }

  Display* get() const { return display->get(); }

  // The desktop-file id: the file's name without directory and ".desktop".
  static std::string desktop_id(std::string value) {
    if (auto slash = value.rfind('/'); slash != std::string::npos) value.erase(0, slash + 1);
    constexpr std::string_view kSuffix = ".desktop";
    if (value.size() > kSuffix.size() && value.ends_with(kSuffix)) value.resize(value.size() - kSuffix.size());
    return value;
  }

  static std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value) {
      while (!value->empty() && value->back() == '\0') value->pop_back();
      if (value->empty()) return std::nullopt;
    }
    return value;
  }

  std::optional<std::string> app_id(::Window window) {
    Display* dpy = get();
    if (auto id = non_empty(detail::read_text_property(dpy, window, gtk_application_id))) return id;
    for (Atom atom : {kde_desktop_file, bamf_desktop_file}) {
      if (auto file = non_empty(detail::read_text_property(dpy, window, atom))) {
        std::string id = desktop_id(*file);
        if (!id.empty()) return id;
      }
    }
    // WM_CLASS: instance name, NUL, class name, NUL.
    if (auto value = detail::read_text_property(dpy, window, XA_WM_CLASS)) {
      const std::string& text = *value;
      const auto first_end = text.find('\0');
      if (first_end != std::string::npos) {
        std::string klass = text.substr(first_end + 1);
        if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
        if (!klass.empty()) return klass;
      }
    }
    return std::nullopt;
  }

  ::Window active_window() {
    auto active = detail::read_window_property(get(), DefaultRootWindow(get()), net_active_window);
    return active.value_or(0);
  }

  std::vector<::Window> client_list() {
    return detail::read_window_list_property(get(), DefaultRootWindow(get()), net_client_list);
  }

  void request_activation(::Window window) {
    Display* dpy = get();
    const Time time = detail::server_time(dpy, helper);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = net_active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, acting for the user
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
  }
};

Result<std::unique_ptr<X11System>> X11System::create(ClipboardLimits clipboard_limits) {
  auto display = detail::PrivateDisplay::open();
  if (!display) return std::unexpected(display.error());
  auto connection = std::make_unique<Connection>();
  connection->display = std::move(*display);
  Display* x = connection->get();
  connection->helper = XCreateSimpleWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(x, connection->helper, PropertyChangeMask);
  connection->net_active_window = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  connection->net_client_list = XInternAtom(x, "_NET_CLIENT_LIST", False);
  connection->gtk_application_id = XInternAtom(x, "_GTK_APPLICATION_ID", False);
  connection->kde_desktop_file = XInternAtom(x, "_KDE_NET_WM_DESKTOP_FILE", False);
  connection->bamf_desktop_file = XInternAtom(x, "_BAMF_DESKTOP_FILE", False);
  XSync(x, False);
  return std::unique_ptr<X11System>(new X11System(std::move(connection), clipboard_limits));
}

X11System::X11System(std::unique_ptr<Connection> connection, ClipboardLimits clipboard_limits)
    : connection_(std::move(connection)), clipboard_limits_(clipboard_limits) {}

X11System::~X11System() = default;

std::expected<std::unique_ptr<ClipboardReader>, std::string> X11System::open_clipboard_reader() {
  auto clipboard = X11Clipboard::open(clipboard_limits_);
  if (!clipboard) return std::unexpected(clipboard.error());
  return std::unique_ptr<ClipboardReader>(std::move(*clipboard));
}

std::optional<std::string> X11System::get_frontmost_bundle_id() {
  std::lock_guard lock(mutex_);
  const ::Window active = connection_->active_window();
  if (active == 0) return std::nullopt;
  return connection_->app_id(active);
}

std::optional<std::string> X11System::app_id_of_window(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  return connection_->app_id(static_cast<::Window>(window));
}

void X11System::remember_active_window() {
  std::lock_guard lock(mutex_);
  const ::Window active = connection_->active_window();
  remembered_window_ = active;
  remembered_id_.clear();
  if (active != 0) {
    if (auto id = connection_->app_id(active)) remembered_id_ = *id;
  }
}

void X11System::activate_app_by_bundle_id_safe(std::string_view bundle_id) {
  std::lock_guard lock(mutex_);
  const std::vector<::Window> clients = connection_->client_list();
  auto has_id = [&](::Window window) {
    auto id = connection_->app_id(window);
    return id && *id == bundle_id;
  };
  ::Window target = 0;
  if (remembered_window_ != 0 && remembered_id_ == bundle_id &&
      std::find(clients.begin(), clients.end(), static_cast<::Window>(remembered_window_)) != clients.end() &&
      has_id(static_cast<::Window>(remembered_window_))) {
    target = static_cast<::Window>(remembered_window_);
  }
  for (std::size_t i = 0; target == 0 && i < clients.size(); ++i) {
    if (has_id(clients[i])) target = clients[i];
  }
  if (target != 0) connection_->request_activation(target);
}

}  // namespace vemra::platform::linux_x11
