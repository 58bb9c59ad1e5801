#include "platform/linux/gtk/web_views.h"

#include <gdk/gdkx.h>
// Xlib defines these as macros; they name the platform types here.
#undef Status
#undef None
#undef Bool

#include <string>

#include "platform/linux/gtk/gtk_support.h"
#include "platform/linux/gtk/layer_surface.h"

namespace vemra::platform::linux_x11 {

namespace {

// The popup's page stays on the program's origin and opens no windows.
gboolean on_page_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && starts_with(uri, kPageOrigin)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The HTTP status of a main page's error answer that could not be shown.
constexpr const char* kFailedStatusKey = "vemra-failed-status";

// A previewed site may browse, but not save files on the user's disk:
// what the view cannot show is not downloaded.
gboolean on_preview_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
    // An error answer that cannot be shown (the connection guard's
    // refusal of a secure connection comes as one): the failure that
    // follows says why the page is not there.
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    const guint status = answer != nullptr ? webkit_uri_response_get_status_code(answer) : 0;
    if (status >= 400 && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      g_object_set_data(G_OBJECT(view), kFailedStatusKey, GUINT_TO_POINTER(status));
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page that cannot be reached (no answer, a refused or failed
// connection, a name that does not resolve, a bad certificate) leaves a
// message in the preview window naming the address and the reason,
// instead of an empty window. Loads the program itself stopped (a
// download refused, a navigation replaced) leave the page as it is.
gboolean on_preview_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
  const guint status = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kFailedStatusKey));
  g_object_set_data(G_OBJECT(view), kFailedStatusKey, nullptr);
  if (error == nullptr || failing_uri == nullptr) return FALSE;
  std::string why = error->message != nullptr ? error->message : "unknown error";
  if (status != 0 && error->domain == WEBKIT_POLICY_ERROR) {
    why = status == 403   ? "The connection was refused (HTTP status 403): previews do not open addresses on "
                            "this computer or a private network."
          : status == 502 ? "The site could not be reached (HTTP status 502): its name did not resolve or it "
                            "did not accept the connection."
                          : "The site could not be reached (HTTP status " + std::to_string(status) + ").";
  } else if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return FALSE;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  if (g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) return FALSE;
  gchar* address = g_markup_escape_text(failing_uri, -1);
  gchar* reason = g_markup_escape_text(why.c_str(), -1);
  const std::string html = std::string(
                               "<!doctype html><html><head><meta charset=\"utf-8\">"
                               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                               "style-src 'unsafe-inline'\">"
                               "<title>Page not available</title><style>"
                               "body{font:15px system-ui,sans-serif;margin:48px auto;max-width:560px;padding:0 24px;"
                               "color:#18181b;background:#fafafa}"
                               "@media (prefers-color-scheme:dark){body{color:#fafafa;background:#09090b}}"
                               "h1{font-size:20px;font-weight:600}"
                               "p{line-height:1.5;overflow-wrap:anywhere}.reason{color:#71717a}"
                               "</style></head><body><h1 id=\"load-failed\">The page could not be opened</h1><p>"
                               "<span id=\"failed-address\">") +
                           address + "</span></p><p class=\"reason\" id=\"failed-reason\">" + reason +
                           "</p></body></html>";
  g_free(address);
  g_free(reason);
  webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, nullptr);
  return TRUE;
}

// The guard asks every new connection for its credential; the engine keeps
// it for the session once given. A site's own request for a password is
// left to the engine's dialog as before.
gboolean on_preview_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
  // Refused once, it would be refused every time.
  if (webkit_authentication_request_is_retry(request)) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  const auto* proxy = static_cast<const PreviewProxy*>(data);
  WebKitCredential* credential =
      webkit_credential_new(proxy->user.c_str(), proxy->password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Ended by the program (the hidden popup's page released): loaded again
  // when the popup is next shown.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A crashed page would leave an empty popup; load it again, but not
  // over and over if it keeps crashing at once.
  static gint64 last_reload = 0;
  const gint64 now = g_get_monotonic_time();
  if (last_reload != 0 && now - last_reload < 5 * G_USEC_PER_SEC) return;
  last_reload = now;
  webkit_web_view_load_uri(view, kPageUrl);
}

// Raises and focuses a window of the program on behalf of the user, who
// has just acted in one of its windows.
void present_now(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  guint32 time = gtk_get_current_event_time();
  // Outside an event, the server's present time: newer than any user
  // action, so the window manager does not take it for a focus stealer.
  if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(window, time);
}

// The page's alert, confirm and prompt as the program's own dialogs:
// titled "Vemra", modal and transient for the popup, answered when the
// user closes them (Enter takes the default button, Escape cancels). The
// page waits in its call meanwhile; the window's main loop does not.
void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(script_dialog, accepted ? TRUE : FALSE);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) {
    auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), "vemra-prompt-entry"));
    if (entry != nullptr) webkit_script_dialog_prompt_set_text(script_dialog, gtk_entry_get_text(entry));
  }
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  // The keyboard goes back to the popup, where the user was.
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (parent != nullptr) set_layer_keyboard_on_demand(parent, false);
  if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) present_now(parent);
}

gboolean on_page_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The message goes in as text ("%s"), never as markup or a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), "Vemra");
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(dialog), TRUE);
  // Above the popup, which itself stays above other windows.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (asks) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(script_dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), text != nullptr ? text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_widget_show(entry);
    g_object_set_data(G_OBJECT(dialog), "vemra-prompt-entry", entry);
  }
  webkit_script_dialog_ref(script_dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response), script_dialog);
  if (parent != nullptr) yield_layer_keyboard(parent);
  present_now(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

GObjectRef<WebKitSettings> new_web_settings(const ShellOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options.lean_webkit) {
    // Software drawing: no GL context and its buffers in either process.
    if (!options.gpu_drawing) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  }
  if (options.test_mode) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return GObjectRef<WebKitSettings>(settings);
}

GObjectRef<WebKitWebContext> new_web_context(const ShellOptions& options, bool for_page, const std::string* proxy_url) {
  // Nothing of either page is kept on disk: the program's state lives in
  // its own store, and a previewed site leaves no cookies or cache behind.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  if (proxy_url != nullptr) {
    // An empty list of hosts to reach directly: loopback names and
    // addresses go through the proxy too, which refuses them.
    const char* const no_direct_hosts[] = {nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_url->c_str(), no_direct_hosts);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  WebKitWebContext* context = nullptr;
  if (options.lean_webkit) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // MiB; above the conservative fraction the web process starts dropping
    // caches, above the strict one it does so aggressively.
    webkit_memory_pressure_settings_set_memory_limit(pressure, for_page ? 150 : 400);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context,
                                       for_page ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  } else {
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  }
  g_object_unref(data);
  return GObjectRef<WebKitWebContext>(context);
}

void apply_page_policies(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_page_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_page_script_dialog), nullptr);
}

void apply_preview_policies(WebKitWebView* view, const PreviewProxy& proxy) {
  g_signal_connect_data(
      view, "authenticate", G_CALLBACK(on_preview_authenticate), new PreviewProxy(proxy),
      [](gpointer data, GClosure*) { delete static_cast<PreviewProxy*>(data); }, GConnectFlags{});
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_preview_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_preview_load_failed), nullptr);
}

}  // namespace vemra::platform::linux_x11
