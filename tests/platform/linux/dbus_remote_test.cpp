// The session-bus interface between the program and the `vemra` command,
// over a bus daemon of the test's own: answers larger than one message may
// carry go as descriptors and come back whole, the one-message methods
// keep their form for small answers and refuse large ones by naming the
// method to use, and a lost bus is noticed and the name taken again on a
// new one. The service runs on this thread's main loop; the client calls
// from a thread of its own, as the `vemra` command does from its process.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/fake/fake_host.h"
#include "platform/linux/dbus/dbus_client.h"
#include "platform/linux/dbus/dbus_service.h"
#include "platform/linux/dbus/payload_fd.h"
#include "platform/linux/private_bus.h"

namespace vemra::platform::linux_x11 {
namespace {

// Entry 1 is a text, 2 an image, each of `size` bytes.
class Answers final : public RemoteService {
 public:
  std::size_t size = 10;
  // "Show TOKEN" or "Toggle TOKEN" for each showing asked, in order.
  std::vector<std::string> presented;
  void show(std::string_view token) override { presented.push_back("Show " + std::string(token)); }
  void hide() override {}
  void toggle(std::string_view token) override { presented.push_back("Toggle " + std::string(token)); }
  void pause() override {}
  void resume() override {}
  void run_on_store(std::function<void()> task) override { task(); }
  RemoteResult<std::string> state_json() override { return std::string(R"({"entries":2})"); }
  RemoteResult<std::string> list_json(std::int64_t, std::int64_t) override {
    return "[{\"contentText\":\"" + std::string(size, 'l') + "\"}]";
  }
  RemoteResult<std::string> search_json(std::string_view query, std::int64_t, std::int64_t) override {
    return "{\"query\":\"" + std::string(query) + "\",\"items\":\"" + std::string(size, 's') + "\"}";
  }
  RemoteResult<std::string> text(std::int64_t id) override {
    if (id != 1) return std::unexpected(RemoteError{RemoteErrorKind::not_found, "Item not found"});
    return std::string(size, 't');
  }
  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t id) override {
    if (id == 1) return std::unexpected(RemoteError{RemoteErrorKind::no_image, "The entry holds no image"});
    if (id != 2) return std::unexpected(RemoteError{RemoteErrorKind::not_found, "Item not found"});
    std::vector<std::uint8_t> png(size);
    for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 7);
    return png;
  }
  RemoteResult<void> copy(std::int64_t) override { return {}; }
  RemoteResult<std::int64_t> add(std::string_view) override { return 3; }
  RemoteResult<bool> remove(std::int64_t) override { return true; }
  RemoteResult<void> clear() override { return {}; }
};

using testing_bus::BusDaemon;
using testing_bus::spin_until;

