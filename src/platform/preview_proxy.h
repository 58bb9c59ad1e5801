#pragma once

// The proxy that a preview window's connections go through, as the program
// hands it to the backend: where it listens and the credential it asks of
// every connection. Standard C++ types only.

#include <string>

namespace vemra::platform {

struct PreviewProxy {
  std::string url;  // "http://127.0.0.1:<port>", with no credential in it
  // Offered only when the proxy asks for it (407). The password is the
  // run's secret: it is never logged or put in a message.
  std::string user;
  std::string password;
};

}  // namespace vemra::platform
