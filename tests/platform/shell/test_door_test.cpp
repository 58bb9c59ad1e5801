/*
 * Feeds request lines to a TestDoor and checks the JSON answers it writes back. A line is parsed
 * and goes by its fields to the host, the page shell or the hooks; the answer carries the
 * request's id and either a result or an error. Scripts and snapshots that reach the hooks are
 * answered later, when the kept replies are called; the other requests here are answered inside
 * handle_line.
 */
#include "platform/shell/test_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/shell/fake_page_hooks.h"

namespace vemra::platform::shell {
namespace {

using fake::EmittedEvent;
using fake::FakeHost;
using nlohmann::json;

// The backend's half of the door: a "main" window with a page; scripts
// and snapshots are answered when the test says so.
class FakeDoorHooks final : public TestDoorHooks {
 public:
  bool has_view(const std::string& label) override { return label == "main"; }
  void eval(const std::string& label, const std::string& body, Reply reply) override {
    log.push_back("eval " + label + ": " + body);
    // Kept unanswered, so that a test can choose when, in which order and with what a request
    // ends.
    replies.push_back(std::move(reply));
  }
  void snapshot(const std::string& label, const std::string& path, Reply reply) override {
    log.push_back("snapshot " + label + " to " + path);
    replies.push_back(std::move(reply));
  }
  std::vector<std::string> window_labels() override { return {"main", "preview"}; }
  std::expected<std::uint64_t, std::string> native_window_id(const std::string& label) override {
    if (label != "main") return std::unexpected(std::string("no X window"));
    return 0x400007;
  }
  void choose_tray_item(const std::string& item_id) override { log.push_back("tray " + item_id); }
  std::expected<json, std::string> window_surface(const std::string& label) override {
    if (label != "main") return std::unexpected(std::string("no such window"));
    return json{{"layer", true}, {"left", 40}, {"top", 30}};
  }

  std::vector<std::string> log;
  std::vector<Reply> replies;
};

// door_ comes last because it is built from the members above it, and its callback writes to
// hooks_ and answers_, which must outlive it.
class TestDoorTest : public ::testing::Test {
 protected:
  TestDoorTest()
      : page_(
            page_hooks_, [] { return 300u; }, nullptr),
        door_(host_, page_, hooks_, [this](const std::string& line) {
          // Noted in the log the hooks write to, so that a test can compare the order of an answer
          // and a hook's call.
          hooks_.log.push_back("answer");
          answers_.push_back(json::parse(line));
        }) {}

  // The one answer a request line gets at once.
  json answer_to(const std::string& line) {
    answers_.clear();
    door_.handle_line(line);
    EXPECT_EQ(answers_.size(), 1u) << line;
    // EXPECT_EQ does not end the function, so with no answer this returns a null value instead of
    // calling back() on an empty list.
    return answers_.empty() ? json() : answers_.back();
  }

