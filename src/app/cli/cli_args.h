#pragma once

// The `vemra` command's arguments: which subcommand and its options.
// Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::cli {

enum class Verb {
  help,
  version,
  toggle,
  show,
  hide,
  pause,
  resume,
  status,
  list,
  search,
  get,
  copy,
  add,
  remove,
  clear
};

struct CliCommand {
  Verb verb = Verb::help;
  std::optional<std::int64_t> limit;  // list, search: -n N
  bool json = false;                  // list, search, status: --json
  bool yes = false;                   // clear: --yes
  std::int64_t id = 0;                // get, copy, delete
  // search: the words; add: the text's words, joined by single spaces when
  // given (nothing: the text comes from standard input).
  std::vector<std::string> words;
  bool operator==(const CliCommand&) const = default;
};

// The options of the program itself, given instead of a command: the
// desktop backend to run on ("--backend=NAME" or "--backend NAME").
struct ProgramOptions {
  std::string backend;  // "auto", "x11" or "wayland"
  bool operator==(const ProgramOptions&) const = default;
};

// Whether the arguments after the program's name start the program (only
// its options) rather than a command: nothing for a command line, the
// options for the program, or the message for the user (without "vemra: ")
// when they are the program's but wrong.
std::expected<std::optional<ProgramOptions>, std::string> parse_program_options(std::span<const std::string_view> args);

// The name the user types for a verb ("delete" for Verb::remove).
std::string_view verb_name(Verb verb);

// Parses the arguments after the program's name (at least one). The error is
// the message for the user, without the "vemra: " in front.
std::expected<CliCommand, std::string> parse_cli(std::span<const std::string_view> args);

// The text of `vemra --help`.
std::string_view usage_text();

}  // namespace vemra::cli