// Runs `call` on a thread of its own while this thread serves the bus.
template <typename Call>
auto from_client(Call call) {
  auto answer = std::async(std::launch::async, call);
  EXPECT_TRUE(spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return answer.get();
}

bool name_owned(const std::string& address, const std::string& name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

class DbusRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("vemra-dbus-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    socket_ = new std::string(*dir_ + "/bus");
    address_ = new std::string("unix:path=" + *socket_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
    daemon_ = new BusDaemon(*socket_);
    ASSERT_TRUE(spin_until([] { return std::filesystem::exists(*socket_); }));
    host_ = new fake::FakeHost();
    host_->set_run_inline(true);
    answers_ = new Answers();
    start_dbus_service(*answers_, *host_, bus_names_for(*dir_, false));
    ASSERT_TRUE(spin_until([] { return name_owned(*address_, name()); }));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    std::filesystem::remove_all(*dir_);
  }
  static std::string name() { return bus_names_for(*dir_, false).front(); }

  // A raw call of the program's method, as any other client makes it:
  // the reply, or the D-Bus error's name and message.
  static std::pair<GVariant*, std::string> raw_call(const char* method, GVariant* parameters) {
    return from_client([method, parameters]() -> std::pair<GVariant*, std::string> {
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address_->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(bus, name().c_str(), kBusObjectPath, kBusInterface, method,
                                                    parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      std::string failure;
      if (error != nullptr) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        failure = std::string(remote ? remote : "") + ": " + error->message;
        g_free(remote);
        g_clear_error(&error);
      }
      g_object_unref(bus);
      return {reply, failure};
    });
  }

  static std::string* dir_;
  static std::string* socket_;
  static std::string* address_;
  static BusDaemon* daemon_;
  static fake::FakeHost* host_;
  static Answers* answers_;
};

std::string* DbusRemote::dir_ = nullptr;
std::string* DbusRemote::socket_ = nullptr;
std::string* DbusRemote::address_ = nullptr;
BusDaemon* DbusRemote::daemon_ = nullptr;
fake::FakeHost* DbusRemote::host_ = nullptr;
Answers* DbusRemote::answers_ = nullptr;

TEST_F(DbusRemote, TheCommandGetsEveryAnswerWholeWhateverItsSize) {
  // Small, just over the one-message bound, and over the bus's own limits.
  for (std::size_t size : {std::size_t{10}, kMaxBusPayload + 1, std::size_t{130} << 20}) {
    answers_->size = size;
    const std::string dir = *dir_;
    auto [text, png, list, found, missing, not_image] = from_client([dir] {
      auto client = connect_dbus_client(dir);
      return std::tuple(client->text(1), client->image(2), client->list_json(-1, -1), client->search_json("q", 5, -1),
                        client->text(9), client->image(1));
    });
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->size(), size);
    EXPECT_EQ(text->find_first_not_of('t'), std::string::npos);
    ASSERT_TRUE(png) << png.error().message;
    ASSERT_EQ(png->size(), size);
    EXPECT_EQ((*png)[size - 1], static_cast<std::uint8_t>((size - 1) * 7));
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->size(), size + 20);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->starts_with(R"({"query":"q","items":"sss)"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RemoteErrorKind::not_found);
    ASSERT_FALSE(not_image);
    EXPECT_EQ(not_image.error().kind, RemoteErrorKind::no_image);
  }
  EXPECT_TRUE(name_owned(*address_, name()));
}

// The desktop's activation token of the command's start reaches the
// program's showing; a command without one, and an older client calling
// the plain methods, still show the popup.
TEST_F(DbusRemote, ShowAndToggleCarryTheCommandsActivationTokenToTheProgram) {
  answers_->presented.clear();
  const std::string dir = *dir_;
  struct Case {
    const char* method;
    std::string token;
    const char* heard;
  };
  for (const Case& c : {Case{"Toggle", "sway-token-1", "Toggle sway-token-1"},
                        Case{"Show", "startup-id_TIME42", "Show startup-id_TIME42"}, Case{"Toggle", "", "Toggle "},
                        Case{"Show", "", "Show "}}) {
    auto done = from_client([dir, c] { return connect_dbus_client(dir)->present(c.method, c.token); });
    ASSERT_TRUE(done) << c.method << " " << c.token << ": " << done.error().message;
    ASSERT_FALSE(answers_->presented.empty());
    EXPECT_EQ(answers_->presented.back(), c.heard);
  }
  for (const char* method : {"Toggle", "Show"}) {
    auto [reply, failure] = raw_call(method, nullptr);
    ASSERT_NE(reply, nullptr) << failure;
    g_variant_unref(reply);
    EXPECT_EQ(answers_->presented.back(), std::string(method) + " ");
  }
  // Refused, showing nothing: an argument of another type, and a token no
  // compositor message could carry.
  auto [wrong_type, type_failure] = raw_call("ToggleWithToken", g_variant_new("(x)", gint64{1}));
  EXPECT_EQ(wrong_type, nullptr);
  EXPECT_TRUE(type_failure.starts_with("org.freedesktop.DBus.Error.InvalidArgs")) << type_failure;
  const std::string long_token(1025, 't');
  auto [too_long, long_failure] = raw_call("ShowWithToken", g_variant_new("(s)", long_token.c_str()));
  EXPECT_EQ(too_long, nullptr);
  EXPECT_TRUE(long_failure.starts_with("com.vemra.Vemra1.Error.InvalidArgument")) << long_failure;
  // The command hears the program's message.
  auto refused = from_client([dir, long_token] { return connect_dbus_client(dir)->present("Show", long_token); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RemoteErrorKind::invalid_argument);
  EXPECT_EQ(refused.error().message, "The activation token is longer than 1024 bytes");
  EXPECT_EQ(answers_->presented.size(), 6u);
}

// A program of a version before the token methods, with the plain ones
// only: the command's token is dropped and the popup still shown.
TEST_F(DbusRemote, AnOlderProgramIsShownThroughThePlainMethods) {
  const std::string old_dir = *dir_ + "-older";
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address_->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      R"(<node><interface name="com.vemra.Vemra1"><method name="Show"/><method name="Toggle"/></interface></node>)",
      nullptr);
  ASSERT_NE(node, nullptr);
  std::vector<std::string> heard;
  const GDBusInterfaceVTable vtable = {[](GDBusConnection*, const char*, const char*, const char*, const char* method,
                                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
                                         static_cast<std::vector<std::string>*>(data)->push_back(method);
                                         g_dbus_method_invocation_return_value(invocation, nullptr);
                                       },
                                       nullptr,
                                       nullptr,
                                       {}};
  const guint object =
      g_dbus_connection_register_object(bus, kBusObjectPath, node->interfaces[0], &vtable, &heard, nullptr, nullptr);
  ASSERT_NE(object, 0u);
  const std::string old_name = bus_names_for(old_dir, false).front();
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", old_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  for (const char* method : {"Toggle", "Show"}) {
    auto done = from_client([old_dir, method] { return connect_dbus_client(old_dir)->present(method, "token"); });
    ASSERT_TRUE(done) << method << ": " << done.error().message;
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), method);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"Toggle", "Show"}));
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

