#pragma once

// What the program's page and every backend's shell agree on: where the
// page lives, the name of its message channel, the scripts that reach into
// it, the events the shell itself sends about the page's window, and the
// headers its files are served with. Standard C++ only.

namespace vemra::platform::shell {

// The origin of the program's own page; nothing else may load in the popup.
inline constexpr const char* kPageOrigin = "vemra://localhost/";
inline constexpr const char* kPageScheme = "vemra";
inline constexpr const char* kPageUrl = "vemra://localhost/index.html";

// The page's message channel (window.webkit.messageHandlers.vemra): each
// message is {cmd|op, args} and is answered with the result's JSON text or
// rejected with an error text.
inline constexpr const char* kMessageChannel = "vemra";

// The body of the function that hands one event to the page, with the
// arguments `name` (a string) and `payload` (the payload's JSON text):
// name and payload travel as arguments, never as script text.
inline constexpr const char* kDeliverEventBody =
    "if (typeof window.__vemraEvent === 'function') window.__vemraEvent(name, JSON.parse(payload));";

// The script that asks the page for its view state before a release. The
// page answers the JSON text of its view state, or "null" when it has none
// to keep; a page that has not started yet answers "null" too.
inline constexpr const char* kAskViewStateScript =
    "typeof window.__vemraViewState === 'function' ? window.__vemraViewState() : 'null'";

// Events the shell itself sends to the popup's page about its own window.
inline constexpr const char* kEventWindowFocus = "vemra://window-focus";
inline constexpr const char* kEventWindowMoved = "vemra://window-moved";
inline constexpr const char* kEventWindowResized = "vemra://window-resized";

// The response header the page is served with. The command bridge is a
// script message channel, not a network connection, so the page needs no
// connect-src source at all. Images come only from the program itself: a
// link preview's image is fetched by the core under its address rules and
// served under "/link-images/", never loaded from the link's site.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'none'";

}  // namespace vemra::platform::shell
