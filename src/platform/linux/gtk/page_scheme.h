#pragma once

// The program's own scheme, vemra://localhost/, which serves the page (the
// files of ui/ compiled into the program) to the popup's web view only,
// under the page's content security policy.
//
// Thread rules: main thread only.

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/host.h"

namespace vemra::platform::linux_x11 {

// The response header the page is served with. The command bridge is a
// script message channel, not a network connection, so the page needs no
// connect-src source at all.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'none'";

// Registers the scheme on `context` (secure, CORS-enabled). A request is
// answered only when it comes from the view that `page_view` names at that
// moment; anything else gets 404. Paths under "/items/" (the entries'
// images) are asked of `items`, the page's own files are served from the
// program.
void register_page_scheme(WebKitWebContext* context, std::function<WebKitWebView*()> page_view,
                          PageResourceHandler items);

}  // namespace vemra::platform::linux_x11
