// The global hotkey through the desktop portal's GlobalShortcuts
// interface, against a stand-in portal (fake_shortcuts_portal) on a bus
// daemon of the test's own: what the desktop is asked to bind, what its
// signals do, and what the user hears when the desktop refuses, has no
// portal, or the user changes the shortcut there.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/hotkey/hotkey_text.h"
#include "core/hotkey/registration.h"
#include "platform/linux/portal/portal_probe.h"
#include "platform/linux/portal/shortcuts_registrar.h"
#include "platform/linux/private_bus.h"

namespace vemra::platform::linux_portal {
namespace {

using testing_bus::BusDaemon;
using testing_bus::spin_until;

Hotkey hotkey(const char* text) {
  auto parsed = parse_hotkey(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Hotkey{});
}

TEST(PortalTrigger, EveryKeyTheParserAcceptsHasATriggerInThePortalsFormat) {
  struct Case {
    const char* text;
    const char* trigger;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+V", "CTRL+SHIFT+v"},
      {"Super+Alt+a", "ALT+LOGO+a"},
      {"Alt+7", "ALT+7"},
      {"Super+F1", "LOGO+F1"},
      {"Ctrl+F24", "CTRL+F24"},
      {"Ctrl+Space", "CTRL+space"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"Ctrl+ArrowUp", "CTRL+Up"},
      {"Ctrl+PageDown", "CTRL+Next"},
      {"Ctrl+PrintScreen", "CTRL+Print"},
      {"Ctrl+,", "CTRL+comma"},
      {"Ctrl+/", "CTRL+slash"},
      {"Ctrl++", "CTRL+plus"},
      {"Ctrl+AudioVolumeUp", "CTRL+XF86AudioRaiseVolume"},
      {"Ctrl+MediaPlayPause", "CTRL+XF86AudioPlay"},
      {"Ctrl+Ü", "CTRL+udiaeresis"},
      {"Ctrl+ж", "CTRL+Cyrillic_zhe"},
  };
  for (const Case& c : cases) {
    auto trigger = portal_trigger(hotkey(c.text));
    ASSERT_TRUE(trigger) << c.text << ": " << trigger.error();
    EXPECT_EQ(*trigger, c.trigger) << c.text;
  }
  auto none = portal_trigger(Hotkey{kModControl, "NOSUCHKEY"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("NOSUCHKEY"), std::string::npos);
}

// The stand-in portal as a child process: its printed lines, and commands
// on its standard input. Ended by its PID.
class FakePortal {
 public:
  explicit FakePortal(std::vector<std::string> args) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const std::string program = std::string(VEMRA_TEST_BINARY_DIR) + "/fake_shortcuts_portal";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  }
  ~FakePortal() { stop(); }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::close(input_);
    ::close(output_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Stops the stand-in where it is (SIGSTOP), as a portal that owns its
  // name but answers nothing for a while, and lets it go on.
  void pause() {
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, WUNTRACED), pid_);
    ASSERT_TRUE(WIFSTOPPED(status));
  }
  void resume() { ASSERT_EQ(::kill(pid_, SIGCONT), 0); }

  void send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Each command is acknowledged, so that what it signalled is on the bus.
    ASSERT_TRUE(wait_line("did ")) << command;
  }

