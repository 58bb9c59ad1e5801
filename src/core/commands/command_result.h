#pragma once

#include "platform/command_result.h"

namespace vemra {

using platform::CommandResult;

}  // namespace vemra
