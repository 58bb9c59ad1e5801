#pragma once

// The commands of the preview window, the separate window labelled "preview"
// that shows a remote https page. Called on the main thread.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host.h"

namespace vemra {

// Opens `url` (https only, public addresses only) in the preview window,
// replacing a preview window that is open. On a validation failure nothing
// is touched and the validation's error text is returned (invalid_argument);
// a window the shell cannot make is unavailable.
Outcome<void> open_preview(platform::Host& host, std::string_view url);

// Closes the preview window when one is open (false, the address is not
// looked at); otherwise opens `url` in it as open_preview does (true).
Outcome<bool> toggle_preview(platform::Host& host, std::string_view url);

}  // namespace vemra
