// The `vemra` command's client on Linux: the session bus (GIO only).

#include "platform/remote_client.h"

#include "platform/linux/dbus/dbus_client.h"

namespace vemra::platform {

std::unique_ptr<RemoteClient> connect_remote_client(const std::string& data_dir) {
  return linux_x11::connect_dbus_client(data_dir);
}

}  // namespace vemra::platform
