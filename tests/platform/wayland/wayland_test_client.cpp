// "Another application" for the Wayland tests: sets the clipboard through
// data-control with the types and contents it is given, and serves it until
// another client replaces it.
//
//   wayland_test_client own [--stall] [--primary] TYPE TEXT|@FILE [TYPE TEXT|@FILE]...
//
// Prints "ready" once the compositor has the selection, "sent TYPE" each
// time a reader has been given a type's content, "cancelled" when it is
// replaced (then exits with 0). With --stall, a request is taken and
// never answered (its pipe stays open), as a stuck application does. With
// --primary, the primary selection is set instead of the clipboard (on
// ext-data-control-v1 only).

#include <signal.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/wayland/data_control.h"

namespace {

using vemra::platform::wayland::DataControl;
using vemra::platform::wayland::DeviceEvents;
using vemra::platform::wayland::SourceEvents;

struct State {
  DataControl* control = nullptr;
  std::vector<std::pair<std::string, std::string>> types;
  bool stall = false;
  bool primary = false;
  bool cancelled = false;
  std::vector<int> held;  // requests left unanswered (--stall)
};

void on_data_offer(void*, wl_proxy*, wl_proxy*) {}
void on_selection(void* data, wl_proxy*, wl_proxy* offer) {
  if (offer != nullptr) static_cast<State*>(data)->control->destroy_offer(offer);
}
void on_finished(void* data, wl_proxy*) { static_cast<State*>(data)->cancelled = true; }
constexpr DeviceEvents kDeviceEvents{on_data_offer, on_selection, on_finished, on_selection};

void on_send(void* data, wl_proxy*, const char* mime_type, std::int32_t fd) {
  auto* state = static_cast<State*>(data);
  if (state->stall) {
    state->held.push_back(fd);
    return;
  }
  for (const auto& [type, bytes] : state->types) {
    if (type != mime_type) continue;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + sent, bytes.size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    break;
  }
  ::close(fd);
  std::printf("sent %s\n", mime_type);
  std::fflush(stdout);
}
void on_cancelled(void* data, wl_proxy*) { static_cast<State*>(data)->cancelled = true; }
constexpr SourceEvents kSourceEvents{on_send, on_cancelled};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "own") != 0) {
    std::fprintf(stderr, "usage: wayland_test_client own [--stall] TYPE TEXT|@FILE...\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  State state;
  int i = 2;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (std::strcmp(argv[i], "--stall") == 0) {
      state.stall = true;
    } else if (std::strcmp(argv[i], "--primary") == 0) {
      state.primary = true;
    } else {
      std::fprintf(stderr, "wayland_test_client: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - i) % 2 != 0) {
    std::fprintf(stderr, "wayland_test_client: every type needs its content\n");
    return 2;
  }
  for (; i + 1 < argc; i += 2) {
    std::string value = argv[i + 1];
    if (!value.empty() && value[0] == '@') {
      std::ifstream file(value.substr(1), std::ios::binary);
      value.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    state.types.emplace_back(argv[i], std::move(value));
  }
  auto control = DataControl::open(&kDeviceEvents, &state);
  if (!control) {
    std::fprintf(stderr, "wayland_test_client: %s\n", control.error().c_str());
    return 1;
  }
  state.control = control->get();
  wl_proxy* source = state.control->create_source(&kSourceEvents, &state);
  for (const auto& entry : state.types) state.control->offer(source, entry.first.c_str());
  if (state.primary) {
    state.control->set_primary_selection(source);
  } else {
    state.control->set_selection(source);
  }
  if (wl_display_roundtrip(state.control->display()) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!state.cancelled) {
    if (wl_display_dispatch(state.control->display()) < 0) return 1;
  }
  std::printf("cancelled\n");
  std::fflush(stdout);
  state.control->destroy_source(source);
  for (int fd : state.held) ::close(fd);
  return 0;
}
