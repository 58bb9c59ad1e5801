#pragma once

// The running program on the session bus: the object /com/vemra/Vemra with
// the interface com.vemra.Vemra1 (its methods are RemoteService's; the
// introspection data, kRemoteInterfaceXml, documents each), under a name
// for its data directory:
//   com.vemra.Vemra.d<key>  always, where <key> is data_dir_key() of the
//                           data directory; the `vemra` command calls this one
//   com.vemra.Vemra         as well, for the data directory chosen without
//                           VEMRA_DATA_DIR (the user's own history), so that
//                           scripts and shortcuts can use a fixed name
// Errors are D-Bus errors com.vemra.Vemra1.Error.NotFound, .NoImage,
// .InvalidArgument, .TooLarge and .Failed, with the core's message.
//
// No message is larger than the bus carries: List, Search, GetText and
// GetImage answer TooLarge for a payload over kMaxBusPayload
// (payload_fd.h), and ListFd, SearchFd, GetTextFd and GetImageFd give the
// same answers of any size as a file descriptor. The service has a private
// connection: when it is lost, a line on stderr says so and the program
// connects again and takes its names again once the bus answers (tried
// after a pause that doubles up to a minute, on the main loop).
//
// Thread rules: start_dbus_service on the main thread; emit_history_changed
// on any thread. Method calls arrive on the main thread; store work runs on
// the store worker and is answered from the main thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/remote.h"

namespace vemra::platform::linux_x11 {

inline constexpr const char* kBusNamePrefix = "com.vemra.Vemra";
inline constexpr const char* kBusObjectPath = "/com/vemra/Vemra";
inline constexpr const char* kBusInterface = "com.vemra.Vemra1";

extern const char* const kRemoteInterfaceXml;

// The D-Bus error name of an error's kind ("com.vemra.Vemra1.Error.NotFound",
// ...; .Failed for failed and not_running), and the kind of an error name
// a call was answered with (the bus's own "no such name" errors are
// not_running; any other name is failed). One table for the service and
// the client.
const char* dbus_error_name(RemoteErrorKind kind);
RemoteErrorKind dbus_error_kind(std::string_view name);

// The bus names for the data directory `data_dir`: the keyed one first,
// then the plain one when `is_default` (no VEMRA_DATA_DIR).
std::vector<std::string> bus_names_for(const std::string& data_dir, bool is_default);

// Exports `control` on the session bus and asks for `names`. Without a
// session bus, or when a name is taken, a line on stderr says so and the
// program goes on without it; a connection lost later is made again. `control` and `host` must live as long as
// the process.
void start_dbus_service(RemoteService& control, Host& host, const std::vector<std::string>& names);

// Sends the signal HistoryChanged (when the service runs).
void emit_history_changed();

}  // namespace vemra::platform::linux_x11
