/*
 * Drives a PageShell with a recording page backend and a scriptable registry, so that timers and
 * the main loop move when a test says so. A call enters through receive_call, goes to the registry
 * with a responder, and ends as an entry in the hooks' answers; work handed over from another
 * thread waits for run_tasks. Hiding the page arms a timer, its firing puts a question to the
 * page, and the answer decides between ending the page process and trying again. Showing a
 * released page loads it and hands the kept state back. Events, scheme requests and the content
 * policy are checked as well.
 */
#include "platform/shell/page_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/fake_page_hooks.h"
#include "platform/shell/page_protocol.h"

namespace vemra::platform::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::seconds;

constexpr const char* kPage = "vemra://localhost/index.html";

// A registry whose calls the test answers as it likes.
class FakeRegistry final : public CommandSink {
 public:
  std::expected<void, std::string> add_all(std::span<const CommandEntry>) override { return {}; }
  // The call is recorded before the handler runs, so it counts even when the handler throws. With
  // no handler set the result is not_handled, which the shell turns into its "not found" errors.
  Dispatch dispatch(std::string_view name, const json& args, Responder respond) override {
    calls.emplace_back(std::string(name), args);
    if (!handle) return Dispatch::not_handled;
    return handle(std::string(name), args, std::move(respond));
  }

  std::function<Dispatch(const std::string&, const json&, Responder)> handle;
  std::vector<std::pair<std::string, json>> calls;
};

// An echo of the arguments, answered at once.
Dispatch echo(const std::string&, const json& args, Responder respond) {
  respond(ordered_json(args));
  return Dispatch::handled;
}

const unsigned char kIndex[] = "<!doctype html>";

std::optional<PageFile> page_files(std::string_view path) {
  if (path == "/" || path == "/index.html") return PageFile{"text/html", std::span<const unsigned char>(kIndex)};
  return std::nullopt;
}

// The order of the members matters: the shell uses the hooks and the registry and reads delay_
// through a lambda, so it is declared after them and destroyed before them.
class PageShellTest : public ::testing::Test {
 protected:
  PageShellTest()
      : shell_(
            hooks_, [this] { return delay_; }, page_files) {
    shell_.set_registry(registry_);
  }

  // Sends a call; its answer once the main loop has run.
  std::optional<CallAnswer> call(std::string_view message, std::string_view url = kPage) {
    const CallId id = next_id_++;
    shell_.receive_call(id, message, url);
    hooks_.run_tasks();
    std::optional<CallAnswer> found;
    // The search goes on after a match, because a second answer to the same id is a failure too.
    for (const auto& [answered, answer] : hooks_.answers) {
      if (answered != id) continue;
      EXPECT_FALSE(found) << "call " << id << " was answered twice";
      found = answer;
    }
    return found;
  }

  // Hides the popup with its page and lets the release delay pass with the
  // page answering `state`.
  void release_with(std::string state) {
    // Each step needs the one before: hiding arms the timer, firing it sends the question, and
    // answer_question fails unless exactly one question is open. With delay_ at 0 no timer would
    // be armed.
    shell_.page_hidden(true);
    hooks_.fire_timer();
    hooks_.answer_question(std::move(state));
  }

  FakeHooks hooks_;
  FakeRegistry registry_;
  unsigned delay_ = 300;
  PageShell shell_;
  CallId next_id_ = 1;
};

// ---------------------------------------------------------------------------
// The envelope

