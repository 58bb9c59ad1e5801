#include "platform/linux/page_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "platform/linux/gtk_support.h"
#include "platform/linux/resources.h"
#include "platform/linux/web_views.h"

namespace vemra::platform::linux_x11 {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* page_view = static_cast<std::function<WebKitWebView*()>*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    const bool from_page = requester != nullptr && requester == (*page_view)();
    const Resource* resource = nullptr;
    if (from_page && uri != nullptr && starts_with(uri, kPageOrigin)) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      resource = find_resource(path != nullptr ? path : "/");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The headers replace the response's own, Content-Type included.
    const std::string content_type = resource ? std::string(resource->mime) : std::string("text/plain");
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    static constexpr char kNotFound[] = "Not found";
    const void* bytes = resource ? static_cast<const void*>(resource->data.data()) : kNotFound;
    const gsize size = resource ? resource->data.size() : sizeof(kNotFound) - 1;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    if (resource) {
      webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (...) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Internal error");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::function<WebKitWebView*()> page_view) {
  webkit_web_context_register_uri_scheme(
      context, kPageScheme, on_scheme_request, new std::function<WebKitWebView*()>(std::move(page_view)),
      [](gpointer data) { delete static_cast<std::function<WebKitWebView*()>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace vemra::platform::linux_x11
