#include "platform/linux/dbus/dbus_client.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/utf8.h"
#include "platform/linux/dbus/dbus_service.h"
#include "platform/linux/dbus/payload_fd.h"

namespace vemra::platform::linux_x11 {
namespace {

// Long enough for a large text or image on a busy machine; a program that
// does not answer at all is given up on after it.
constexpr int kCallTimeoutMs = 120000;

// The largest text Add sends: under the 128 MiB of a whole message.
constexpr std::size_t kMaxAddBytes = std::size_t{96} << 20;

// Whether the environment names a session bus that GIO would reach without
// starting one (GIO may otherwise launch a bus of its own for an X display).
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

RemoteErrorKind kind_of(const char* remote_name) { return dbus_error_kind(remote_name ? remote_name : ""); }

class DbusClient final : public RemoteClient {
 public:
  DbusClient(GDBusConnection* bus, std::string name) : bus_(bus), name_(std::move(name)) {}
  ~DbusClient() override {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  DbusClient(const DbusClient&) = delete;
  DbusClient& operator=(const DbusClient&) = delete;

  bool is_running() override {
    if (bus_ == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  RemoteResult<void> call(std::string_view method) override {
    auto reply = invoke(std::string(method).c_str(), nullptr, nullptr);
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
  }

  // With a token: ShowWithToken or ToggleWithToken; without one, or of a
  // program too old to have them, the plain method (the popup then shows
  // as far as the desktop lets it take the focus).
  RemoteResult<void> present(std::string_view method, std::string_view activation_token) override {
    if (!activation_token.empty() && is_valid_utf8(activation_token) &&
        activation_token.find('\0') == std::string_view::npos) {
      const std::string token(activation_token);
      auto reply = invoke((std::string(method) + "WithToken").c_str(), g_variant_new("(s)", token.c_str()), nullptr);
      if (reply) {
        g_variant_unref(*reply);
        return {};
      }
      if (last_remote_error_ != "org.freedesktop.DBus.Error.UnknownMethod") return std::unexpected(reply.error());
    }
    return call(method);
  }

  RemoteResult<std::string> state_json() override { return string_reply("GetState", nullptr); }

  RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) override {
    return payload_reply("List", "(s)",
                         [&] { return g_variant_new("(xx)", static_cast<gint64>(limit), static_cast<gint64>(chars)); });
  }

  RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) override {
    std::string valid = is_valid_utf8(query) ? std::string(query) : to_valid_utf8(query);
    std::erase(valid, '\0');
    return payload_reply("Search", "(s)", [&] {
      return g_variant_new("(sxx)", valid.c_str(), static_cast<gint64>(limit), static_cast<gint64>(chars));
    });
  }

  RemoteResult<std::string> text(std::int64_t id) override {
    return payload_reply("GetText", "(s)", [id] { return g_variant_new("(x)", static_cast<gint64>(id)); });
  }

  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) override {
    auto png = payload_reply("GetImage", "(ay)", [id] { return g_variant_new("(x)", static_cast<gint64>(id)); });
    if (!png) return std::unexpected(png.error());
    return std::vector<std::uint8_t>(png->begin(), png->end());
  }

  RemoteResult<void> copy(std::int64_t id) override {
    auto reply = invoke("Copy", g_variant_new("(x)", static_cast<gint64>(id)), nullptr);
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
  }

  RemoteResult<std::int64_t> add(std::string_view text) override {
    // A bus string is UTF-8 without NUL: ill-formed bytes are repaired as
    // the watcher repairs them; a NUL cannot travel and is refused.
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(RemoteError{RemoteErrorKind::invalid_argument, "The text holds a NUL character"});
    }
    std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
    // Repaired bytes grow; a text that would make a message the bus drops
    // this connection for is refused here (the program refuses far less).
    if (valid.size() > kMaxAddBytes) {
      return std::unexpected(
          RemoteError{RemoteErrorKind::invalid_argument,
                      "The text is too large to send: " + std::to_string(valid.size() >> 20) + " MB"});
    }
    GVariant* argument = g_variant_new_take_string(g_strndup(valid.data(), valid.size()));
    valid = std::string();
    auto reply = invoke("Add", g_variant_new_tuple(&argument, 1), G_VARIANT_TYPE("(x)"));
    if (!reply) return std::unexpected(reply.error());
    gint64 id = 0;
    g_variant_get(*reply, "(x)", &id);
    g_variant_unref(*reply);
    return static_cast<std::int64_t>(id);
  }