TEST_F(PageShellTest, AWellFormedCallReachesTheRegistryWithItsNameAndArguments) {
  registry_.handle = echo;
  struct Case {
    const char* message;
    const char* name;
    json args;
  };
  // Commands and operations take the same way to the registry, which sees the name alone.
  // Arguments left out or null arrive as an empty object.
  const Case cases[] = {
      {R"({"cmd":"history.search","args":{"query":"a","limit":5}})", "history.search", {{"query", "a"}, {"limit", 5}}},
      {R"({"op":"window.hide"})", "window.hide", json::object()},
      {R"({"cmd":"settings.get","args":null})", "settings.get", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    registry_.calls.clear();
    auto answer = call(c.message);
    ASSERT_EQ(registry_.calls.size(), 1u);
    EXPECT_EQ(registry_.calls[0].first, c.name);
    EXPECT_EQ(registry_.calls[0].second, c.args);
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(json::parse(**answer), c.args);
  }
}

TEST_F(PageShellTest, AMessageThatIsNotACallIsRefusedWithWhatIsWrongAndReachesNothing) {
  registry_.handle = echo;
  struct Case {
    std::string message;
    std::string url;
    const char* error;
  };
  // To pass, a message must be JSON in valid UTF-8, an object, and carry a text under "cmd" or
  // "op"; arguments, when given, must be an object. The byte 0xff cannot occur in UTF-8, so the
  // message with it fails as malformed. The last two messages are well formed and fail by their
  // sender's address alone.
  const Case cases[] = {
      {"", kPage, "Malformed message"},
      {"{\"cmd\":", kPage, "Malformed message"},
      {"[\"cmd\",\"x\"]", kPage, "Malformed message"},
      {"\"history.search\"", kPage, "Malformed message"},
      {R"({"args":{}})", kPage, "Malformed message"},
      {R"({"cmd":42})", kPage, "Malformed message"},
      {R"({"op":null})", kPage, "Malformed message"},
      {R"({"cmd":"x","args":[1,2]})", kPage, "Arguments must be an object"},
      {R"({"cmd":"x","args":"a"})", kPage, "Arguments must be an object"},
      {std::string(R"({"cmd":"x)") + '\xff' + "\"}", kPage, "Malformed message"},
      // Only the program's own page may call.
      {R"({"cmd":"x"})", "https://example.com/", "Not allowed"},
      {R"({"cmd":"x"})", "", "Not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " from " + c.url);
    auto answer = call(c.message, c.url);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.error);
  }
  EXPECT_TRUE(registry_.calls.empty());
}

TEST_F(PageShellTest, UnknownNamesAreRefusedAsCommandsOrOperations) {
  // No handler is set, so the registry reports not_handled for both; the field that carried the
  // name decides the wording.
  auto command = call(R"({"cmd":"no.such"})");
  auto operation = call(R"({"op":"no.such"})");
  ASSERT_TRUE(command && operation);
  EXPECT_EQ(command->error(), "Command no.such not found");
  EXPECT_EQ(operation->error(), "Operation no.such not found");
}

TEST(PageShellWithoutRegistry, RefusesEveryCall) {
  FakeHooks hooks;
  PageShell shell(hooks, nullptr, nullptr);
  // The address is the page's own, so the refusal comes from the registry that was never set. It
  // is delivered inside receive_call, without a turn of the main loop.
  shell.receive_call(1, R"({"cmd":"history.search"})", kPage);
  ASSERT_EQ(hooks.answers.size(), 1u);
  EXPECT_EQ(hooks.answers[0].second.error(), "Not allowed");
}

// ---------------------------------------------------------------------------
// Every call is answered exactly once

TEST_F(PageShellTest, EachCallIsAnsweredOnceHoweverTheRegistryAnswers) {
  struct Case {
    const char* what;
    std::function<Dispatch(const std::string&, const json&, Responder)> handle;
    CallAnswer expected;
  };
  // The first outcome of a call stands and later ones are dropped. A responder destroyed unused
  // counts as an outcome too, an error naming the command, and so does an exception, whose text
  // follows "Internal error: "; otherwise the call would stay open for good.
  const Case cases[] = {
      {"twice",
       [](const std::string&, const json&, Responder respond) {
         respond(ordered_json("first"));
         respond(ordered_json("second"));
         return Dispatch::handled;
       },
       CallAnswer("\"first\"")},
      {"never (the responder dropped)", [](const std::string&, const json&, Responder) { return Dispatch::handled; },
       std::unexpected(std::string("Command slow.thing did not answer"))},
      {"with an error",
       [](const std::string&, const json&, Responder respond) {
         respond(std::unexpected(std::string("The store is locked")));
         return Dispatch::handled;
       },
       std::unexpected(std::string("The store is locked"))},
      {"by throwing",
       [](const std::string&, const json&, Responder) -> Dispatch { throw std::runtime_error("broken"); },
       std::unexpected(std::string("Internal error: broken"))},
      {"from another thread, twice",
       [](const std::string&, const json&, Responder respond) {
         std::thread([respond] {
           respond(ordered_json{{"n", 1}});
           respond(ordered_json{{"n", 2}});
         }).join();
         return Dispatch::handled;
       },
       CallAnswer(R"({"n":1})")},
      {"with text that is not UTF-8",
       [](const std::string&, const json&, Responder respond) {
         // The invalid byte is replaced by U+FFFD, the bytes EF BF BD, so the answer stays valid
         // JSON; the library's strict dump would throw instead.
         respond(ordered_json(std::string("a\xff")));
         return Dispatch::handled;
       },
       CallAnswer("\"a\xEF\xBF\xBD\"")},
      {"with an error text that is not UTF-8 (a path or a stored text quoted)",
       [](const std::string&, const json&, Responder respond) {
         // Error texts get the same treatment: 0xe9 starts a three-byte UTF-8 sequence that ".png"
         // does not continue, so that one byte becomes U+FFFD and the rest is kept.
         respond(std::unexpected(std::string("Cannot read /tmp/caf\xe9.png")));
         return Dispatch::handled;
       },
       std::unexpected(std::string("Cannot read /tmp/caf\xEF\xBF\xBD.png"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    registry_.handle = c.handle;
    auto answer = call(R"({"cmd":"slow.thing"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST_F(PageShellTest, AnAnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
  Responder kept;
  registry_.handle = [&](const std::string&, const json&, Responder respond) {
    kept = std::move(respond);
    return Dispatch::handled;
  };
  shell_.receive_call(7, R"({"cmd":"history.search"})", kPage);
  // The answer comes from a second thread, so it must be queued and not delivered there. The join
  // makes the empty list below a check of that rule and not of timing.
  std::thread([&] { kept(ordered_json(1)); }).join();
  EXPECT_TRUE(hooks_.answers.empty());
  hooks_.run_tasks();
  ASSERT_EQ(hooks_.answers.size(), 1u);
  EXPECT_EQ(hooks_.answers[0], std::make_pair(CallId{7}, CallAnswer("1")));
}

TEST_F(PageShellTest, CallsOpenWhenThePageLoadsAgainAreEndedThenAndTheirLateAnswersDropped) {
  std::vector<Responder> kept;
  registry_.handle = [&](const std::string&, const json&, Responder respond) {
    kept.push_back(std::move(respond));
    return Dispatch::handled;
  };
  shell_.receive_call(1, R"({"cmd":"history.search"})", kPage);
  shell_.receive_call(2, R"({"cmd":"history.search"})", kPage);
  // Both calls are still open; page_loading ends them at once, without a turn of the main loop.
  shell_.page_loading();
  ASSERT_EQ(hooks_.answers.size(), 2u);
  for (const auto& [id, answer] : hooks_.answers) EXPECT_EQ(answer.error(), "The page was loaded again");

  // The new page's call is answered as usual; the old ones stay ended,
  // whether answered late or never.
  shell_.receive_call(3, R"({"cmd":"history.search"})", kPage);
  // The list now holds the responders of calls 1, 2 and 3 in that order. Call 1 is answered late
  // here, and the erase below drops the responder of call 2 unanswered, which must not bring its
  // "did not answer" error, since the call has ended.
  kept[0](ordered_json("late"));
  kept.erase(kept.begin(), kept.begin() + 2);
  hooks_.run_tasks();
  ASSERT_EQ(hooks_.answers.size(), 2u);
  // After the erase this is the responder of call 3. Used on the main thread, it delivers at once,
  // so no run_tasks follows.
  kept[0](ordered_json("fresh"));
  ASSERT_EQ(hooks_.answers.size(), 3u);
  EXPECT_EQ(hooks_.answers[2], std::make_pair(CallId{3}, CallAnswer("\"fresh\"")));
}

TEST_F(PageShellTest, AnAnswerInFlightWhenTheShellGoesIsDropped) {
  Responder kept;
  auto hooks = std::make_unique<FakeHooks>();
  auto shell = std::make_unique<PageShell>(*hooks, nullptr, nullptr);
  FakeRegistry registry;
  registry.handle = [&](const std::string&, const json&, Responder respond) {
    kept = std::move(respond);
    return Dispatch::handled;
  };
  shell->set_registry(registry);
  shell->receive_call(1, R"({"cmd":"x"})", kPage);
  shell.reset();
  // The responder outlives the shell. Neither using it nor dropping its last copy may reach the
  // destroyed shell, and a task it may have queued must do nothing when the hooks run it.
  kept(ordered_json(1));
  kept = nullptr;
  hooks->run_tasks();
  EXPECT_TRUE(hooks->answers.empty());
}

// ---------------------------------------------------------------------------
// Events

TEST_F(PageShellTest, EventsReachTheListeningPageOnTheMainThreadAsValidJson) {
  ASSERT_TRUE(shell_.emit("clipboard-changed", R"({ "id" : 4 })"));
  // The event sent from the main thread is queued just like this one, so the page hears nothing
  // until the loop runs. They then arrive in the order of sending, with the payload written anew:
  // `{ "id" : 4 }` becomes `{"id":4}`.
  std::thread([&] { ASSERT_TRUE(shell_.emit("theme-changed", "\"dark\"")); }).join();
  EXPECT_TRUE(hooks_.events.empty());
  hooks_.run_tasks();
  const std::vector<std::pair<std::string, std::string>> expected{{"clipboard-changed", R"({"id":4})"},
                                                                  {"theme-changed", "\"dark\""}};
  EXPECT_EQ(hooks_.events, expected);
}

TEST_F(PageShellTest, ABadEventIsRefusedAndSendsNothing) {
  struct Case {
    std::string name;
    std::string payload;
    const char* error;
  };
  // The length 3 keeps the zero byte in the name; without it the text would end after "a". An
  // empty payload is not JSON, so it is refused like a cut one.
  const Case cases[] = {
      {std::string("a\0b", 3), "1", "Invalid event name"},
      {"bad\xff", "1", "Invalid event name"},
      {"clipboard-changed", "{", "Invalid event payload"},
      {"clipboard-changed", "", "Invalid event payload"},
  };
  for (const auto& c : cases) {
    auto sent = shell_.emit(c.name, c.payload);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
  }
  hooks_.run_tasks();
  EXPECT_TRUE(hooks_.events.empty());
}

TEST_F(PageShellTest, EventsWhileThePageLoadsAgainAreHeldAndFollowItsViewStateInOrder) {
  release_with(R"({"query":"abc"})");
  ASSERT_TRUE(shell_.released());
  // Released: the page hears nothing, and reads what it needs later.
  shell_.deliver_event("clipboard-changed", "1");
  shell_.page_showing();
  EXPECT_EQ(hooks_.loads, 1);
  EXPECT_TRUE(shell_.loading_again());
  // With N for kHeldEvents, the loop sends N + 3 events and open-settings makes N + 4. The latest
  // N are held, so the oldest four, numbered 0 to 3, fall out and "4" is at the front.
  for (int i = 0; i < static_cast<int>(PageShell::kHeldEvents) + 3; ++i) {
    shell_.deliver_event("clipboard-changed", std::to_string(i));
  }
  shell_.deliver_event("open-settings", "null");
  EXPECT_TRUE(hooks_.events.empty());

  // The page asks through the shell's operation.
  const CommandEntry take = shell_.take_view_state_entry();
  EXPECT_EQ(take.name, "page.takeViewState");
  // Taking the state also queues the held events as a task, so the page has its state before it
  // hears them.
  auto state = take.handler(CommandArgs{});
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, ordered_json({{"query", "abc"}}));
  EXPECT_TRUE(hooks_.events.empty()) << "the held events come after the view state's answer";
  hooks_.run_tasks();
  // The latest ones, in the order they came.
  ASSERT_EQ(hooks_.events.size(), PageShell::kHeldEvents);
  EXPECT_EQ(hooks_.events.front(), std::make_pair(std::string("clipboard-changed"), std::string("4")));
  EXPECT_EQ(hooks_.events.back(), std::make_pair(std::string("open-settings"), std::string("null")));

  // Once: the next asking gets nothing, and events go straight in.
  EXPECT_EQ(*shell_.take_view_state(), ordered_json(nullptr));
  shell_.deliver_event("theme-changed", "\"light\"");
  EXPECT_EQ(hooks_.events.back(), std::make_pair(std::string("theme-changed"), std::string("\"light\"")));
}

// ---------------------------------------------------------------------------
// The release of a hidden page

TEST_F(PageShellTest, AHiddenPageIsReleasedAfterTheDelayUnlessItMustStay) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    bool released;
    std::optional<std::string> background;
    ordered_json state;  // what the page takes back
  };
  // An object or null releases the page, unless the object says keep. The background is read out
  // of the state and also stays in it, so the first case expects "#101014" in both places. An
  // answer that cannot be used, or none, leaves the page alive, since ending the process would
  // lose what it holds.
  const Case cases[] = {
      {"a view state", R"({"query":"a","background":"#101014"})", true, "#101014",
       ordered_json{{"query", "a"}, {"background", "#101014"}}},
      {"no state to keep", "null", true, std::nullopt, nullptr},
      {"must stay", R"({"keep":true})", false, std::nullopt, nullptr},
      {"not JSON", "{", false, std::nullopt, nullptr},
      {"neither object nor null", "[1]", false, std::nullopt, nullptr},
      {"no answer", std::nullopt, false, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHooks hooks;
    PageShell shell(
        hooks, [] { return 300u; }, nullptr);
    shell.page_hidden(true);
    // Hiding asks nothing yet: the page is questioned when the delay has passed, so the state it
    // gives is that of the release and not of the hiding.
    EXPECT_EQ(hooks.armed(), seconds(300));
    EXPECT_TRUE(hooks.questions.empty());
    hooks.fire_timer();
    hooks.answer_question(c.answer);
    EXPECT_EQ(shell.released(), c.released);
    if (c.released) {
      ASSERT_EQ(hooks.ended.size(), 1u);
      EXPECT_EQ(hooks.ended[0], c.background);
      EXPECT_FALSE(hooks.armed());
      shell.page_showing();
      EXPECT_EQ(hooks.loads, 1);
      EXPECT_EQ(*shell.take_view_state(), c.state);
    } else {
      // Asked again a minute later.
      EXPECT_TRUE(hooks.ended.empty());
      EXPECT_EQ(hooks.armed(), seconds(PageShell::kRetrySeconds));
    }
  }
}

TEST_F(PageShellTest, ThePageStaysWhenNoReleaseIsDue) {
  struct Case {
    const char* what;
    unsigned delay;
    bool shows_page;
  };
  // A delay of 0 means no release at all, not one at once. A popup hidden without the page arms
  // nothing either, even with 300 seconds set.
  const Case cases[] = {
      {"no delay set", 0, true},
      {"the popup shows nothing of the program's", 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHooks hooks;
    const unsigned delay = c.delay;
    PageShell shell(
        hooks, [delay] { return delay; }, nullptr);
    shell.page_hidden(c.shows_page);
    EXPECT_FALSE(hooks.armed());
    EXPECT_TRUE(hooks.questions.empty());
    EXPECT_FALSE(shell.released());
  }
  // Without a delay function at all.
  FakeHooks hooks;
  // A missing delay function has the same effect as a delay of 0.
  PageShell shell(hooks, nullptr, nullptr);
  shell.page_hidden(true);
  EXPECT_FALSE(hooks.armed());
}

TEST_F(PageShellTest, ShowingThePopupCancelsTheReleaseAndDropsAnAnswerOfTheHidingBefore) {
  shell_.page_hidden(true);
  ASSERT_EQ(hooks_.armed(), seconds(300));
  shell_.page_showing();
  EXPECT_FALSE(hooks_.armed());

  // The question went out, then the popup was shown and hidden again
  // before the page answered: that answer is of no use.
  shell_.page_hidden(true);
  // The timer of this hiding is spent and its question open. Showing, then hiding again, arms a
  // new timer, so the late "null", which would otherwise release the page, belongs to a hiding
  // that is over.
  hooks_.fire_timer();
  shell_.page_showing();
  shell_.page_hidden(true);
  hooks_.answer_question("null");
  EXPECT_FALSE(shell_.released());
  EXPECT_TRUE(hooks_.ended.empty());
  // Still the full delay and not kRetrySeconds: the dropped answer neither cancels the new timer
  // nor counts as a failed attempt.
  EXPECT_EQ(hooks_.armed(), seconds(300));
  EXPECT_EQ(hooks_.loads, 0);
}

TEST_F(PageShellTest, ReleaseNowAsksAtOnceAndTheDelayIsReadAtEachHiding) {
  shell_.page_hidden(true);
  shell_.release_now();
  EXPECT_FALSE(hooks_.armed());
  hooks_.answer_question("null");
  EXPECT_TRUE(shell_.released());

  // A released page is not released again; showing loads it.
  shell_.page_hidden(true);
  EXPECT_FALSE(hooks_.armed());
  shell_.page_showing();
  EXPECT_EQ(hooks_.loads, 1);
  // Changed after the shell was built, yet the next hiding arms 60 seconds, because the delay
  // function is called again and its earlier result is not kept.
  delay_ = 60;
  shell_.page_hidden(true);
  EXPECT_EQ(hooks_.armed(), seconds(60));
}

// ---------------------------------------------------------------------------
// The page's scheme

TEST_F(PageShellTest, ItemAndLinkImagePathsReachTheHandlerAndEverythingElseNotThereIsNotFound) {
  std::vector<std::string> asked;
  shell_.set_item_handler([&](std::string path, PageResourceReply reply) {
    asked.push_back(path);
    reply(PageResource{"image/png", {1, 2, 3}});
  });
  struct Case {
    const char* uri;
    const char* path;
    bool from_page;
    bool found;
    bool asks_items;
  };
  // An item's path needs a positive decimal id without sign or leading zero, then "thumbnail" or
  // "image". The id 99999999999999999999 is above the largest 64-bit number, 18446744073709551615,
  // so it is refused and not wrapped to another item. A link image's token may hold letters,
  // digits, "_" and "-"; a dot, a slash or a percent sign makes it not found. The host and
  // from_page count too, so a good path alone is not enough.
  const Case cases[] = {
      {"vemra://localhost/items/7/thumbnail", "/items/7/thumbnail", true, true, true},
      {"vemra://localhost/items/12/image", "/items/12/image", true, true, true},
      {"vemra://localhost/index.html", "/index.html", true, true, false},
      {"vemra://localhost/", "/", true, true, false},
      {"vemra://localhost/items/0/image", "/items/0/image", true, false, false},
      {"vemra://localhost/items/07/image", "/items/07/image", true, false, false},
      {"vemra://localhost/items/-1/image", "/items/-1/image", true, false, false},
      {"vemra://localhost/items/abc/image", "/items/abc/image", true, false, false},
      {"vemra://localhost/items/99999999999999999999/image", "/items/99999999999999999999/image", true, false, false},
      {"vemra://localhost/items//image", "/items//image", true, false, false},
      {"vemra://localhost/items/7", "/items/7", true, false, false},
      {"vemra://localhost/items/7/other", "/items/7/other", true, false, false},
      {"vemra://localhost/no/such.js", "/no/such.js", true, false, false},
      // The link previews' images, by token; nothing else under the prefix.
      {"vemra://localhost/link-images/3f9a0c_Zz-1", "/link-images/3f9a0c_Zz-1", true, true, true},
      {"vemra://localhost/link-images/", "/link-images/", true, false, false},
      {"vemra://localhost/link-images/a/b", "/link-images/a/b", true, false, false},
      {"vemra://localhost/link-images/a.png", "/link-images/a.png", true, false, false},
      {"vemra://localhost/link-images/..%2Fitems", "/link-images/..%2Fitems", true, false, false},
      {"vemra://localhost/link-images/https://evil.example/x.png", "/link-images/https://evil.example/x.png", true,
       false, false},
      {"vemra://localhost/link-images", "/link-images", true, false, false},
      {"vemra://localhost/link-images/3f9a0c", "/link-images/3f9a0c", false, false, false},
      // Only the program's page, in the popup, is served.
      {"vemra://localhost/items/7/image", "/items/7/image", false, false, false},
      {"vemra://localhost/index.html", "/index.html", false, false, false},
      {"vemra://elsewhere/index.html", "/index.html", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + std::string(c.from_page ? "" : " (not from the page)"));
    asked.clear();
    std::vector<SchemeAnswer> replies;
    shell_.serve(c.uri, c.path, c.from_page, [&](SchemeAnswer answer) { replies.push_back(std::move(answer)); });
    hooks_.run_tasks();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].found, c.found);
    // For a refused path the list must be empty: a negative answer is not enough if the handler
    // was asked first.
    EXPECT_EQ(asked, c.asks_items ? std::vector<std::string>{c.path} : std::vector<std::string>{});
    if (c.found && c.asks_items) {
      EXPECT_EQ(replies[0].mime, "image/png");
      EXPECT_EQ(replies[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    } else if (c.found) {
      EXPECT_EQ(replies[0].mime, "text/html");
      // The same address as kIndex: a file of the program is handed on as a view of the embedded
      // bytes, while an item's bytes come in a vector.
      EXPECT_EQ(replies[0].file.data(), kIndex);
    }
  }
}

TEST_F(PageShellTest, AnImageRequestIsAnsweredOnceOnTheMainThreadHoweverTheHandlerReplies) {
  struct Case {
    const char* what;
    PageResourceHandler handler;
    bool found;
  };
  // The first reply stands, as with calls. A reply dropped unused and an exception both end as not
  // found, so the request is not left open.
  const Case cases[] = {
      {"not found", [](std::string, PageResourceReply reply) { reply(std::nullopt); }, false},
      {"never (the reply dropped)", [](std::string, PageResourceReply) {}, false},
      {"twice",
       [](std::string, PageResourceReply reply) {
         reply(PageResource{"image/png", {9}});
         reply(std::nullopt);
       },
       true},
      {"from another thread",
       [](std::string, PageResourceReply reply) {
         std::thread([reply] { reply(PageResource{"image/png", {9}}); }).join();
       },
       true},
      {"by throwing", [](std::string, PageResourceReply) { throw std::runtime_error("broken"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.set_item_handler(c.handler);
    std::vector<SchemeAnswer> replies;
    shell_.serve("vemra://localhost/items/3/image", "/items/3/image", true,
                 [&](SchemeAnswer answer) { replies.push_back(std::move(answer)); });
    EXPECT_TRUE(replies.empty()) << "answered from the main loop, not inside the request";
    hooks_.run_tasks();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].found, c.found);
  }
}

}  // namespace
}  // namespace vemra::platform::shell

namespace vemra::platform::shell {
namespace {

// The directives of the policy the page is served with, by name.
std::map<std::string, std::string> policy_directives() {
  std::map<std::string, std::string> directives;
  std::string_view policy = kContentSecurityPolicy;
  // Cuts the policy at each semicolon and splits a piece at its first space: "img-src 'self'
  // data:" gives the name img-src and the sources "'self' data:".
  while (!policy.empty()) {
    std::size_t end = policy.find(';');
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(0, end);
    // The last directive may have no semicolon; end is then the size, and end + 1 would go past
    // the view, which remove_prefix does not allow. The minimum empties the view, which ends the
    // loop.
    policy.remove_prefix(std::min(policy.size(), end + 1));
    while (directive.starts_with(' ')) directive.remove_prefix(1);
    while (directive.ends_with(' ')) directive.remove_suffix(1);
    if (directive.empty()) continue;
    const std::size_t space = directive.find(' ');
    directives[std::string(directive.substr(0, space))] =
        space == std::string_view::npos ? std::string() : std::string(directive.substr(space + 1));
  }
  return directives;
}

TEST(PagePolicy, ImagesComeFromTheProgramAndDataOnlyAndNothingRemoteAtAll) {
  const auto directives = policy_directives();
  // A link preview's image is the core's "/link-images/<token>", never the
  // link's own address: no https image may load, loopback or not.
  ASSERT_TRUE(directives.contains("img-src"));
  EXPECT_EQ(directives.at("img-src"), "'self' data:");
  EXPECT_EQ(directives.at("default-src"), "'self'");
  // Without its own entry connect-src would fall back to default-src; 'none' stops fetch,
  // XMLHttpRequest and WebSocket altogether.
  EXPECT_EQ(directives.at("connect-src"), "'none'");
  // Goes through all directives, so one added later with such an address or a wildcard fails here
  // under its name. "http:" is looked for on its own, since "https:" does not contain it.
  for (const auto& [name, sources] : directives) {
    EXPECT_EQ(sources.find("https:"), std::string::npos) << name;
    EXPECT_EQ(sources.find("http:"), std::string::npos) << name;
    EXPECT_EQ(sources.find('*'), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vemra::platform::shell
