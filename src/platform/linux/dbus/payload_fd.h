#pragma once

// Large answers of the session-bus interface travel beside the message, as
// a file descriptor (D-Bus type h): the bus daemon drops a connection that
// sends an array over 64 MiB or a message over 128 MiB, so a text, a list
// or an image past kMaxBusPayload never goes as one message. The program
// writes the bytes into an anonymous memory file, seals it against any
// change and sends its descriptor; the reader reads it from the start to
// its end.
//
// Thread rules: any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/remote.h"

namespace vemra::platform::linux_x11 {

// The largest payload (a text, a JSON answer, a PNG) sent inside one
// message: well under the bus's limits, with room for the message's own
// framing and a string's escapes.
inline constexpr std::size_t kMaxBusPayload = std::size_t{32} << 20;

// The largest payload a reader takes from a descriptor: a whole list of
// large entries, but not a file that never ends.
inline constexpr std::size_t kMaxFdPayload = std::size_t{2} << 30;

// A descriptor (owned by the caller, close-on-exec) of a sealed memory
// file holding `bytes`, positioned at its start; failed when the memory
// file cannot be made or written.
RemoteResult<int> payload_fd(std::string_view bytes);

// Everything `fd` holds from its start (a sealed memory file, a pipe or any
// other file), at most `max_bytes`: failed when it holds more or cannot be
// read. The descriptor stays the caller's.
RemoteResult<std::string> read_payload_fd(int fd, std::size_t max_bytes = kMaxFdPayload);

}  // namespace vemra::platform::linux_x11
