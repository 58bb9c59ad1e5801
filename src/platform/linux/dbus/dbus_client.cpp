#include "platform/linux/dbus/dbus_client.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/utf8.h"
#include "platform/linux/dbus/dbus_service.h"

namespace vemra::platform::linux_x11 {
namespace {

// Long enough for a large text or image on a busy machine; a program that
// does not answer at all is given up on after it.
constexpr int kCallTimeoutMs = 120000;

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

  RemoteResult<std::string> state_json() override { return string_reply("GetState", nullptr); }

  RemoteResult<std::string> list_json(std::int64_t limit, std::int64_t chars) override {
    return string_reply("List", g_variant_new("(xx)", static_cast<gint64>(limit), static_cast<gint64>(chars)));
  }

  RemoteResult<std::string> search_json(std::string_view query, std::int64_t limit, std::int64_t chars) override {
    std::string valid = is_valid_utf8(query) ? std::string(query) : to_valid_utf8(query);
    std::erase(valid, '\0');
    return string_reply("Search",
                        g_variant_new("(sxx)", valid.c_str(), static_cast<gint64>(limit), static_cast<gint64>(chars)));
  }

  RemoteResult<std::string> text(std::int64_t id) override {
    return string_reply("GetText", g_variant_new("(x)", static_cast<gint64>(id)));
  }

  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) override {
    auto reply = invoke("GetImage", g_variant_new("(x)", static_cast<gint64>(id)), G_VARIANT_TYPE("(ay)"));
    if (!reply) return std::unexpected(reply.error());
    GVariant* array = g_variant_get_child_value(*reply, 0);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(array, &size, 1));
    std::vector<std::uint8_t> bytes(data, data + size);
    g_variant_unref(array);
    g_variant_unref(*reply);
    return bytes;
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
  RemoteResult<GVariant*> invoke(const char* method, GVariant* parameters, const GVariantType* reply_type) {
    if (bus_ == nullptr) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return std::unexpected(RemoteError{RemoteErrorKind::not_running, ""});
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name_.c_str(), kBusObjectPath, kBusInterface, method, parameters, reply_type,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply != nullptr) return reply;
    RemoteError failure{RemoteErrorKind::failed, error ? error->message : "no answer"};
    if (error != nullptr && g_dbus_error_is_remote_error(error)) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      failure.kind = kind_of(remote);
      g_free(remote);
      g_dbus_error_strip_remote_error(error);
      failure.message = error->message;
    }
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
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
};

}  // namespace

std::unique_ptr<RemoteClient> connect_dbus_client(const std::string& data_dir) {
  GDBusConnection* bus = nullptr;
  if (session_bus_configured()) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return std::make_unique<DbusClient>(bus, bus_names_for(data_dir, false).front());
}

}  // namespace vemra::platform::linux_x11
