#pragma once

#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/command_result.h"

namespace vemra {

using platform::CommandResult;

// A command's answer with the kind of its error, as the core's commands
// give it; RemoteControl reads the kind.
using CoreResult = Outcome<nlohmann::ordered_json>;

// The answer as the page gets it: an error is its text.
inline CommandResult page_result(CoreResult result) {
  if (!result) return std::unexpected(std::move(result.error().text));
  return std::move(*result);
}

}  // namespace vemra