TEST_F(DbusRemote, OneMessageMethodsKeepTheirFormAndRefuseALargeAnswerByName) {
  answers_->size = 10;
  auto [small, error] = raw_call("GetText", g_variant_new("(x)", gint64{1}));
  ASSERT_NE(small, nullptr) << error;
  EXPECT_STREQ(g_variant_get_type_string(small), "(s)");
  g_variant_unref(small);

  answers_->size = kMaxBusPayload + 1;
  struct Case {
    const char* method;
    GVariant* parameters;
    const char* instead;
  };
  for (const Case& c : {Case{"GetText", g_variant_new("(x)", gint64{1}), "GetTextFd"},
                        Case{"GetImage", g_variant_new("(x)", gint64{2}), "GetImageFd"},
                        Case{"List", g_variant_new("(xx)", gint64{-1}, gint64{-1}), "ListFd"},
                        Case{"Search", g_variant_new("(sxx)", "q", gint64{-1}, gint64{-1}), "SearchFd"}}) {
    auto [reply, failure] = raw_call(c.method, c.parameters);
    EXPECT_EQ(reply, nullptr) << c.method;
    if (reply != nullptr) g_variant_unref(reply);
    EXPECT_TRUE(failure.starts_with("com.vemra.Vemra1.Error.TooLarge: ")) << failure;
    EXPECT_NE(failure.find(std::string("call ") + c.instead), std::string::npos) << failure;
  }
  // The refusal left the connection as it was.
  EXPECT_TRUE(name_owned(*address_, name()));
}

TEST_F(DbusRemote, TheNameIsTakenAgainOnANewBus) {
  daemon_->stop();
  // The service notices and tries again; a new daemon at the same address
  // gets the name back without anything else being done.
  std::filesystem::remove(*socket_);
  delete daemon_;
  daemon_ = new BusDaemon(*socket_);
  ASSERT_TRUE(spin_until([] { return std::filesystem::exists(*socket_); }));
  ASSERT_TRUE(spin_until([] { return name_owned(*address_, name()); }));
  answers_->size = 10;
  const std::string dir = *dir_;
  auto text = from_client([dir] { return connect_dbus_client(dir)->text(1); });
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, std::string(10, 't'));
}

}  // namespace
}  // namespace vemra::platform::linux_x11