  // Waits, serving this thread's main loop, for the next printed line that
  // starts with `prefix` (earlier other lines are passed over), and gives
  // it; nullopt when none comes.
  std::optional<std::string> wait_line(const std::string& prefix) {
    std::optional<std::string> found;
    spin_until([&] {
      read_lines();
      while (!lines_.empty()) {
        std::string line = lines_.front();
        lines_.erase(lines_.begin());
        if (line.starts_with(prefix)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Every line printed so far not yet passed over.
  std::vector<std::string> lines() {
    read_lines();
    return lines_;
  }

 private:
  void read_lines() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

class PortalShortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("vemra-portal-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    const std::string socket = *dir_ + "/bus";
    address_ = new std::string("unix:path=" + socket);
    // The stand-in portal finds the bus here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
    daemon_ = new BusDaemon(socket);
    ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(socket); }));
  }
  static void TearDownTestSuite() {
    delete daemon_;
    std::filesystem::remove_all(*dir_);
  }

  void SetUp() override {
    auto made = PortalShortcutsRegistrar::create({*address_});
    ASSERT_TRUE(made) << made.error();
    registrar_ = std::move(*made);
    registrar_->set_handler([this](const Hotkey& key, HotkeyState state) { presses_.push_back({key, state}); });
    registrar_->set_report_handler([this](const ShortcutReport& report) { reports_.push_back(report); });
  }
  void TearDown() override {
    registrar_.reset();
    if (portal_) portal_->stop();
  }

  FakePortal& start_portal(std::vector<std::string> args = {}) {
    portal_.emplace(std::move(args));
    EXPECT_TRUE(portal_->wait_line("ready"));
    return *portal_;
  }

  // Waits for the report number `index` (from 0) and gives it.
  ShortcutReport report_number(std::size_t index) {
    EXPECT_TRUE(spin_until([&] { return reports_.size() > index; })) << "no report " << index;
    return reports_.size() > index ? reports_[index] : ShortcutReport{};
  }

  static std::string* dir_;
  static std::string* address_;
  static BusDaemon* daemon_;
  std::optional<FakePortal> portal_;
  std::unique_ptr<PortalShortcutsRegistrar> registrar_;
  std::vector<std::pair<Hotkey, HotkeyState>> presses_;
  std::vector<ShortcutReport> reports_;
};

std::string* PortalShortcuts::dir_ = nullptr;
std::string* PortalShortcuts::address_ = nullptr;
BusDaemon* PortalShortcuts::daemon_ = nullptr;

TEST_F(PortalShortcuts, BindingAsksForTheHotkeyAsThePreferredTriggerAndHearsTheDesktopsAnswer) {
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("CmdOrCtrl+Shift+V");
  // Stands at once; the desktop answers later.
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  EXPECT_TRUE(portal.wait_line("session /org/freedesktop/portal/desktop/session/"));
  EXPECT_EQ(portal.wait_line("bind "), "bind show-history CTRL+SHIFT+v");
  const ShortcutReport bound = report_number(0);
  EXPECT_EQ(bound.kind, ShortcutReport::Kind::bound);
  EXPECT_EQ(bound.hotkey, wanted);
  EXPECT_EQ(bound.trigger, "CTRL+SHIFT+v");
  EXPECT_EQ(registrar_->trigger_of(wanted), "CTRL+SHIFT+v");

  // Another combination: the old session ends and a new one binds it.
  ASSERT_TRUE(registrar_->unregister_all());
  EXPECT_TRUE(portal.wait_line("closed "));
  ASSERT_TRUE(registrar_->register_hotkey(hotkey("Super+F5")));
  EXPECT_EQ(portal.wait_line("bind "), "bind show-history LOGO+F5");
  EXPECT_EQ(report_number(1).trigger, "LOGO+F5");
  // The desktop's own dialog, on a portal that has one.
  ASSERT_TRUE(registrar_->open_desktop_settings("wayland:abc"));
  EXPECT_EQ(portal.wait_line("configure "), "configure wayland:abc");
}

TEST_F(PortalShortcuts, ActivatedAndDeactivatedReachTheHandlerAsPressAndRelease) {
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("Alt+Space");
  // The press's activation token is handed on before the press is heard
  // (so that the popup it shows may take the focus), once a press.
  std::vector<std::string> tokens;
  registrar_->set_activation_token_handler([&](const std::string& token) {
    tokens.push_back(token + " before press " + std::to_string(presses_.size() + 1));
  });
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  ASSERT_EQ(report_number(0).kind, ShortcutReport::Kind::bound);

  // A second activation while the key is held is no new press.
  portal.send("activate show-history");
  portal.send("activate show-history");
  portal.send("deactivate show-history");
  ASSERT_TRUE(spin_until([&] { return presses_.size() == 2; }));
  EXPECT_EQ(presses_[0], std::pair(wanted, HotkeyState::pressed));
  EXPECT_EQ(presses_[1], std::pair(wanted, HotkeyState::released));
  EXPECT_EQ(registrar_->last_activation_token(), "token-of-the-press");
  EXPECT_EQ(tokens, std::vector<std::string>{"token-of-the-press before press 1"});
  EXPECT_GT(registrar_->last_activation_time(), 0u);

  // A shortcut the program never bound, and one of an ended session, do
  // nothing: after them, only the next real press arrives.
  portal.send("activate something-else");
  ASSERT_TRUE(registrar_->unregister_all());
  ASSERT_TRUE(portal.wait_line("closed "));
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  ASSERT_EQ(report_number(1).kind, ShortcutReport::Kind::bound);
  portal.send("activate show-history");
  ASSERT_TRUE(spin_until([&] { return presses_.size() == 3; }));
  EXPECT_EQ(presses_[2], std::pair(wanted, HotkeyState::pressed));
}

TEST_F(PortalShortcuts, NoPortalOrOneWithoutShortcutsIsRefusedAtOnceNamingTheWayRound) {
  const Hotkey wanted = hotkey("CmdOrCtrl+Shift+V");
  for (bool portal_runs : {false, true}) {
    if (portal_runs) start_portal({"--without-shortcuts"});
    auto registered = registrar_->register_hotkey(wanted);
    ASSERT_FALSE(registered) << portal_runs;
    EXPECT_EQ(registered.error().reason, HotkeyRefusal::Reason::other);
    // What the settings panel shows, as the core words it.
    const std::string shown = refusal_text(wanted, registered.error());
    EXPECT_NE(shown.find("no global shortcuts portal"), std::string::npos) << shown;
    EXPECT_NE(shown.find("vemra toggle"), std::string::npos) << shown;
  }
  EXPECT_TRUE(reports_.empty());
}

// How the program on Wayland chooses between the portal's shortcuts and
// the desktop's own binding of `vemra toggle`.
TEST_F(PortalShortcuts, TheStartFindsThePortalsShortcutsOnlyWhereTheBusHasThem) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> portal_args;  // no portal when unset
    bool available;
  };
  const Case cases[] = {
      {"no portal", std::nullopt, false},
      {"a portal without GlobalShortcuts", std::vector<std::string>{"--without-shortcuts"}, false},
      {"the shortcuts portal", std::vector<std::string>{}, true},
  };
  for (const Case& c : cases) {
    if (c.portal_args) start_portal(*c.portal_args);
    EXPECT_EQ(shortcuts_portal_available(30000, *address_), c.available) << c.what;
  }
}

