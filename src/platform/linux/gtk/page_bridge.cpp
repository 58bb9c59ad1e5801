/*
 * Carries calls, answers, events and timers between the popup's web view and the page shell. A
 * script message enters at on_message; receive keeps its reply handle under a new id and passes
 * the text to the shell, which answers through deliver_answer with that id, at once or later.
 * Events and questions go the other way as asynchronous scripts, whose finish callbacks collect
 * the results. The maps replies_ and timers_ hold what is still outstanding, and the destructor
 * releases both.
 */
#include "platform/linux/gtk/page_bridge.h"

#include <exception>
#include <utility>

#include "base/free_memory.h"
#include "platform/linux/gtk/gtk_support.h"
#include "platform/linux/gtk/resources.h"
#include "platform/shell/page_protocol.h"

namespace vemra::platform::linux_x11 {

namespace {

std::optional<shell::PageFile> find_page_file(std::string_view path) {
  const Resource* resource = find_resource(path);
  if (resource == nullptr) return std::nullopt;
  return shell::PageFile{resource->mime, resource->data};
}

// Carries the callback through WebKit's untyped data pointer: allocated in ask_view_state, freed
// in on_view_state.
struct ViewStateQuestion {
  std::function<void(std::optional<std::string>)> done;
};

void on_view_state(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from the first line, so the question is freed whether or not the script succeeded.
  std::unique_ptr<ViewStateQuestion> question(static_cast<ViewStateQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> answer;
  // A failed script gives a null value; that and a result that is not a string both leave the
  // answer empty.
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr) answer = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // An exception must not unwind through the C frames of GLib and WebKit that called this.
  try {
    question->done(std::move(answer));
  } catch (...) {
  }
}

// Nothing waits for the outcome of an event. The finish call is still made, to take over the value
// or error and free it.
void on_event_delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

// What a running timer needs when it fires. Its GLib source owns it and deletes it through the
// destroy notify, both after firing and on removal.
struct PageBridge::Timer {
  PageBridge* bridge;
  shell::TimerId id;
  std::function<void()> due;
};

PageBridge::PageBridge(std::function<WebKitWebView*()> view, std::function<unsigned()> release_delay_seconds)
    : view_(std::move(view)), shell_(*this, std::move(release_delay_seconds), find_page_file) {}

PageBridge::~PageBridge() {
  // Removing the source also deletes its Timer, so no timer can fire into a bridge that is gone.
  for (const auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  for (auto& [id, reply] : replies_) {
    webkit_script_message_reply_unref(reply.reply);
    g_object_unref(reply.context);
  }
  // shell_ is destroyed after this body, so the maps are left empty: an id looked up from there
  // finds nothing to release twice.
  replies_.clear();
}

Status PageBridge::connect(WebKitUserContentManager* manager) {
  const std::string signal = std::string("script-message-with-reply-received::") + shell::kMessageChannel;
  // Connected before the channel is registered, so that no message can arrive with nobody
  // listening. The detail after "::" limits the signal to this one channel.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, shell::kMessageChannel,
                                                                              nullptr)) {
    return std::unexpected("Could not open the command channel");
  }
  return {};
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  try {
    static_cast<PageBridge*>(data)->receive(value, reply);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "Internal error");
  }
  // TRUE tells WebKit that the reply is taken care of, even if the answer comes after this
  // returns.
  return TRUE;
}

void PageBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  WebKitWebView* view = view_();
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const std::string text = take_gstring(jsc_value_to_json(value, 0));
  const shell::CallId id = next_call_++;
  // Stored before the shell sees the call, since it may answer from inside receive_call. Both
  // references are taken because WebKit's own may end with the signal; the context is needed later
  // to build the answer's value.
  replies_.emplace(
      id, Reply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  shell_.receive_call(id, text, uri != nullptr ? uri : "");
}

