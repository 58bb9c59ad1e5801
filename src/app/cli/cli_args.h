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

enum class Verb { help, version, toggle, show, hide, pause, resume, status, list, get, copy, add, remove, clear };

struct CliCommand {
  Verb verb = Verb::help;
  std::optional<std::int64_t> limit;  // list: -n N
  bool json = false;                  // list, status: --json
  bool yes = false;                   // clear: --yes
  std::int64_t id = 0;                // get, copy, delete
  // add: the text's words, joined by single spaces when
  // given (nothing: the text comes from standard input).
  std::vector<std::string> words;
  bool operator==(const CliCommand&) const = default;
};

// The name the user types for a verb ("delete" for Verb::remove).
std::string_view verb_name(Verb verb);

// Parses the arguments after the program's name (at least one). The error is
// the message for the user, without the "vemra: " in front.
std::expected<CliCommand, std::string> parse_cli(std::span<const std::string_view> args);

// The text of `vemra --help`.
std::string_view usage_text();

}  // namespace vemra::cli