// The registration is made on the main thread, at start among others: a
// portal that does not answer (being started, or busy) is not waited for.
// The registration stands and the desktop's answer comes as a report once
// the portal answers.
TEST_F(PortalShortcuts, APortalThatDoesNotAnswerIsNotWaitedForAndItsAnswerComesLater) {
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("CmdOrCtrl+Shift+V");
  portal.pause();
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  EXPECT_TRUE(reports_.empty());
  portal.resume();
  EXPECT_EQ(portal.wait_line("bind "), "bind show-history CTRL+SHIFT+v");
  const ShortcutReport bound = report_number(0);
  EXPECT_EQ(bound.kind, ShortcutReport::Kind::bound);
  EXPECT_EQ(bound.hotkey, wanted);
  // Its version, asked meanwhile without waiting, opens its own dialog.
  ASSERT_TRUE(spin_until([&] { return registrar_->open_desktop_settings("").has_value(); }));
  EXPECT_EQ(portal.wait_line("configure "), "configure ");
}

TEST_F(PortalShortcuts, ADesktopThatRefusesTheBindingIsReportedAsRefused) {
  struct Case {
    const char* answer;
    const char* says;
  };
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("Ctrl+Alt+H");
  std::size_t index = 0;
  for (const Case& c : {Case{"cancel", "not confirmed in the desktop's dialog"},
                        Case{"fail", "refused it (response 2)"}, Case{"error", "binding is not allowed"}}) {
    portal.send(std::string("answer ") + c.answer);
    ASSERT_TRUE(registrar_->register_hotkey(wanted)) << c.answer;
    const ShortcutReport report = report_number(index++);
    EXPECT_EQ(report.kind, ShortcutReport::Kind::refused) << c.answer;
    EXPECT_EQ(report.hotkey, wanted);
    const std::string shown = refusal_text(wanted, report.refusal);
    EXPECT_TRUE(shown.starts_with("the key combination Ctrl+Alt+H could not be registered (")) << shown;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(registrar_->trigger_of(wanted), std::nullopt);
  }
  // Accepted once the desktop takes it.
  portal.send("answer accept");
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  EXPECT_EQ(report_number(index).kind, ShortcutReport::Kind::bound);
}