void PageBridge::deliver_answer(shell::CallId id, const shell::CallAnswer& answer) {
  auto found = replies_.find(id);
  // An id is answered once: a second answer finds no entry and is ignored.
  if (found == replies_.end()) return;
  const Reply reply = found->second;
  // The entry goes first; its two references now belong to the local copy and are dropped at the
  // end.
  replies_.erase(found);
  if (answer) {
    // The page gets the JSON text and parses it itself: WebKit carries a
    // string to the web process as it is, while a value made here would
    // be built in this process and copied member by member (for 200
    // search results with their marks, about 25 ms against 5).
    JSCValue* value = jsc_value_new_string(reply.context, answer->c_str());
    webkit_script_message_reply_return_value(reply.reply, value);
    g_object_unref(value);
    if (answer->size() >= kReleaseAfterBytes) {
      // Once the answer and its JSON are freed, after this callback.
      g_idle_add_full(
          G_PRIORITY_LOW,
          [](gpointer) -> gboolean {
            release_free_memory();
            return G_SOURCE_REMOVE;
          },
          nullptr, nullptr);
    }
  } else {
    // Rejects the page's promise with this text, where a value would resolve it.
    webkit_script_message_reply_return_error_message(reply.reply, answer.error().c_str());
  }
  webkit_script_message_reply_unref(reply.reply);
  g_object_unref(reply.context);
}

void PageBridge::load_page() {
  if (WebKitWebView* view = view_(); view != nullptr) webkit_web_view_load_uri(view, shell::kPageUrl);
}

void PageBridge::post_event(const std::string& name, const std::string& payload_json) {
  WebKitWebView* view = view_();
  // Without a view the event is dropped, not queued.
  if (view == nullptr) return;
  // Name and payload travel as arguments, never as script text.
  GVariantBuilder builder;
  // Each key becomes a variable of the same name in the script body. The payload stays JSON text
  // inside a string.
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view, shell::kDeliverEventBody, -1, g_variant_builder_end(&builder),
                                                 nullptr, nullptr, nullptr, on_event_delivered, nullptr);
}

void PageBridge::ask_view_state(std::function<void(std::optional<std::string>)> done) {
  WebKitWebView* view = view_();
  // Here the callback runs before this method returns; otherwise it runs later from the main loop.
  // Callers must cope with both orders.
  if (view == nullptr) return done(std::nullopt);
  webkit_web_view_evaluate_javascript(view, shell::kAskViewStateScript, -1, nullptr, nullptr, nullptr, on_view_state,
                                      new ViewStateQuestion{std::move(done)});
}

void PageBridge::end_page_process(const std::optional<std::string>& background) {
  WebKitWebView* view = view_();
  if (view == nullptr) return;
  GdkRGBA colour{};
  // The view shows this colour where no page is drawn, so it is set, fully opaque, before the
  // process that draws the page ends. A colour that does not parse leaves the old one.
  if (background && gdk_rgba_parse(&colour, background->c_str())) {
    colour.alpha = 1.0;
    webkit_web_view_set_background_color(view, &colour);
  }
  webkit_web_view_terminate_web_process(view);
}

shell::TimerId PageBridge::start_timer(std::chrono::seconds delay, std::function<void()> due) {
  // Ids count up and are separate from GLib's source ids, so cancelling with an old id cannot hit
  // a newer timer.
  const shell::TimerId id = next_timer_++;
  auto* timer = new Timer{this, id, std::move(due)};
  const guint source = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), on_timer,
                                                  timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  timers_[id] = source;
  return id;
}

gboolean PageBridge::on_timer(gpointer data) {
  auto* timer = static_cast<Timer*>(data);
  // Forgotten before the callback runs: returning G_SOURCE_REMOVE ends the source, so a
  // cancel_timer from inside the callback must not find it. The Timer itself lives until this
  // function has returned.
  timer->bridge->timers_.erase(timer->id);
  try {
    timer->due();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void PageBridge::cancel_timer(shell::TimerId id) {
  auto found = timers_.find(id);
  // A timer that has fired or was cancelled has no entry. Passing its stale source id to
  // g_source_remove would make GLib log a critical message.
  if (found == timers_.end()) return;
  g_source_remove(found->second);
  timers_.erase(found);
}

void PageBridge::run_on_main(std::function<void()> task) { post_to_main(std::move(task)); }

}  // namespace vemra::platform::linux_x11
