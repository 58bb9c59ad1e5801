// The `vemra` command's pure parts: the argument table, ages, and lines cut
// to a terminal's width with wide and multi-byte characters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/cli_args.h"
#include "app/cli/cli_format.h"
#include "base/utf8.h"

namespace vemra::cli {
namespace {

std::expected<CliCommand, std::string> parse(std::vector<std::string_view> args) { return parse_cli(args); }

CliCommand made(Verb verb, auto&& set) {
  CliCommand command;
  command.verb = verb;
  set(command);
  return command;
}

int columns_of(std::string_view text) {
  int used = 0;
  for (char32_t c : decode_utf8(text)) used += char_columns(c);
  return used;
}

TEST(CliArgs, AcceptedCommandLines) {
  auto none = [](CliCommand&) {};
  struct Case {
    std::vector<std::string_view> args;
    CliCommand expected;
  };
  const std::vector<Case> cases = {
      {{"--help"}, made(Verb::help, none)},
      {{"-h"}, made(Verb::help, none)},
      {{"help"}, made(Verb::help, none)},
      {{"--version"}, made(Verb::version, none)},
      {{"-V"}, made(Verb::version, none)},
      {{"toggle"}, made(Verb::toggle, none)},
      {{"show"}, made(Verb::show, none)},
      {{"hide"}, made(Verb::hide, none)},
      {{"pause"}, made(Verb::pause, none)},
      {{"resume"}, made(Verb::resume, none)},
      {{"status", "--json"}, made(Verb::status, [](CliCommand& c) { c.json = true; })},
      {{"list"}, made(Verb::list, none)},
      {{"list", "-n", "5", "--json"}, made(Verb::list, [](CliCommand& c) { c.limit = 5, c.json = true; })},
      {{"list", "-n7"}, made(Verb::list, [](CliCommand& c) { c.limit = 7; })},
      {{"list", "--limit=0"}, made(Verb::list, [](CliCommand& c) { c.limit = 0; })},
      {{"search", "two", "words", "-n", "3"},
       made(Verb::search,
            [](CliCommand& c) {
              c.words = {"two", "words"}, c.limit = 3;
            })},
      {{"search", "--", "-x"}, made(Verb::search, [](CliCommand& c) { c.words = {"-x"}; })},
      {{"get", "12"}, made(Verb::get, [](CliCommand& c) { c.id = 12; })},
      {{"copy", "3"}, made(Verb::copy, [](CliCommand& c) { c.id = 3; })},
      {{"delete", "9"}, made(Verb::remove, [](CliCommand& c) { c.id = 9; })},
      {{"add"}, made(Verb::add, none)},
      {{"add", "hello", "world"},
       made(Verb::add,
            [](CliCommand& c) {
              c.words = {"hello", "world"};
            })},
      {{"add", "--", "-not-an-option"}, made(Verb::add, [](CliCommand& c) { c.words = {"-not-an-option"}; })},
      {{"clear"}, made(Verb::clear, none)},
      {{"clear", "--yes"}, made(Verb::clear, [](CliCommand& c) { c.yes = true; })},
      {{"clear", "-y"}, made(Verb::clear, [](CliCommand& c) { c.yes = true; })},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(parsed) << c.args.front() << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.args.front();
  }
}

TEST(CliArgs, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unknown command \"frobnicate\" (see vemra --help)"},
      {{"--frob"}, "unknown option \"--frob\" (see vemra --help)"},
      {{"list", "--yes"}, "unknown option \"--yes\" for \"list\" (see vemra --help)"},
      {{"list", "-n"}, "-n needs a number of entries"},
      {{"list", "-n", "many"}, "-n needs a number of entries, 0 or more, not \"many\""},
      {{"list", "-n", "-2"}, "-n needs a number of entries, 0 or more, not \"-2\""},
      {{"list", "extra"}, "\"list\" takes no argument \"extra\" (see vemra --help)"},
      {{"toggle", "now"}, "\"toggle\" takes no argument \"now\" (see vemra --help)"},
      {{"get"}, "\"get\" needs one entry id (see vemra --help)"},
      {{"copy", "1", "2"}, "\"copy\" needs one entry id (see vemra --help)"},
      {{"delete", "x1"}, "the entry id \"x1\" is not a whole number above 0"},
      {{"get", "0"}, "the entry id \"0\" is not a whole number above 0"},
      {{"get", "99999999999999999999"}, "the entry id \"99999999999999999999\" is not a whole number above 0"},
      {{"search"}, "\"search\" needs words to look for (see vemra --help)"},
      {{"clear", "--json"}, "unknown option \"--json\" for \"clear\" (see vemra --help)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed) << c.args.front();
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(CliArgs, ProgramOptionsStartTheProgramOnTheBackendAskedFor) {
  struct Case {
    std::vector<std::string_view> args;
    std::expected<std::optional<ProgramOptions>, std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"toggle"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"--backend=wayland"}, ProgramOptions{"wayland"}},
      {{"--backend", "x11"}, ProgramOptions{"x11"}},
      {{"--backend=x11", "--backend=auto"}, ProgramOptions{"auto"}},
      {{"--backend=gnome"}, std::unexpected("--backend must be auto, x11 or wayland, not \"gnome\"")},
      {{"--backend="}, std::unexpected("--backend must be auto, x11 or wayland, not \"\"")},
      {{"--backend"}, std::unexpected("--backend needs a backend: auto, x11 or wayland")},
      {{"--backend=x11", "toggle"},
       std::unexpected("Vemra takes no argument \"toggle\" beside --backend (see vemra --help)")},
  };
  for (const Case& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : std::string(c.args.front());
    EXPECT_EQ(parse_program_options(c.args), c.expected) << shown;
  }
}

TEST(CliFormat, AgesUseTheLargestWholeUnit) {
  struct Case {
    std::int64_t seconds;
    std::string shown;
  };
  for (const Case& c : {Case{-5, "0s"}, Case{0, "0s"}, Case{59, "59s"}, Case{60, "1m"}, Case{3599, "59m"},
                        Case{3600, "1h"}, Case{86399, "23h"}, Case{86400, "1d"}, Case{400 * 86400, "400d"}}) {
    EXPECT_EQ(format_age(c.seconds), c.shown) << c.seconds;
  }
}

TEST(CliFormat, FirstLineIsCutToTheColumnsWithoutSplittingCharacters) {
  struct Case {
    std::string text;
    int columns;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"short", 10, "short"},
      {"first\nsecond", 20, "first"},
      {"tab\there\r\nnext", 20, "tab here"},
      {"exactly ten", 11, "exactly ten"},
      {"one too long", 11, "one too lo\u2026"},
      // Wide characters take two columns: four fit in 9 with the ellipsis.
      {"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059", 9, "\u65e5\u672c\u8a9e\u306e\u2026"},
      {"\u65e5\u672c\u8a9e", 6, "\u65e5\u672c\u8a9e"},
      // A combining accent takes no column of its own.
      {"e\u0301te\u0301", 4, "e\u0301te\u0301"},
      {"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", 10, "caf\u00e9 cr\u00e8m\u2026"},
      {"\xff\xfe broken", 20, "\ufffd\ufffd broken"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = first_line_cut(c.text, c.columns);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_LE(columns_of(shown), c.columns) << c.text;
    EXPECT_TRUE(is_valid_utf8(shown));
  }
}

TEST(CliFormat, EntryLineHasTheColumnsAndFitsTheWidth) {
  nlohmann::ordered_json entry = {{"id", 42},
                                  {"contentType", "text"},
                                  {"contentText", "hello \u4e16\u754c, a long line that will not fit\nsecond"},
                                  {"sourceApp", "org.example.VeryLongApplicationName"},
                                  {"createdAt", 1000}};
  const std::string line = entry_line(entry, 1000 + 7200, 60, 4);
  EXPECT_TRUE(line.starts_with("  42  text   2h    org.example.Ver\u2026  hello \u4e16\u754c")) << line;
  EXPECT_LE(columns_of(line), 60);
  EXPECT_EQ(line.find("second"), std::string::npos);

  entry["sourceApp"] = nullptr;
  entry["contentType"] = "image";
  entry["contentText"] = "1920x1080";
  EXPECT_EQ(entry_line(entry, 1000, 80, 2), "42  image  0s    -                 1920x1080");
}

}  // namespace
}  // namespace vemra::cli
