#pragma once

// The connection guard of preview windows (core/net/guarded_proxy.h), as
// the program runs it: started on the first preview and kept for the
// program's life, so that a page's connections are judged by the
// public-address rule wherever it sends them.
//
// Thread rules: the returned function is called on the main thread.

#include <expected>
#include <functional>
#include <string>

#include "platform/preview_proxy.h"

namespace vemra::app {

// Answers the guard's proxy URL and credential, starting the guard on the
// first call.
//
// `test_public_host`, given only by the desktop test suite as
// "name=port", stands a loopback server in for a public site: the guard
// resolves `name` to 127.0.0.1 and lets connections to that one port
// through. Every other name and address is judged as usual.
std::function<std::expected<platform::PreviewProxy, std::string>()> preview_guard(
    const std::string& test_public_host = {});

}  // namespace vemra::app
