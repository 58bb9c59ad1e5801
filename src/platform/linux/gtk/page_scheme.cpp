/*
 * Connects WebKit's custom scheme requests to the page shell. A request comes in with its URI,
 * path and view; the shell is told whether that view is the page's own and replies through a
 * callback, at once or later. The reply is then turned into a byte stream with status and headers,
 * and the request is finished with it. A reference taken on the request keeps it alive until the
 * callback is gone.
 */
#include "platform/linux/gtk/page_scheme.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/page_protocol.h"

namespace vemra::platform::linux_x11 {

namespace {

// Lives as long as the registration: WebKit hands it to each request and deletes it through the
// destroy function. The shell is only pointed to, not owned.
struct SchemeSource {
  std::function<WebKitWebView*()> page_view;
  shell::PageShell* shell;
};

// Answers `request` with `bytes` (taken over; null for "Not found") under
// the page's headers.
void finish(WebKitURISchemeRequest* request, const std::string& mime, GBytes* bytes) {
  const bool found = bytes != nullptr;
  // The length is that of the text without its terminating zero. A missing file still gets the
  // security headers below.
  if (!found) bytes = g_bytes_new_static("Not found", 9);
  const std::string content_type = found ? mime : std::string("text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell::kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The headers replace the response's own, Content-Type included.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Read before the unref below, which gives up this function's hold on the bytes. The stream
  // keeps a reference of its own.
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (found) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Finishes the request with the shell's answer (main thread, once).
void answer(WebKitURISchemeRequest* request, shell::SchemeAnswer answer) {
  if (!answer.found) return finish(request, {}, nullptr);
  // An answer that was found but is empty in both fields also goes this way and gives a 200 with
  // no content.
  if (!answer.file.empty() || answer.bytes.empty()) {
    // One of the page's files: the program's own bytes, not copied.
    return finish(request, answer.mime, g_bytes_new_static(answer.file.data(), answer.file.size()));
  }
  // Moved to the heap so that the buffer stays in place while WebKit reads the stream; the free
  // function deletes the vector when the last reference to the bytes goes.
  auto* bytes = new std::vector<std::uint8_t>(std::move(answer.bytes));
  GBytes* wrapped = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
      bytes);
  finish(request, answer.mime, wrapped);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<SchemeSource*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    // The null test matters when there is no page view: a request without a view would otherwise
    // equal the null that page_view() returns and count as the page's.
    const bool from_page = requester != nullptr && requester == source->page_view();
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The request stays referenced until it is answered, maybe later.
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    auto release = [](WebKitURISchemeRequest* r) { g_object_unref(r); };
    // Copies of the callback share this single reference, which is dropped with the last of them,
    // whether or not an answer was given.
    std::shared_ptr<WebKitURISchemeRequest> owned(held, release);
    source->shell->serve(uri != nullptr ? uri : "", raw_path != nullptr ? raw_path : "/", from_page,
                         [owned](shell::SchemeAnswer reply) { answer(owned.get(), std::move(reply)); });
  } catch (...) {
    // An exception must not travel into WebKit's C code, so it becomes a failed request.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Internal error");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::function<WebKitWebView*()> page_view,
                          shell::PageShell& shell) {
  // The view is asked for at each request, so the popup's view can be replaced without registering
  // the scheme again.
  webkit_web_context_register_uri_scheme(context, shell::kPageScheme, on_scheme_request,
                                         new SchemeSource{std::move(page_view), &shell},
                                         [](gpointer data) { delete static_cast<SchemeSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kPageScheme);
}

}  // namespace vemra::platform::linux_x11
