/*
 * Tests the settings commands against a real store and a fake host, most of them by command name
 * through the fixture's call. A case sends a value and then looks at every place the command may
 * touch: the stored row, the live fields of state_, the fake registrar's grabbed keys, the emitted
 * events and the listeners that tell the tray. The refusals check the exact message and also that
 * the earlier value survived. The hotkey tests go further and follow which combination ends up
 * registered when a registration fails, when recording starts and ends, and when the stored text
 * cannot be used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "command_fixture.h"
#include "core/app/setup.h"
#include "core/commands/history_commands.h"
#include "core/commands/settings_commands.h"
#include "core/hotkey/hotkey_text.h"
#include "core/version.h"
#include "support/held_write_lock.h"

namespace vemra {
namespace {

using testing::CommandTest;
using testing::kNull;
using Json = nlohmann::json;

class SettingsCommands : public CommandTest {};

// One row of the set_setting table. The fields are plain C strings, so the loop can detect the
// empty key with key[0] and an expected success with a null error.
struct SetCase {
  const char* key;
  const char* value;
  const char* error;  // null: succeeds and stores the value as sent
};

// Every row first stores "previous" under its key, so a refusal that wrote anything, or a success
// that wrote nothing, shows up in the row read back afterwards.
TEST_F(SettingsCommands, SetSettingChecksKeysAndMaxItems) {
  const SetCase cases[] = {
      {"theme", "dark", nullptr},
      {"theme", "light", nullptr},
      {"theme", "system", nullptr},
      {"theme", "no such theme", R"(theme must be "light", "dark" or "system")"},
      {"theme", "Dark", R"(theme must be "light", "dark" or "system")"},
      {"theme", "", R"(theme must be "light", "dark" or "system")"},
      {"hotkey", "CmdOrCtrl+Shift+V", nullptr},
      {"hotkey", "Alt+F13", nullptr},
      {"hotkey", "Pause", nullptr},
      // What update_hotkey's rollback and start-up could not register.
      {"hotkey", "zzz", "hotkey must be a valid key combination: Invalid hotkey \"zzz\": unknown key \"zzz\""},
      {"hotkey", "", "hotkey must be a valid key combination: Invalid hotkey \"\": it is empty"},
      {"hotkey", "Ctrl+Shift", "hotkey must be a valid key combination: Invalid hotkey \"Ctrl+Shift\": no key"},
      {"hotkey", "V",
       "hotkey must be a valid key combination: Invalid hotkey \"V\": a global hotkey needs Ctrl, Alt or Super "
       "with the key (Shift alone is not enough); only F13 to F24, Pause, Scroll Lock, Print Screen, Help and the "
       "volume and media keys may be used without them"},
      {"ignored_apps", "", nullptr},
      {"ignored_apps", "[]", nullptr},
      {"ignored_apps", R"(["com.example.app","org.other"])", nullptr},
      {"ignored_apps", "com.example.app, org.other,,", nullptr},  // the comma-separated form
      {"ignored_apps", "com.example.app", nullptr},
      {"ignored_apps", R"(["com.example.app",1])",
       "ignored_apps must be a JSON array of strings or a comma-separated list"},
      {"ignored_apps", R"({"app":"com.example.app"})",
       "ignored_apps must be a JSON array of strings or a comma-separated list"},
      {"ignored_apps", R"("com.example.app")",
       "ignored_apps must be a JSON array of strings or a comma-separated list"},
      {"ignored_apps", "42", "ignored_apps must be a JSON array of strings or a comma-separated list"},
      {"opacity", "0.5", nullptr},
      {"gpu_drawing", "true", nullptr},
      {"gpu_drawing", "false", nullptr},
      {"gpu_drawing", "yes", R"(gpu_drawing must be "true" or "false")"},
      {"show_welcome", "false", nullptr},
      {"show_welcome", "true", nullptr},
      {"show_welcome", "1", R"(show_welcome must be "true" or "false")"},
      {"link_previews", "always", nullptr},
      {"link_previews", "except_single_use", nullptr},
      {"link_previews", "never", nullptr},
      {"link_previews", "sometimes", R"(link_previews must be "always", "except_single_use" or "never")"},
      {"release_page_after", "0", nullptr},
      {"release_page_after", "15", nullptr},
      {"release_page_after", "1440", nullptr},
      {"release_page_after", "1441", "release_page_after must be a whole number of minutes from 0 to 1440"},
      {"release_page_after", "-1", "release_page_after must be a whole number of minutes from 0 to 1440"},
      {"release_page_after", "+5", "release_page_after must be a whole number of minutes from 0 to 1440"},
      {"release_page_after", "1.5", "release_page_after must be a whole number of minutes from 0 to 1440"},
      {"release_page_after", "", "release_page_after must be a whole number of minutes from 0 to 1440"},
      {"window_x", "", nullptr},
      {"window_y", "12", nullptr},
      {"window_w", "800", nullptr},
      {"window_h", "600", nullptr},
      {"ignored_apps", R"(["com.example.app"])", nullptr},
      {"max_items", "10", nullptr},
      {"max_items", "2000", nullptr},
      {"max_items", "+50", nullptr},
      {"max_items", "0050", nullptr},
      {"max_items", "9", "max_items must be between 10 and 2000"},
      {"max_items", "2001", "max_items must be between 10 and 2000"},
      {"max_items", "-5", "max_items must be between 10 and 2000"},
      {"max_items", "99999999999999999999", "max_items must be a number"},
      {"max_items", "abc", "max_items must be a number"},
      {"max_items", "", "max_items must be a number"},
      {"max_items", " 50", "max_items must be a number"},
      {"max_items", "50.0", "max_items must be a number"},
      {"max_items", "+", "max_items must be a number"},
      {"Theme", "dark", "Setting key 'Theme' is not allowed"},
      {"unknown", "x", "Setting key 'unknown' is not allowed"},
      {"", "x", "Setting key '' is not allowed"},
      {"max_items ", "50", "Setting key 'max_items ' is not allowed"},
  };
  for (const auto& c : cases) {
    // Seeds through the database, which does not apply set_setting's checks, so even a key that is
    // not allowed, such as "Theme", gets a row. The empty key has its seed put under "x-unused"
    // instead.
    ASSERT_TRUE(store_.db().set_setting(c.key[0] ? c.key : "x-unused", "previous"));
    auto result = call("set_setting", {{"key", c.key}, {"value", c.value}});
    auto stored = *store_.db().get_setting(c.key);
    // An accepted value is stored exactly as sent, not normalised: "+50" and "0050" both pass the
    // range check for max_items and are read back as "+50" and "0050".
    if (c.error == nullptr) {
      EXPECT_EQ(result, kNull) << c.key << "=" << c.value;
      EXPECT_EQ(stored, std::optional<std::string>(c.value)) << c.key;
    } else {
      ASSERT_FALSE(result) << c.key << "=" << c.value;
      EXPECT_EQ(result.error(), c.error);
      // For the empty key nothing was seeded under that name, so there is no "previous" to compare
      // and the message alone is checked.
      if (c.key[0]) {
        EXPECT_EQ(stored, std::optional<std::string>("previous")) << c.key;
      }
    }
  }
  // The table stored valid themes and hotkeys, yet no window was told and no key was grabbed.
  // Those effects belong to set_theme and update_hotkey; set_setting just writes the row.
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(host_.registrar().log().empty());
}

// The delay lives twice, as the stored text and as the number in state_.release_page_minutes.
// set_setting has to update both, or a change would wait for the next start.
TEST_F(SettingsCommands, TheReleaseDelayHoldsFromTheNextHidingWithoutARestart) {
  EXPECT_EQ(state_.release_page_minutes.load(), 0);
  ASSERT_EQ(call("set_setting", {{"key", "release_page_after"}, {"value", "15"}}), kNull);
  EXPECT_EQ(state_.release_page_minutes.load(), 15);
  // A refused value changes nothing.
  ASSERT_FALSE(call("set_setting", {{"key", "release_page_after"}, {"value", "2000"}}));
  // 2000 is over the limit of 1440, so the live value must still be the 15 set before; updating it
  // ahead of the check would fail here.
  EXPECT_EQ(state_.release_page_minutes.load(), 15);
  ASSERT_EQ(call("set_setting", {{"key", "release_page_after"}, {"value", "0"}}), kNull);
  EXPECT_EQ(state_.release_page_minutes.load(), 0);
}

// Each key is tried at its exact limit and then one byte over it. The expected message takes its
// number from the length of the value that fits, so the table itself states the limits: 65536
// bytes for the ignore list, 5 + 250 + 1 = 256 for the hotkey and 64 for the others.
TEST_F(SettingsCommands, SetSettingLimitsTheSizeOfEveryValue) {
  struct Case {
    const char* key;
    std::string fits;  // the longest value that is stored
  };
  // The largest accepted ignore list: a JSON array of identifiers, 64 KiB.
  std::string list = "[";
  while (list.size() + 20 < 64 * 1024) list += list.size() == 1 ? "\"com.example.app1\"" : ",\"com.example.app1\"";
  // Fills the array to exactly 64 KiB. The first entry brings the text to 19 bytes and each later
  // one adds 19, so the loop stops at 3449 * 19 = 65531. The 4 stands for the comma, two quotes
  // and closing bracket, which leaves 65536 - 65531 - 4 = 1 filler character. Changing the entry's
  // length can make this subtraction go below zero and wrap, so redo the sum if it is edited.
  list += ",\"" + std::string(64 * 1024 - list.size() - 4, 'x') + "\"]";
  ASSERT_EQ(list.size(), 64u * 1024);
  const Case cases[] = {
      {"ignored_apps", list},
      {"hotkey", "Ctrl+" + std::string(250, ' ') + "V"},
      {"opacity", std::string(64, '1')},
      {"window_x", std::string(64, '1')},
      {"is_paused", std::string(64, 'x')},
  };
  // The values that fit must also pass the key's other checks, which is why the hotkey is padded
  // with spaces inside a valid combination. For is_paused 64 letters x are accepted, since that
  // key takes any text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(call("set_setting", {{"key", c.key}, {"value", c.fits}}), kNull);
    EXPECT_EQ(*store_.db().get_setting(c.key), std::optional<std::string>(c.fits));
    // A trailing space keeps the JSON array valid, so length is the one thing left to refuse it
    // for. The other values get a further character.
    const std::string too_long = std::string(c.key) == "ignored_apps" ? c.fits + " " : c.fits + "1";
    auto refused = call("set_setting", {{"key", c.key}, {"value", too_long}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              std::string(c.key) + " is too long (at most " + std::to_string(c.fits.size()) + " bytes)");
    // The refused call must leave the longest accepted value in place, neither cut to the limit
    // nor removed.
    EXPECT_EQ(*store_.db().get_setting(c.key), std::optional<std::string>(c.fits));
  }
  // A very large value is refused before it is parsed or stored.
  auto huge = call("set_setting", {{"key", "ignored_apps"}, {"value", std::string(8 << 20, ',')}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "ignored_apps is too long (at most 65536 bytes)");
}

// A key without a row answers null, while a row holding an empty text answers "". The page can
// thus tell "never set" from "set to nothing". Numbers come back as text too: max_items is "200"
// here although this test never wrote it.
TEST_F(SettingsCommands, GetSettingAnswersTheValueOrNull) {
  EXPECT_EQ(call("get_setting", {{"key", "never_written"}}), kNull);
  EXPECT_EQ(call("get_setting", {{"key", "max_items"}}), nlohmann::ordered_json("200"));
  ASSERT_EQ(call("set_setting", {{"key", "opacity"}, {"value", ""}}), kNull);
  EXPECT_EQ(call("get_setting", {{"key", "opacity"}}), nlohmann::ordered_json(""));
}

// Storing is_paused through the general command must act like a real pause: the shared flag
// changes and the listener hears of it, as well as the row being written.
TEST_F(SettingsCommands, StoringIsPausedSwitchesRecordingAtOnce) {
  std::vector<bool> told;
  state_.pause_listener = [&](bool paused) { told.push_back(paused); };
  ASSERT_EQ(call("set_setting", {{"key", "is_paused"}, {"value", "true"}}), kNull);
  EXPECT_TRUE(state_.is_paused->load());
  // Only the exact text "true" pauses, as at start-up.
  for (const char* value : {"TRUE", "1", "true ", "false"}) {
    // Puts the flag back to true directly, without the listener, so that each value has to switch
    // it off by itself. Without this the second value would pass on the result of the first.
    state_.is_paused->store(true);
    ASSERT_EQ(call("set_setting", {{"key", "is_paused"}, {"value", value}}), kNull);
    EXPECT_FALSE(state_.is_paused->load()) << value;
  }
  // One entry for "true" and one for each of the four texts that do not pause. The direct resets
  // of the flag add none.
  EXPECT_EQ(told, (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(*store_.db().get_setting("is_paused"), std::optional<std::string>("false"));
}

// The answer is the state after the flip, so the first call from the unpaused start gives true.
// Flag, row and listener must agree after each call, and the page gets no event because it already
// has the answer.
TEST_F(SettingsCommands, TogglePauseFlipsStoresAndTellsTheTray) {
  std::vector<bool> told;
  state_.pause_listener = [&](bool paused) { told.push_back(paused); };
  EXPECT_EQ(call("toggle_pause"), nlohmann::ordered_json(true));
  EXPECT_TRUE(state_.is_paused->load());
  EXPECT_EQ(*store_.db().get_setting("is_paused"), std::optional<std::string>("true"));
  EXPECT_EQ(call("toggle_pause"), nlohmann::ordered_json(false));
  EXPECT_FALSE(state_.is_paused->load());
  EXPECT_EQ(*store_.db().get_setting("is_paused"), std::optional<std::string>("false"));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host_.events().empty());
}

// No pause_listener is set in this test, so the command has to cope with an empty one and still
// flip and answer.
TEST_F(SettingsCommands, TogglePauseWithoutListenerWorks) {
  EXPECT_EQ(call("toggle_pause"), nlohmann::ordered_json(true));
}

// Turns a text into the form the registrar compares. The result is dereferenced unchecked, so pass
// only texts that parse.
platform::Hotkey parsed(std::string_view text) { return *parse_hotkey(text); }

// The registrar must end with exactly one combination, which proves the earlier one was let go. It
// is compared in parsed form, where CmdOrCtrl+Alt+K equals Ctrl+Alt+K, while the row and the
// listener keep the text as the user's page sent it.
TEST_F(SettingsCommands, UpdateHotkeyRegistersAndStoresTheNewOne) {
  ASSERT_TRUE(host_.registrar().register_hotkey(parsed("CmdOrCtrl+Shift+V")));
  std::vector<std::optional<std::string>> told;
  state_.hotkey_listener = [&told](std::optional<std::string> hotkey) { told.push_back(std::move(hotkey)); };
  ASSERT_EQ(call("update_hotkey", {{"hotkey", "CmdOrCtrl+Alt+K"}}), kNull);
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"CmdOrCtrl+Alt+K"}));
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Alt+K")}));
  EXPECT_EQ(*store_.db().get_setting("hotkey"), std::optional<std::string>("CmdOrCtrl+Alt+K"));
  EXPECT_TRUE(host_.events().empty());
}

// These texts fail in the parser: nothing at all, modifiers without a key, an unknown key and two
// keys. The command gives one short message for all of them, unlike set_setting, which adds the
// reason.
TEST_F(SettingsCommands, UpdateHotkeyRejectsTextsThatDoNotParse) {
  ASSERT_TRUE(host_.registrar().register_hotkey(parsed("Ctrl+Shift+V")));
  for (const char* text : {"", "Ctrl+Shift", "Ctrl+Shift+NoSuchKey", "Ctrl+A+B"}) {
    auto result = call("update_hotkey", {{"hotkey", text}});
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "Invalid hotkey format");
  }
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Shift+V")}));
  // The starting hotkey was given to the registrar directly, so no row existed before and none may
  // exist now.
  EXPECT_EQ(*store_.db().get_setting("hotkey"), std::nullopt);
}

// These texts do parse, but grabbing them would take ordinary typing or a plain function key from
// every program. They therefore fail a second check, with a message that explains the rule instead
// of "Invalid hotkey format".
TEST_F(SettingsCommands, UpdateHotkeyRefusesBareTypingKeys) {
  ASSERT_TRUE(host_.registrar().register_hotkey(parsed("Ctrl+Shift+V")));
  // The log is kept as well as the registered set, because letting go of the old key and taking it
  // back would leave the same set but a longer log.
  const auto log_before = host_.registrar().log();
  for (const char* text : {"V", "+", "Shift+A", "Space", "F5"}) {
    auto result = call("update_hotkey", {{"hotkey", text}});
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "Invalid hotkey \"" + std::string(text) +
                                  "\": a global hotkey needs Ctrl, Alt or Super with the key (Shift alone is not "
                                  "enough); only F13 to F24, Pause, Scroll Lock, Print Screen, Help and the volume "
                                  "and media keys may be used without them");
  }
  // Nothing was unregistered or grabbed, nothing stored.
  EXPECT_EQ(host_.registrar().log(), log_before);
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Shift+V")}));
  EXPECT_EQ(*store_.db().get_setting("hotkey"), std::nullopt);
  // Keys that type nothing may stand alone.
  EXPECT_EQ(call("update_hotkey", {{"hotkey", "F13"}}), kNull);
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("F13")}));
  EXPECT_EQ(*store_.db().get_setting("hotkey"), std::optional<std::string>("F13"));
}

// Follows update_hotkey when the new combination is refused. It tries the previous text, then the
// default, and reports how far it had to go. For a stored "zzz" with Ctrl+Shift+V also taken, the
// new key is refused, "zzz" does not parse and the default is refused, so nothing is registered
// and the tray is told there is none.
TEST_F(SettingsCommands, RefusedHotkeyRestoresThePreviousOneOrTheDefault) {
  const std::string refused = "Failed to register hotkey: taken by another program";
  struct Case {
    std::optional<std::string> stored;    // the previous hotkey text
    std::vector<std::string> also_taken;  // refused besides Ctrl+Alt+K
    // No key is registered before the command runs, so whatever is found here was put there by the
    // fallback.
    std::vector<platform::Hotkey> registered_after;
    std::string error_tail;            // after the registrar's message
    std::optional<std::string> shown;  // what the tray is told is in force
  };
  // The tail shared by the cases that end on the default. It must read the same in the command's
  // answer and on the error output.
  const std::string default_instead = " could not be restored, so the default CmdOrCtrl+Shift+V is registered instead";
  const Case cases[] = {
      {std::nullopt, {}, {parsed("Ctrl+Shift+V")}, "", "CmdOrCtrl+Shift+V"},  // no row: the default
      {"Alt+Space", {}, {parsed("Alt+Space")}, "", "Alt+Space"},
      // A previous text that cannot be registered (stored by an older
      // version): the default instead of no hotkey at all.
      {"zzz", {}, {parsed("Ctrl+Shift+V")}, "; the previous hotkey \"zzz\"" + default_instead, "CmdOrCtrl+Shift+V"},
      {"V", {}, {parsed("Ctrl+Shift+V")}, "; the previous hotkey \"V\"" + default_instead, "CmdOrCtrl+Shift+V"},
      // The previous one was taken meanwhile.
      {"Alt+Space",
       {"Alt+Space"},
       {parsed("Ctrl+Shift+V")},
       "; the previous hotkey \"Alt+Space\"" + default_instead,
       "CmdOrCtrl+Shift+V"},
      // Nothing can be had: said so.
      {"zzz",
       {"Ctrl+Shift+V"},
       {},
       "; neither the previous hotkey \"zzz\" nor the default CmdOrCtrl+Shift+V could be registered, so no hotkey "
       "is active",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>"));
    // Each case has its own store, state and host, because refusals and registered keys stay in
    // the fake registrar and would leak into the next case. The registry comes after them, so it
    // is destroyed before the objects its commands were given.
    testing::TempStore store;
    AppState state;
    state.db = store.shared();
    state.is_paused = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::optional<std::string>> told;
    state.hotkey_listener = [&told](std::optional<std::string> hotkey) { told.push_back(std::move(hotkey)); };
    platform::fake::FakeHost host;
    CommandRegistry registry(1);
    ASSERT_TRUE(register_core_commands(registry, state, host, system_));
    if (c.stored) {
      // Written past set_setting's checks, as an older version could.
      ASSERT_TRUE(store.db().set_setting("hotkey", *c.stored));
    }
    host.registrar().refuse(parsed("Ctrl+Alt+K"), "taken by another program");
    // The keys refused here decide where the fallback stops: with none the previous text can be
    // restored if it is usable, with Alt+Space the default is reached, and with Ctrl+Shift+V even
    // that fails.
    for (const std::string& taken : c.also_taken) host.registrar().refuse(parsed(taken), "taken");

    // The command runs on the store worker and hands the registrar's work
    // to the main thread, which this test thread plays: it runs the host's
    // queued tasks until the answer is there.
    std::promise<CommandResult> answer;
    auto answered = answer.get_future();
    ::testing::internal::CaptureStderr();
    registry.dispatch("update_hotkey", {{"hotkey", "Ctrl+Alt+K"}}, [&](CommandResult r) { answer.set_value(r); });
    // The deadline turns an answer that never comes into a failed test instead of a hang. Each
    // round waits one millisecond for the answer and then runs what the worker has queued for the
    // main thread; without run_pending the two would wait for each other.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
      host.run_pending();
    }
    // The capture is ended before the first assertion, since an assertion that returns early would
    // leave the error output captured for the tests that follow.
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Checked before get(), which would block for good if the loop ended on its deadline.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    std::optional<CommandResult> result = answered.get();
    // Two layers: the optional must hold an answer, and that answer must be an error.
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), refused + c.error_tail);
    EXPECT_EQ(host.registrar().registered(), c.registered_after);
    // The listener is called once, with the final outcome. The tray never sees the steps in
    // between, and hears of it even if the previous hotkey came back.
    EXPECT_EQ(told, std::vector<std::optional<std::string>>{c.shown});
    // Falling back to the default does not rewrite the row: a stored "zzz" is still "zzz", and a
    // missing row stays missing.
    EXPECT_EQ(*store.db().get_setting("hotkey"), c.stored);
    // An empty tail means the hotkey that was in force is back, which the answer to the page
    // covers. Just the cases where the user ends up with another hotkey, or none, also write a
    // line to the error output.
    if (c.error_tail.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said, "Vemra: hotkey Ctrl+Alt+K refused (taken by another program)" + c.error_tail + "\n");
    }
  }
}

// get_hotkey gives the combination in force, the stored text and the reason they differ. Both may
// be valid answers at once: here the default works while the row still says Shift+A.
TEST_F(SettingsCommands, GetHotkeyTellsTheOneInForceAndWhyTheStoredOneIsNot) {
  // Start-up with a stored text that may not be grabbed: the default is in force.
  ASSERT_TRUE(store_.db().set_setting("hotkey", "Shift+A"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(state_, host_, system_, nullptr));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Shift+V")}));
  auto answer = call("get_hotkey");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["hotkey"], "CmdOrCtrl+Shift+V");
  EXPECT_EQ((*answer)["stored"], "Shift+A");
  ASSERT_TRUE((*answer)["problem"].is_string());
  // Looks for a fragment only, so the test does not depend on what surrounds the reason.
  EXPECT_NE((*answer)["problem"].get<std::string>().find("needs Ctrl, Alt or Super"), std::string::npos)
      << (*answer)["problem"];

  // A combination recorded and registered is the one in force, and stored.
  ASSERT_EQ(call("update_hotkey", {{"hotkey", "CmdOrCtrl+Alt+K"}}), kNull);
  // A successful update brings the two texts together and clears the problem left from start-up.
  EXPECT_EQ(
      call("get_hotkey"),
      (nlohmann::ordered_json{{"hotkey", "CmdOrCtrl+Alt+K"}, {"stored", "CmdOrCtrl+Alt+K"}, {"problem", nullptr}}));
}

// While a combination is recorded the program's own hotkey must be released, or pressing it would
// trigger the popup instead of being recorded. The test checks that each way of ending gives the
// keyboard back and leaves exactly one hotkey, and then the two ways it can go wrong.
TEST_F(SettingsCommands, HotkeyRecordingLetsGoOfTheHotkeyAndTakesTheKeyboardUntilItEnds) {
  auto window = host_.add_window("main");
  ASSERT_TRUE(window->show());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(state_, host_, system_, nullptr));
  std::vector<std::optional<std::string>> told;
  // Set after run_setup, so the list holds just what the recording and the update report.
  state_.hotkey_listener = [&told](std::optional<std::string> hotkey) { told.push_back(std::move(hotkey)); };
  const std::vector<platform::Hotkey> in_force{parsed("Ctrl+Shift+V")};
  ASSERT_EQ(host_.registrar().registered(), in_force);

  // Ended by the page, by the popup hiding, and by a new combination.
  const std::function<void()> endings[] = {
      [&] { EXPECT_EQ(call("end_hotkey_recording"), kNull); },
      [&] { ASSERT_TRUE(window->hide()); },
  };
  // Each round starts visible and recording, ends in its own way and must arrive at the same
  // state. The window is shown again every time because one ending hides it.
  for (const auto& end : endings) {
    ASSERT_TRUE(window->show());
    EXPECT_EQ(call("begin_hotkey_recording"), nlohmann::ordered_json(true));
    EXPECT_TRUE(host_.registrar().registered().empty());
    EXPECT_TRUE(window->capturing_keyboard());
    // Asked again while recording: nothing more.
    EXPECT_EQ(call("begin_hotkey_recording"), nlohmann::ordered_json(true));
    // Two begin calls, one capture: the second answers true without grabbing again. The log is
    // cleared at the end of the round so that the count starts from zero in the next.
    EXPECT_EQ(window->count(platform::fake::WindowOp::capture_keyboard), 1u);
    end();
    EXPECT_FALSE(window->capturing_keyboard());
    EXPECT_EQ(host_.registrar().registered(), in_force);
    // A page may send the end after the popup's hiding has already ended the recording. That must
    // succeed and must not register the hotkey twice.
    EXPECT_EQ(call("end_hotkey_recording"), kNull);  // nothing to end
    EXPECT_EQ(host_.registrar().registered(), in_force);
    window->clear_log();
  }
  ASSERT_TRUE(window->show());
  ASSERT_EQ(call("begin_hotkey_recording"), nlohmann::ordered_json(true));
  ASSERT_EQ(call("update_hotkey", {{"hotkey", "CmdOrCtrl+Alt+K"}}), kNull);
  // update_hotkey ends the recording itself, so the page needs no separate end call for the
  // keyboard to be released.
  EXPECT_FALSE(window->capturing_keyboard());
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Alt+K")}));
  // A late end must not bring back the combination that was let go when recording began:
  // Ctrl+Alt+K stays, not Ctrl+Shift+V.
  EXPECT_EQ(call("end_hotkey_recording"), kNull);
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Alt+K")}));
  // One entry in total. Letting go of the hotkey for a recording and taking it back is not
  // reported, since the hotkey in force is the same before and after.
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"CmdOrCtrl+Alt+K"}));

  // A popup that cannot take the keyboard: the hotkey comes back at once.
  window->fail(platform::fake::WindowOp::capture_keyboard, "grab refused");
  auto refused = call("begin_hotkey_recording");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The popup cannot take the keyboard: grab refused");
  // The hotkey is released before the keyboard is asked for, so a refused capture has to undo that
  // first step, or the user would be left without a hotkey.
  EXPECT_EQ(host_.registrar().registered(), (std::vector<platform::Hotkey>{parsed("Ctrl+Alt+K")}));
  window->succeed(platform::fake::WindowOp::capture_keyboard);

  // Taken by another program meanwhile: said so, and none is in force.
  ASSERT_EQ(call("begin_hotkey_recording"), nlohmann::ordered_json(true));
  // The refusal is set up during the recording, the one time the combination is free for another
  // program to take.
  host_.registrar().refuse(parsed("Ctrl+Alt+K"), "taken by another program");
  auto lost = call("end_hotkey_recording");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "The hotkey could not be registered again: taken by another program");
  EXPECT_TRUE(host_.registrar().registered().empty());
  // Now the loss is reported, so the tray does not go on showing a hotkey that no longer works.
  EXPECT_EQ(told.back(), std::nullopt);
  auto answer = call("get_hotkey");
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["hotkey"].is_null());
  // get_hotkey keeps the reason after the failed call, so a settings page opened later can still
  // explain it.
  EXPECT_EQ((*answer)["problem"], "it could not be registered again: taken by another program");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not be registered again"), std::string::npos) << said;
}

// Unlike set_setting with the key "theme", this command also emits an event, and its message for a
// bad value is shorter.
TEST_F(SettingsCommands, SetThemeStoresAndTellsEveryWindow) {
  for (const char* theme : {"dark", "light", "system"}) {
    host_.clear_events();
    ASSERT_EQ(call("set_theme", {{"theme", theme}}), kNull);
    EXPECT_EQ(*store_.db().get_setting("theme"), std::optional<std::string>(theme));
    // The payload is JSON, so the theme arrives with its quotes: dark is sent as "dark" in six
    // characters.
    EXPECT_EQ(host_.events(),
              (std::vector<platform::fake::EmittedEvent>{{"theme-changed", std::string("\"") + theme + "\""}}));
  }
  host_.clear_events();
  for (const char* theme : {"Dark", "", "blue", "dark "}) {
    auto result = call("set_theme", {{"theme", theme}});
    ASSERT_FALSE(result) << theme;
    EXPECT_EQ(result.error(), "Invalid theme value");
  }
  // "system" was the last theme accepted by the first loop; none of the refused values replaced it
  // or sent an event.
  EXPECT_EQ(*store_.db().get_setting("theme"), std::optional<std::string>("system"));
  EXPECT_TRUE(host_.events().empty());
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // hold it after setenv or unsetenv changes the variable.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Restores newest first, which matters for a name set more than once. If HOME is set to
    // /home/someone and then changed twice more, the list holds the original, then /home/someone,
    // then the next value; going backwards writes the original last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  // One entry per call of set, oldest first. An empty optional means the variable did not exist,
  // so it is removed again and not left as an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The environment is changed between calls and each answer follows it, so the path is worked out
// per call. VEMRA_DATA_DIR is used if set; with it and XDG_DATA_HOME gone, the path is built below
// HOME.
TEST_F(SettingsCommands, AppInfoNamesTheDatabaseAndVersion) {
  ScopedEnv env;
  env.set("VEMRA_DATA_DIR", "/tmp/vemra-info-test");
  auto info = call("get_app_info");
  ASSERT_TRUE(info);
  // The version is the one the build was made from (project() in CMake).
  const std::string version = std::string(R"("version":")") + kAppVersion + "\"";
  // Compares the dumped text, so the order of the members counts as well: dbPath, then version.
  EXPECT_EQ(info->dump(), R"({"dbPath":"/tmp/vemra-info-test/com.vemra.app/vemra.db",)" + version + "}");

  env.set("VEMRA_DATA_DIR", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "/home/someone");
  EXPECT_EQ((*call("get_app_info"))["dbPath"], "/home/someone/.local/share/com.vemra.app/vemra.db");

  // A directory name that is not UTF-8 is shown with replacement characters.
  env.set("HOME", "/home/b\xe9la");
  // The single byte e9 starts a longer UTF-8 sequence that the letter l does not continue, so it
  // becomes U+FFFD, written as the three bytes ef bf bd. JSON text must be valid UTF-8, and the
  // library's dump would throw on the raw byte.
  EXPECT_EQ((*call("get_app_info"))["dbPath"], "/home/b\xef\xbf\xbdla/.local/share/com.vemra.app/vemra.db");

  // No directory at all: an empty path, not an error.
  env.set("HOME", nullptr);
  EXPECT_EQ(call("get_app_info")->dump(), R"({"dbPath":"",)" + version + "}");
}

TEST_F(SettingsCommands, FrontmostAppIsItsIdentifierOrNull) {
  EXPECT_EQ(call("get_frontmost_app"), nlohmann::ordered_json("org.gnome.TextEditor"));
  // Asked from the popup's settings, the popup itself is in front: the
  // answer is the application remembered when the popup was shown, and
  // never this program, under any of the names its windows report.
  state_.previous_app = "org.gnome.Terminal";
  system_.set_running_apps({{"Vemra", "Vemra"}});
  system_.set_frontmost_index(0);
  EXPECT_EQ(call("get_frontmost_app"), nlohmann::ordered_json("org.gnome.Terminal"));
  // Asking does not use up the remembered application, so the page may ask repeatedly while the
  // popup is open.
  EXPECT_EQ(call("get_frontmost_app"), nlohmann::ordered_json("org.gnome.Terminal"));  // still remembered
  for (const char* own : {"Vemra", "vemra", "com.vemra.app"}) {
    SCOPED_TRACE(own);
    // With its own name both in front and remembered there is nothing useful left to answer, so
    // the result is null.
    state_.previous_app = own;
    system_.set_running_apps({{own, "Vemra"}});
    EXPECT_EQ(call("get_frontmost_app"), kNull);
  }
  state_.previous_app.reset();
  system_.set_running_apps({{"org.gnome.TextEditor", "Text Editor"}});
  system_.set_frontmost_index(0);
  EXPECT_EQ(call("get_frontmost_app"), nlohmann::ordered_json("org.gnome.TextEditor"));
  system_.set_frontmost_index(std::nullopt);
  EXPECT_EQ(call("get_frontmost_app"), kNull);
  // An application with a name but no identifier also answers null; the display name is not
  // offered in its place.
  system_.set_running_apps({{std::nullopt, "no identifier"}});
  system_.set_frontmost_index(0);
  EXPECT_EQ(call("get_frontmost_app"), kNull);
}

// Each source of an error gives its kind where the error happens, with the
// text the page shows; the store's lock held by another program is busy.
TEST_F(SettingsCommands, EachErrorSaysItsKindWithThePagesText) {
  const std::int64_t id = add_text("kept", 1000);
  const auto theme = store_.db().get_setting("theme").value();
  host_.registrar().refuse(parsed("Ctrl+Alt+K"), "taken by another program");
  struct Case {
    const char* name;
    bool store_locked;  // another connection holds the store's write lock
    std::function<CoreResult()> run;
    ErrorKind kind;
    std::string text;  // empty: any text that is not empty
  };
  const std::string busy(Database::kStoreBusyMessage);
  const Case cases[] = {
      {"setting while locked", true, [&] { return set_setting(state_, "theme", "light"); }, ErrorKind::busy, busy},
      {"theme while locked", true, [&] { return set_theme(host_, state_, "light"); }, ErrorKind::busy, busy},
      {"pin while locked", true, [&] { return pin_item(host_, state_, id); }, ErrorKind::busy, busy},
      {"add while locked", true, [&] { return add_text_item(host_, state_, "new"); }, ErrorKind::busy, busy},
      {"edit of a missing id", false, [&] { return update_item_text(host_, state_, id + 100, "x"); },
       ErrorKind::not_found, "Item no longer exists"},
      {"oversized text", false, [&] { return add_text_item(host_, state_, std::string(kMaxEditedTextBytes + 1, 'a')); },
       ErrorKind::too_large, ""},
      {"empty text", false, [&] { return add_text_item(host_, state_, ""); }, ErrorKind::invalid_argument, ""},
      {"bad setting value", false, [&] { return set_setting(state_, "max_items", "many"); },
       ErrorKind::invalid_argument, ""},
      {"bad theme", false, [&] { return set_theme(host_, state_, "purple"); }, ErrorKind::invalid_argument,
       "Invalid theme value"},
      {"bad hotkey", false, [&] { return update_hotkey(host_, state_, "zzz"); }, ErrorKind::invalid_argument, ""},
      {"hotkey not to be grabbed", false, [&] { return update_hotkey(host_, state_, "V"); },
       ErrorKind::invalid_argument, ""},
      {"hotkey taken", false, [&] { return update_hotkey(host_, state_, "Ctrl+Alt+K"); }, ErrorKind::unavailable, ""},
  };
  // Shortens the wait for the write lock, so the four locked cases give up after about 50
  // milliseconds each.
  store_.db().set_write_wait(std::chrono::milliseconds(50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An optional, so the lock is taken just for the cases that ask for it. It is released right
    // after the call, before any assertion can leave the test and before the next case runs.
    std::optional<testing::HeldWriteLock> held;
    if (c.store_locked) held.emplace(store_.dir() / "vemra.db");
    const CoreResult result = c.run();
    held.reset();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    if (c.text.empty()) {
      EXPECT_FALSE(result.error().text.empty());
    } else {
      EXPECT_EQ(result.error().text, c.text);
    }
  }
  // Nothing was changed by any of them.
  EXPECT_EQ(store_.db().get_setting("theme").value(), theme);
  // One item means that neither the locked nor the refused additions left a row behind: only
  // "kept" is there, and it is still not pinned.
  EXPECT_EQ(store_.db().count_items().value(), 1);
  EXPECT_EQ(store_.db().get_pin(id).value(), std::nullopt);
}

}  // namespace
}  // namespace vemra
