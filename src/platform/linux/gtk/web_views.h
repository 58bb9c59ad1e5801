#pragma once

// How the host's web views are made and what they may do: the settings and
// web contexts of the popup's page and of the preview window, and the
// navigation policies of each.
//
// Thread rules: main thread only.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>

#include "platform/linux/gtk/gobject_ref.h"
#include "platform/preview_proxy.h"
#include "platform/shell/page_protocol.h"

namespace vemra::platform::linux_x11 {

// The origin of the program's own page; nothing else may load in the popup.
using shell::kPageOrigin;
using shell::kPageScheme;
using shell::kPageUrl;

struct ShellOptions {
  // The WebKit memory settings (cache model, memory pressure, no GPU
  // compositing). Off only to measure their effect.
  bool lean_webkit = true;
  // Draw the popup's page with OpenGL instead of in software: later showings
  // paint in about 20 ms instead of about 130 ms with a large history, for
  // about 95 MiB more memory (measured with bench/page-figures.mjs). The
  // user's choice, from the setting "gpu_drawing".
  bool gpu_drawing = false;
  // How long the popup stays hidden before its page's web process is ended,
  // in seconds; 0 keeps it. Asked at each hiding, so a changed setting holds
  // from the next one. Unset: kept.
  std::function<unsigned()> page_release_seconds;
  // Started by the desktop test suite: WebKit's console goes to stdout.
  bool test_mode = false;
  // Starts, on its first call, the guard that every connection of a
  // preview window goes through, and answers its proxy URL
  // ("http://127.0.0.1:<port>") and the credential it asks for. An error
  // keeps the preview from opening: a remote page is never shown unguarded.
  // The program always sets it.
  std::function<std::expected<PreviewProxy, std::string>()> preview_proxy;
};

GObjectRef<WebKitSettings> new_web_settings(const ShellOptions& options);

// A web context that keeps nothing on disk. The page's gets a smaller
// memory budget and the document-viewer cache model; a preview's the
// browser model. With `proxy_url`, every connection of the context goes
// through that proxy, with no exception for any host.
GObjectRef<WebKitWebContext> new_web_context(const ShellOptions& options, bool for_page,
                                             const std::string* proxy_url = nullptr);

// The popup's page stays on the program's origin, opens no windows, and is
// loaded again when its web process dies (at most once per five seconds),
// unless the program itself ended the process.
void apply_page_policies(WebKitWebView* view);

// A previewed site may browse, but opens no windows and saves nothing on
// the user's disk: what the view cannot show is not downloaded. The view
// answers its proxy's request for a credential with `proxy`'s (once: a
// refused one is not offered again).
void apply_preview_policies(WebKitWebView* view, const PreviewProxy& proxy);

}  // namespace vemra::platform::linux_x11
