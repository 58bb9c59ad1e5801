#pragma once

// What a backend sees of the one registry of everything the page can call
// (the core's commands and the shell's own page operations, "window.hide",
// "autostart.enable", ...): the plain types of an entry and CommandSink,
// through which the shell adds its operations and passes the page's calls
// on. The core's CommandRegistry (core/commands/command_registry.h)
// implements it.
//
// Each entry names the call, the thread it runs on, the arguments it takes
// with their types, and its handler. Arguments are checked against the
// entry before the handler runs, with one wording for every call:
//   invalid args `<key>` for command `<name>`: <why>
//
// Threads an entry may run on:
//   main    inline, on the thread that calls dispatch() (the shell's main
//           thread): windows, the hotkey registrar, the tray
//   store   one serial worker, in the order the calls arrived: everything
//           that can wait on the store's lock, so that a store held by
//           another program never freezes the main thread
//   pool    a few parallel workers: network fetches, which may overlap

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command_result.h"

namespace vemra::platform {

// Answers one call. Called exactly once per handled call, from any thread.
using Responder = std::function<void(CommandResult)>;

enum class Dispatch { handled, not_handled };

enum class RunsOn { main, store, pool };

enum class ArgType {
  i64,            // a JSON integer within the signed 64-bit range
  optional_i64,   // the same, or absent, or null
  string,         // a JSON string
  number,         // a finite JSON number of magnitude at most 1e7
  optional_bool,  // a JSON boolean, or absent, or null
};

struct ArgSpec {
  const char* key;
  ArgType type;
};

// The arguments of one call, already checked against the entry's ArgSpecs.
// Reading a key the entry did not declare is a programming error and throws
// std::logic_error (the registry turns it into an error answer).
class CommandArgs {
 public:
  std::int64_t i64(const char* key) const;
  std::optional<std::int64_t> optional_i64(const char* key) const;
  const std::string& string(const char* key) const;
  double number(const char* key) const;
  std::optional<bool> optional_bool(const char* key) const;

  // Sets a checked value; the registry fills the arguments before a call.
  void set(std::string key, nlohmann::json value);

 private:
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

using CommandHandler = std::function<CommandResult(const CommandArgs&)>;

struct CommandEntry {
  std::string name;
  RunsOn runs_on = RunsOn::main;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

// Thread rules: add_all() before the first dispatch(), on one thread;
// dispatch() on the main thread only. Handlers answer through the responder
// exactly once, from whichever thread ran them.
class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // Adds every entry, or none: a name that is taken (here or earlier in
  // `entries`), an empty name or a missing handler fails the whole call
  // with a message naming the command ("The command `x` is registered
  // twice"). Start-up stops on that error: a clash is a program error.
  [[nodiscard]] virtual std::expected<void, std::string> add_all(std::span<const CommandEntry> entries) = 0;

  // A name that no entry has, compared byte for byte, is not handled and
  // `respond` is not called. Otherwise the arguments (a JSON object; null
  // counts as an empty one; extra keys are ignored) are checked before the
  // handler runs: a missing key, a value of the wrong JSON type, a
  // non-integer or an integer outside the signed 64-bit range answers an
  // error naming the key and the command. `main` entries answer before this
  // returns; the others later from their worker. No exception escapes.
  virtual Dispatch dispatch(std::string_view name, const nlohmann::json& args, Responder respond) = 0;
};

}  // namespace vemra::platform