TEST_F(PortalShortcuts, TheUserChangingTheShortcutInTheDesktopIsReported) {
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("CmdOrCtrl+Shift+V");
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  ASSERT_EQ(report_number(0).kind, ShortcutReport::Kind::bound);

  // Signalled by the desktop.
  portal.send("change show-history Super+Insert");
  ShortcutReport changed = report_number(1);
  EXPECT_EQ(changed.kind, ShortcutReport::Kind::changed);
  EXPECT_EQ(changed.hotkey, wanted);
  EXPECT_EQ(changed.trigger, "Super+Insert");
  EXPECT_EQ(registrar_->trigger_of(wanted), "Super+Insert");

  // Found on asking (ListShortcuts); asking again without a change says
  // nothing more.
  portal.send("set show-history Ctrl+F9");
  ASSERT_TRUE(registrar_->ask_current_triggers());
  changed = report_number(2);
  EXPECT_EQ(changed.kind, ShortcutReport::Kind::changed);
  EXPECT_EQ(changed.trigger, "Ctrl+F9");
  ASSERT_TRUE(registrar_->ask_current_triggers());
  ASSERT_TRUE(portal.wait_line("list"));
  ASSERT_TRUE(portal.wait_line("list"));
  portal.send("activate show-history");  // a round trip after the listing's answer
  ASSERT_TRUE(spin_until([&] { return presses_.size() == 1; }));
  EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(PortalShortcuts, AnEndedSessionOrAVanishedPortalIsReportedAndAReturningPortalBindsAgain) {
  FakePortal& portal = start_portal();
  const Hotkey wanted = hotkey("CmdOrCtrl+Shift+V");
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  ASSERT_EQ(report_number(0).kind, ShortcutReport::Kind::bound);

  portal.send("close");
  ShortcutReport lost = report_number(1);
  EXPECT_EQ(lost.kind, ShortcutReport::Kind::lost);
  EXPECT_NE(lost.refusal.detail.find("ended"), std::string::npos) << lost.refusal.detail;
  // Registered again, it is bound in a new session.
  ASSERT_TRUE(registrar_->register_hotkey(wanted));
  ASSERT_EQ(report_number(2).kind, ShortcutReport::Kind::bound);

  portal_->stop();
  lost = report_number(3);
  EXPECT_EQ(lost.kind, ShortcutReport::Kind::lost);
  EXPECT_NE(lost.refusal.detail.find("went away"), std::string::npos) << lost.refusal.detail;

  FakePortal& again = start_portal();
  EXPECT_EQ(again.wait_line("bind "), "bind show-history CTRL+SHIFT+v");
  EXPECT_EQ(report_number(4).kind, ShortcutReport::Kind::bound);
  again.send("activate show-history");
  ASSERT_TRUE(spin_until([&] { return presses_.size() == 1; }));
}

}  // namespace
}  // namespace vemra::platform::linux_portal
