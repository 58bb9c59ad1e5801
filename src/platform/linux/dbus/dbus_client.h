#pragma once

// The `vemra` command's side of the session-bus interface
// (dbus_service.h): calls the running program's object under the keyed name
// of a data directory. Only GIO's D-Bus client is used: no GTK, no display.
//
// Thread rules: one thread; the client is used by the command only.

#include <memory>
#include <string>

#include "platform/remote.h"

namespace vemra::platform::linux_x11 {

// A client for the program of the data directory `data_dir`. Without a
// session bus (none in the environment: a new one is never started) every
// call answers not_running.
std::unique_ptr<RemoteClient> connect_dbus_client(const std::string& data_dir);

}  // namespace vemra::platform::linux_x11
