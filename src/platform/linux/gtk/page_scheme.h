#pragma once

// The program's own scheme, vemra://localhost/, which serves the page (the
// files of ui/ compiled into the program) to the popup's web view only,
// under the page's content security policy. What a request is answered
// with is the page shell's decision (PageShell::serve); this is WebKit's
// side of it.
//
// Thread rules: main thread only.

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/shell/page_shell.h"

namespace vemra::platform::linux_x11 {

// Registers the scheme on `context` (secure, CORS-enabled). A request
// counts as the page's only when it comes from the view that `page_view`
// names at that moment; `shell` (which must outlive the context) answers
// it.
void register_page_scheme(WebKitWebContext* context, std::function<WebKitWebView*()> page_view,
                          shell::PageShell& shell);

}  // namespace vemra::platform::linux_x11
