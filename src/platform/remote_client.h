#pragma once

// The `vemra` command's way to the running program, without the rest of
// the backend: a backend that offers it builds the library
// vemra_remote_<name> with this one function, so that the command can be
// an executable of its own that loads no desktop toolkit.

#include <memory>
#include <string>

#include "platform/remote.h"

namespace vemra::platform {

// A client for the program of the data directory `data_dir`; the same as
// Platform::connect_remote of the backend.
std::unique_ptr<RemoteClient> connect_remote_client(const std::string& data_dir);

}  // namespace vemra::platform
