#include "platform/linux/gtk/page_bridge.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/free_memory.h"
#include "platform/linux/gtk/gtk_host.h"
#include "platform/linux/gtk/gtk_support.h"

namespace vemra::platform::linux_x11 {

using nlohmann::json;
using nlohmann::ordered_json;

// A command answer that may arrive on any thread; it is always sent from
// the main thread. If the core drops a responder without calling it, the
// page still gets an answer instead of a promise that never settles.

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;  // owned reference; main thread
  JSCContext* context = nullptr;              // owned reference; main thread
  std::string name;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string n)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), name(std::move(n)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread. `outcome` is the answer as JSON text, or the error.
  void answer(const std::expected<std::string, std::string>& outcome) {
    if (reply == nullptr) return;
    if (outcome) {
      // The page gets the JSON text and parses it itself: WebKit carries a
      // string to the web process as it is, while a value made here would
      // be built in this process and copied member by member (for 200
      // search results with their marks, about 25 ms against 5).
      JSCValue* value = jsc_value_new_string(context, outcome->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      if (outcome->size() >= kReleaseAfterBytes) {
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
      webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
    release();
  }

  void release() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (context != nullptr) g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }

  ~PendingReply() {
    if (reply == nullptr) return;
    // Unanswered: answer from the main thread, whichever thread we are on.
    struct Orphan {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      std::string message;
    };
    auto* orphan = new Orphan{reply, context, "Command " + name + " did not answer"};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* o = static_cast<Orphan*>(data);
          webkit_script_message_reply_return_error_message(o->reply, o->message.c_str());
          return G_SOURCE_REMOVE;
        },
        orphan,
        [](gpointer data) {
          auto* o = static_cast<Orphan*>(data);
          webkit_script_message_reply_unref(o->reply);
          g_object_unref(o->context);
          delete o;
        });
  }
};

}  // namespace
namespace {

constexpr const char* kMessageChannel = "vemra";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  try {
    PageBridge::handle_message(*static_cast<GtkHost*>(data), value, reply);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "Internal error");
  }
  return TRUE;
}

}  // namespace

Status PageBridge::connect(GtkHost& host, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::vemra", G_CALLBACK(on_message), &host);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageChannel, nullptr)) {
    return std::unexpected("Could not open the command channel");
  }
  return {};
}

void PageBridge::handle_message(GtkHost& host, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto fail = [reply](const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
  };
  // Only the program's own page, loaded in the popup, may call.
  if (host.page_view() == nullptr || host.registry_ == nullptr) return fail("Not allowed");

  const std::string text = take_gstring(jsc_value_to_json(value, 0));
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return fail("Malformed message");
  json args = json::object();
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) return fail("Arguments must be an object");
    args = *found;
  }

  // Commands of the core come as "cmd", the shell's own operations as "op";
  // both are entries of the one registry and differ only in how an unknown
  // name is refused.
  const bool is_op = message.contains("op");
  auto name_field = message.find(is_op ? "op" : "cmd");
  if (name_field == message.end() || !name_field->is_string()) return fail("Malformed message");
  const std::string name = name_field->get<std::string>();
  const std::string not_found = (is_op ? "Operation " : "Command ") + name + " not found";

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), name);
  const std::thread::id main_thread = std::this_thread::get_id();
  GtkHost* target = &host;
  Responder respond = [target, pending, main_thread](CommandResult outcome) {
    // The JSON text is made on the thread that answers, so that a large
    // answer (a few milliseconds for 200 search results) keeps the main
    // thread, which also draws the page, free.
    std::expected<std::string, std::string> answer_text = std::unexpected(std::string("Internal error"));
    try {
      if (outcome) {
        answer_text = dump_json(*outcome);
      } else {
        answer_text = std::unexpected(std::move(outcome.error()));
      }
    } catch (...) {
    }
    if (std::this_thread::get_id() == main_thread) {
      pending->answer(answer_text);
      return;
    }
    target->run_on_main([pending, answer_text = std::move(answer_text)] { pending->answer(answer_text); });
  };
  try {
    if (host.registry_->dispatch(name, args, std::move(respond)) == Dispatch::not_handled) {
      pending->answer(std::unexpected(not_found));
    }
  } catch (const std::exception& error) {
    pending->answer(std::unexpected(std::string("Internal error: ") + error.what()));
  }
}

}  // namespace vemra::platform::linux_x11
