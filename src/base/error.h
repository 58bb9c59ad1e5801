#pragma once

// An error with its kind, set where the error happens. Each interface maps
// the kind once: the page shows the text as it is, the session bus picks
// its error name by the kind, the command line its exit status.

#include <expected>
#include <ostream>
#include <string>

namespace vemra {

enum class ErrorKind {
  not_found,         // no entry (or other thing) has that id
  invalid_argument,  // a value the operation refuses as given (an empty text)
  busy,              // another program holds what is needed; trying later may work
  too_large,         // a value over a size limit
  unavailable,       // a service the operation needs is not there (the clipboard)
  io,                // the store or another input or output failed
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string text;  // the whole message, as the user reads it

  bool operator==(const Error&) const = default;
};

// The text alone, as a message shows it (and a test's output).
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }

template <typename T>
using Outcome = std::expected<T, Error>;

}  // namespace vemra
