#pragma once

// The page's message channel "vemra": each message {cmd|op, args} from the
// program's own page goes to the command registry and is answered with the
// result's JSON or rejected with the error text. Unknown names are refused
// with "Command <name> not found" / "Operation <name> not found"; a call
// whose answer the core drops is refused with "Command <name> did not
// answer", so no promise of the page stays unsettled.
//
// Thread rules: main thread only; answers computed on other threads are
// sent from the main thread.

#include <webkit2/webkit2.h>

#include "platform/host.h"

namespace vemra::platform::linux_x11 {

class GtkHost;

struct PageBridge {
  // Opens the channel on the popup's content manager; calls go to the
  // host's registry.
  static Status connect(GtkHost& host, WebKitUserContentManager* manager);

  static void handle_message(GtkHost& host, JSCValue* value, WebKitScriptMessageReply* reply);
};

}  // namespace vemra::platform::linux_x11