  RemoteResult<bool> remove(std::int64_t id) override {
    auto reply = invoke("Delete", g_variant_new("(x)", static_cast<gint64>(id)), G_VARIANT_TYPE("(b)"));
    if (!reply) return std::unexpected(reply.error());
    gboolean removed = FALSE;
    g_variant_get(*reply, "(b)", &removed);
    g_variant_unref(*reply);
    return removed != FALSE;
  }

 private:
  // The reply tuple (owned), or the error with the program's message.
  // `fds`, when given, receives the descriptors that came with the reply.
  RemoteResult<GVariant*> invoke(const char* method, GVariant* parameters, const GVariantType* reply_type,
                                 GUnixFDList** fds = nullptr) {
    last_remote_error_.clear();
    if (bus_ == nullptr) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return std::unexpected(RemoteError{RemoteErrorKind::not_running, ""});
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, name_.c_str(), kBusObjectPath, kBusInterface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, fds, nullptr, &error);
    if (reply != nullptr) return reply;
    RemoteError failure{RemoteErrorKind::failed, error ? error->message : "no answer"};
    if (error != nullptr && g_dbus_error_is_remote_error(error)) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      failure.kind = kind_of(remote);
      if (remote != nullptr) last_remote_error_ = remote;
      g_free(remote);
      g_dbus_error_strip_remote_error(error);
      failure.message = error->message;
    }
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
  }

  // A payload method's answer: asked of its form ending in Fd, which
  // answers with a descriptor of any size; of the one-message form `method`
  // (a reply of `type`, "(s)" or "(ay)") when the program has no such
  // method (an older version).
  template <typename Parameters>
  RemoteResult<std::string> payload_reply(const char* method, const char* type, Parameters parameters) {
    if (!fd_methods_missing_) {
      auto answer = fd_reply((std::string(method) + "Fd").c_str(), parameters());
      if (answer || last_remote_error_ != "org.freedesktop.DBus.Error.UnknownMethod") return answer;
      fd_methods_missing_ = true;
    }
    auto reply = invoke(method, parameters(), G_VARIANT_TYPE(type));
    if (!reply) return std::unexpected(reply.error());
    GVariant* child = g_variant_get_child_value(*reply, 0);
    std::string value;
    if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
      gsize length = 0;
      const char* text = g_variant_get_string(child, &length);
      value.assign(text, length);
    } else {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child, &size, 1));
      if (size > 0) value.assign(data, size);
    }
    g_variant_unref(child);
    g_variant_unref(*reply);
    return value;
  }

  // Calls a method that answers (h) and reads the descriptor to its end.
  RemoteResult<std::string> fd_reply(const char* method, GVariant* parameters) {
    GUnixFDList* fds = nullptr;
    auto reply = invoke(method, parameters, G_VARIANT_TYPE("(h)"), &fds);
    if (!reply) return std::unexpected(reply.error());
    gint32 index = -1;
    g_variant_get(*reply, "(h)", &index);
    g_variant_unref(*reply);
    GError* error = nullptr;
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) g_object_unref(fds);
    if (fd < 0) {
      RemoteError failure{RemoteErrorKind::failed,
                          std::string("the answer came without its file descriptor") +
                              (error && error->message ? std::string(": ") + error->message : std::string())};
      g_clear_error(&error);
      return std::unexpected(std::move(failure));
    }
    auto bytes = read_payload_fd(fd);
    ::close(fd);
    return bytes;
  }

  RemoteResult<std::string> string_reply(const char* method, GVariant* parameters) {
    auto reply = invoke(method, parameters, G_VARIANT_TYPE("(s)"));
    if (!reply) return std::unexpected(reply.error());
    GVariant* child = g_variant_get_child_value(*reply, 0);
    gsize length = 0;
    const char* text = g_variant_get_string(child, &length);
    std::string value(text, length);
    g_variant_unref(child);
    g_variant_unref(*reply);
    return value;
  }

  GDBusConnection* bus_;
  std::string name_;
  std::string last_remote_error_;    // the D-Bus error name of the last failed call
  bool fd_methods_missing_ = false;  // the program answers in one message only
};

}  // namespace

std::unique_ptr<RemoteClient> connect_dbus_client(const std::string& data_dir) {
  GDBusConnection* bus = nullptr;
  if (session_bus_configured()) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return std::make_unique<DbusClient>(bus, bus_names_for(data_dir, false).front());
}

}  // namespace vemra::platform::linux_x11
