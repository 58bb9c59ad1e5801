// "Another application's window" for the Wayland tests: one xdg-shell
// toplevel with the given app id and title, drawn as a small grey buffer so
// that the compositor maps it.
//
//   xdg_test_window APP_ID TITLE
//
// Prints "mapped" once its first buffer is committed; runs until it is
// stopped or the compositor closes it (then exits with 0).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool configured = false;
  bool mapped = false;
  bool closed = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    state->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    (void)version;  // version 1 is enough
    state->wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_ping(void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }
constexpr xdg_wm_base_listener kWmBaseListener{on_ping};

void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* state = static_cast<State*>(data);
  xdg_surface_ack_configure(surface, serial);
  // The same small buffer whatever size the compositor asks for.
  wl_surface_attach(state->surface, state->buffer, 0, 0);
  wl_surface_damage(state->surface, 0, 0, kWidth, kHeight);
  wl_surface_commit(state->surface);
  state->configured = true;
}
constexpr xdg_surface_listener kSurfaceListener{on_surface_configure};

void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void on_toplevel_close(void* data, xdg_toplevel*) { static_cast<State*>(data)->closed = true; }
// Events of later versions than the one bound: never sent.
void on_configure_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void on_wm_capabilities(void*, xdg_toplevel*, wl_array*) {}
constexpr xdg_toplevel_listener kToplevelListener{on_toplevel_configure, on_toplevel_close, on_configure_bounds,
                                                  on_wm_capabilities};

// A grey buffer in shared memory.
wl_buffer* make_buffer(wl_shm* shm) {
  const int stride = kWidth * 4;
  const int size = stride * kHeight;
  const auto bytes = static_cast<std::size_t>(size);
  const int fd = ::memfd_create("vemra-test-window", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, size) != 0) return nullptr;
  void* pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  std::memset(pixels, 0x80, bytes);
  ::munmap(pixels, bytes);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xdg_test_window APP_ID TITLE\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xdg_test_window: no Wayland display\n");
    return 1;
  }
  State state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &state);
  if (wl_display_roundtrip(display) < 0) return 1;
  if (state.compositor == nullptr || state.shm == nullptr || state.wm_base == nullptr) {
    std::fprintf(stderr, "xdg_test_window: the compositor offers no xdg-shell\n");
    return 1;
  }
  xdg_wm_base_add_listener(state.wm_base, &kWmBaseListener, &state);
  state.buffer = make_buffer(state.shm);
  if (state.buffer == nullptr) {
    std::fprintf(stderr, "xdg_test_window: no shared memory for the buffer\n");
    return 1;
  }
  state.surface = wl_compositor_create_surface(state.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(state.wm_base, state.surface);
  xdg_surface_add_listener(surface, &kSurfaceListener, &state);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &state);
  xdg_toplevel_set_app_id(toplevel, argv[1]);
  xdg_toplevel_set_title(toplevel, argv[2]);
  wl_surface_commit(state.surface);  // the first commit, without a buffer, asks for a configure
  while (!state.closed) {
    if (wl_display_dispatch(display) < 0) return 1;
    if (state.configured && !state.mapped) {
      // The buffer is committed; once the compositor answers a round trip
      // it has taken it.
      if (wl_display_roundtrip(display) < 0) return 1;
      state.mapped = true;
      std::printf("mapped\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