  FakeHost host_;
  FakeHooks page_hooks_;
  PageShell page_;
  FakeDoorHooks hooks_;
  std::vector<json> answers_;
  TestDoor door_;
};

TEST_F(TestDoorTest, EachRequestIsAnsweredWithItsIdAndItsResultOrError) {
  struct Case {
    const char* request;
    json answer;
  };
  // A line that is not a JSON object has no id to give back, so its answer carries null. An id is
  // returned as it came, number or text. "preview" is among the hooks' windows but has no view, so
  // a script for it is refused, while the "xid" and "surface" errors are the hooks' own texts
  // passed on.
  const Case cases[] = {
      {"not json", {{"id", nullptr}, {"error", "malformed request"}}},
      {"[1,2]", {{"id", nullptr}, {"error", "malformed request"}}},
      {"", {{"id", nullptr}, {"error", "malformed request"}}},
      {R"({"id":1,"frobnicate":true})", {{"id", 1}, {"error", "unknown request"}}},
      {R"({"id":2,"eval":"return 1","window":"preview"})", {{"id", 2}, {"error", "no window preview"}}},
      {R"({"id":3,"snapshot":{"window":"nowhere","path":"/tmp/x.png"}})", {{"id", 3}, {"error", "no window nowhere"}}},
      {R"({"id":4,"snapshot":{}})", {{"id", 4}, {"error", "no path for the snapshot"}}},
      {R"({"id":5,"close":"nothing"})", {{"id", 5}, {"error", "no window"}}},
      {R"({"id":6,"windows":true})", {{"id", 6}, {"result", {"main", "preview"}}}},
      {R"({"id":7,"xid":"main"})", {{"id", 7}, {"result", 0x400007}}},
      {R"({"id":8,"xid":"preview"})", {{"id", 8}, {"error", "no X window"}}},
      {R"({"id":9,"surface":"main"})", {{"id", 9}, {"result", {{"layer", true}, {"left", 40}, {"top", 30}}}}},
      {R"({"id":10,"surface":"preview"})", {{"id", 10}, {"error", "no such window"}}},
      {R"({"id":"text ids too","windows":true})", {{"id", "text ids too"}, {"result", {"main", "preview"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(answer_to(c.request), c.answer);
  }
  EXPECT_TRUE(hooks_.replies.empty());
}

TEST_F(TestDoorTest, AFieldOfTheWrongTypeIsAnErrorAnswerNotACrash) {
  // The number 5 stands where a window's label belongs. The test wants the id and some error text
  // without fixing the wording.
  const json answer = answer_to(R"({"id":9,"eval":"return 1","window":5})");
  EXPECT_EQ(answer["id"], 9);
  ASSERT_TRUE(answer.contains("error"));
  EXPECT_FALSE(answer["error"].get<std::string>().empty());
}

TEST_F(TestDoorTest, ScriptsAndSnapshotsAreAnsweredWhenThePageAnswers) {
  door_.handle_line(R"({"id":1,"eval":"return document.title"})");
  door_.handle_line(R"({"id":2,"snapshot":{"path":"/tmp/shot.png"}})");
  EXPECT_TRUE(answers_.empty());
  ASSERT_EQ(hooks_.replies.size(), 2u);
  // Answered in reverse order: each reply keeps its own request's id, so 2 comes before 1 and the
  // results are not mixed up. Neither request names a window; the log shows that both went to
  // "main".
  hooks_.replies[1](json{{"width", 720}, {"height", 560}});
  hooks_.replies[0](std::unexpected(std::string("ReferenceError: x")));
  const std::vector<json> expected{{{"id", 2}, {"result", {{"width", 720}, {"height", 560}}}},
                                   {{"id", 1}, {"error", "ReferenceError: x"}}};
  EXPECT_EQ(answers_, expected);
  EXPECT_EQ(hooks_.log[0], "eval main: return document.title");
  EXPECT_EQ(hooks_.log[1], "snapshot main to /tmp/shot.png");
}

TEST_F(TestDoorTest, WindowsEventsTrayAndReleaseGoWhereTheProgramWouldSendThem) {
  EXPECT_EQ(answer_to(R"({"id":1,"open":{"url":"https://example.com/"}})"), (json{{"id", 1}, {"result", nullptr}}));
  ASSERT_EQ(host_.created_windows().size(), 1u);
  const WindowSpec opened = host_.created_windows()[0];
  // The request gave just an address, so the label, title and size are defaults. The close further
  // down relies on this label.
  EXPECT_EQ(opened.label, "preview");
  EXPECT_EQ(opened.title, "Preview");
  EXPECT_EQ(opened.logical_width, 800);
  EXPECT_EQ(opened.logical_height, 600);
  EXPECT_EQ(answer_to(R"({"id":2,"close":"preview"})"), (json{{"id", 2}, {"result", nullptr}}));

  EXPECT_EQ(answer_to(R"({"id":3,"emit":{"name":"open-settings","payload":{"tab":1}}})"),
            (json{{"id", 3}, {"result", nullptr}}));
  EXPECT_EQ(answer_to(R"({"id":4,"emit":{"name":"clipboard-changed"}})"), (json{{"id", 4}, {"result", nullptr}}));
  // The host gets payloads as JSON text: the object is written out compactly, and a payload left
  // out becomes "null".
  const std::vector<EmittedEvent> events{{"open-settings", R"({"tab":1})"}, {"clipboard-changed", "null"}};
  EXPECT_EQ(host_.events(), events);

  // Answered before the item is chosen: "quit" ends the program.
  hooks_.log.clear();
  EXPECT_EQ(answer_to(R"({"id":5,"tray":"quit"})"), (json{{"id", 5}, {"result", nullptr}}));
  EXPECT_EQ(hooks_.log, (std::vector<std::string>{"answer", "tray quit"}));

  // The hidden page is asked for its view state now, not after its delay.
  page_.page_hidden(true);
  EXPECT_EQ(answer_to(R"({"id":6,"releasePage":true})"), (json{{"id", 6}, {"result", nullptr}}));
  EXPECT_EQ(page_hooks_.questions.size(), 1u);
}

}  // namespace
}  // namespace vemra::platform::shell
