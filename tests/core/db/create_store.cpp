// Creates the store of the data directory argv[1] as start-up does (the
// private directory, the file, its schema and default settings) and exits.
// Prints start-up's message and exits 1 when that fails.
#include <cstdio>

#include "core/app/startup.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  auto started = vemra::prepare_app_state_in(argv[1]);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::printf("%s\n", started->db_path.c_str());
  return 0;
}
