#include "base/wipe.h"

#include <cstring>
#include <utility>

namespace vemra {

void wipe_bytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
#if defined(__GLIBC__)
  ::explicit_bzero(data, size);
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
}

void wipe_and_free(std::string& text) {
  // Short texts live inside the string object itself: they are wiped too.
  wipe_bytes(text.data(), text.capacity());
  std::string().swap(text);
}

void wipe_and_free(std::vector<std::uint8_t>& bytes) {
  wipe_bytes(bytes.data(), bytes.capacity());
  std::vector<std::uint8_t>().swap(bytes);
}

}  // namespace vemra
