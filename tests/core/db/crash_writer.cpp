// Records entries into the store named by argv[1] as fast as it can and
// writes each returned id as one line to standard output, until killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/sha256.h"
#include "core/db/database.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto db = vemra::Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().text.c_str());
    return 1;
  }
  const std::string run = argv[2];
  for (long i = 0;; ++i) {
    vemra::ClipboardItem item;
    item.content_text =
        "run " + run + " entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 100, 'x');
    item.hash = vemra::sha256_hex(*item.content_text);
    item.created_at = i;
    item.byte_size = static_cast<std::int64_t>(item.content_text->size());
    auto id = (*db)->insert_or_update(item);
    if (!id) {
      std::fprintf(stderr, "%s\n", id.error().text.c_str());
      return 1;
    }
    const std::string line = std::to_string(*id) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}
