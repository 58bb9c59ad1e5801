#include "app/cli/cli_args.h"

#include <array>
#include <utility>

#include "base/int_parse.h"

namespace vemra::cli {
namespace {

struct VerbName {
  Verb verb;
  std::string_view name;
};

constexpr std::array<VerbName, 15> kVerbs = {{
    {Verb::help, "help"},
    {Verb::version, "version"},
    {Verb::toggle, "toggle"},
    {Verb::show, "show"},
    {Verb::hide, "hide"},
    {Verb::pause, "pause"},
    {Verb::resume, "resume"},
    {Verb::status, "status"},
    {Verb::list, "list"},
    {Verb::search, "search"},
    {Verb::get, "get"},
    {Verb::copy, "copy"},
    {Verb::add, "add"},
    {Verb::remove, "delete"},
    {Verb::clear, "clear"},
}};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string see_help() { return " (see vemra --help)"; }

std::expected<std::int64_t, std::string> parse_id(std::string_view text) {
  auto id = parse_i64(text);
  if (!id || *id <= 0) return std::unexpected("the entry id " + quoted(text) + " is not a whole number above 0");
  return *id;
}

std::expected<std::int64_t, std::string> parse_limit(std::string_view text) {
  auto limit = parse_i64(text);
  if (!limit || *limit < 0) return std::unexpected("-n needs a number of entries, 0 or more, not " + quoted(text));
  return *limit;
}

}  // namespace

std::string_view verb_name(Verb verb) {
  for (const VerbName& entry : kVerbs) {
    if (entry.verb == verb) return entry.name;
  }
  return "help";
}

std::expected<std::optional<ProgramOptions>, std::string> parse_program_options(
    std::span<const std::string_view> args) {
  constexpr std::string_view kBackend = "--backend";
  if (args.empty() || !args[0].starts_with(kBackend)) return std::nullopt;
  ProgramOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view value;
    if (arg == kBackend) {
      if (i + 1 == args.size()) return std::unexpected("--backend needs a backend: auto, x11 or wayland");
      value = args[++i];
    } else if (arg.starts_with("--backend=")) {
      value = arg.substr(kBackend.size() + 1);
    } else {
      return std::unexpected("Vemra takes no argument " + quoted(arg) + " beside --backend" + see_help());
    }
    if (value != "auto" && value != "x11" && value != "wayland") {
      return std::unexpected("--backend must be auto, x11 or wayland, not " + quoted(value));
    }
    options.backend = std::string(value);
  }
  return options;
}

std::expected<CliCommand, std::string> parse_cli(std::span<const std::string_view> args) {
  CliCommand command;
  if (args.empty()) return command;
  const std::string_view first = args[0];
  if (first == "--help" || first == "-h") {
    command.verb = Verb::help;
  } else if (first == "--version" || first == "-V") {
    command.verb = Verb::version;
  } else {
    bool known = false;
    for (const VerbName& entry : kVerbs) {
      if (entry.name == first) {
        command.verb = entry.verb;
        known = true;
      }
    }
    if (!known) {
      if (!first.empty() && first[0] == '-') return std::unexpected("unknown option " + quoted(first) + see_help());
      return std::unexpected("unknown command " + quoted(first) + see_help());
    }
  }
  const std::string_view name = verb_name(command.verb);
  const auto rest = args.subspan(1);

  bool options_end = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string_view arg = rest[i];
    const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
    const bool lists = command.verb == Verb::list || command.verb == Verb::search;
    if (is_option && arg == "--") {
      options_end = true;
      continue;
    }
    if (is_option && lists && (arg == "-n" || arg == "--limit")) {
      if (i + 1 >= rest.size()) return std::unexpected(std::string(arg) + " needs a number of entries");
      auto limit = parse_limit(rest[++i]);
      if (!limit) return std::unexpected(limit.error());
      command.limit = *limit;
    } else if (is_option && lists && arg.starts_with("-n")) {
      auto limit = parse_limit(arg.substr(2));
      if (!limit) return std::unexpected(limit.error());
      command.limit = *limit;
    } else if (is_option && lists && arg.starts_with("--limit=")) {
      auto limit = parse_limit(arg.substr(8));
      if (!limit) return std::unexpected(limit.error());
      command.limit = *limit;
    } else if (is_option && (lists || command.verb == Verb::status) && arg == "--json") {
      command.json = true;
    } else if (is_option && command.verb == Verb::clear && (arg == "--yes" || arg == "-y")) {
      command.yes = true;
    } else if (is_option) {
      return std::unexpected("unknown option " + quoted(arg) + " for " + quoted(name) + see_help());
    } else {
      command.words.emplace_back(arg);
    }
  }

  switch (command.verb) {
    case Verb::get:
    case Verb::copy:
    case Verb::remove: {
      if (command.words.size() != 1) return std::unexpected(quoted(name) + " needs one entry id" + see_help());
      auto id = parse_id(command.words.front());
      if (!id) return std::unexpected(id.error());
      command.id = *id;
      command.words.clear();
      break;
    }
    case Verb::search:
      if (command.words.empty()) return std::unexpected(quoted(name) + " needs words to look for" + see_help());
      break;
    case Verb::add:
      break;
    default:
      if (!command.words.empty()) {
        return std::unexpected(quoted(name) + " takes no argument " + quoted(command.words.front()) + see_help());
      }
  }
  return command;
}

std::string_view usage_text() {
  return R"(Usage: vemra [COMMAND [ARGUMENTS]]

Without a command, starts Vemra (one program per data directory).

Commands for the running program:
  toggle              show the popup, or hide it when it is shown
  show                show the popup
  hide                hide the popup
  pause               stop recording the clipboard
  resume              record the clipboard again
  status [--json]     whether recording is paused, the number of entries,
                      the version and the store's path
  copy ID             put entry ID on the clipboard
  add [TEXT...]       record TEXT (or standard input) as a new entry; prints its id
  delete ID           delete entry ID
  clear [--yes]       delete every entry (asks first unless --yes)

Commands that also read the store when Vemra is not running:
  list [-n N] [--json]           at most N entries (default 200), pinned ones
                                 first, then the newest: id, kind, age,
                                 source and the text's first line
  search WORDS... [-n N] [--json]
                                 entries that hold the words
  get ID                         entry ID's text, or its image as PNG bytes
                                 (standard output must not be a terminal)

  -h, --help          this help
  -V, --version       the version

Options of the program, given without a command:
  --backend=NAME      the desktop to run on: auto (the default), x11 or
                      wayland; also $VEMRA_BACKEND. auto takes Wayland
                      where the compositor lets clipboard managers at the
                      clipboard, and X11 (XWayland) otherwise

The data directory is $VEMRA_DATA_DIR, else $XDG_DATA_HOME, else
~/.local/share (each with com.vemra.app/ inside). Errors go to standard
error with exit status 1. See vemra(1).
)";
}

}  // namespace vemra::cli
