#include "platform/linux/web_views.h"

#include "platform/linux/gtk_support.h"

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

// A previewed site may browse, but not save files on the user's disk:
// what the view cannot show is not downloaded.
gboolean on_preview_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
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
}

void apply_preview_policies(WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_preview_decide_policy), nullptr);
}

}  // namespace vemra::platform::linux_x11
