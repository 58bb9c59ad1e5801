// A keyboard for the Wayland desktop suite: a virtual keyboard of the
// compositor with a whole layout ("us", made by xkbcommon), on which it
// presses and releases the named keys, as a user's keyboard does. Unlike a
// keyboard that carries only the keys it types, every key has its usual
// code, which GTK's key bindings (a dialog's Return and Escape) look up.
//
//   wayland_test_keyboard KEYSYM...    e.g. wayland_test_keyboard Return
//
// Exits with 0 once the compositor has had every key, 2 for an unknown key
// name, 1 when the compositor or its virtual keyboards are missing.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// The key code (xkb's, evdev's + 8) of the keysym's first key at level 0.
xkb_keycode_t keycode_of(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] == keysym) return code;
    }
  }
  return XKB_KEYCODE_INVALID;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wayland_test_keyboard KEYSYM...\n");
    return 2;
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (keymap == nullptr) {
    std::fprintf(stderr, "wayland_test_keyboard: no \"us\" keymap\n");
    return 1;
  }
  std::vector<xkb_keycode_t> codes;
  for (int i = 1; i < argc; ++i) {
    const xkb_keysym_t keysym = xkb_keysym_from_name(argv[i], XKB_KEYSYM_NO_FLAGS);
    const xkb_keycode_t code = keysym == XKB_KEY_NoSymbol ? XKB_KEYCODE_INVALID : keycode_of(keymap, keysym);
    if (code == XKB_KEYCODE_INVALID) {
      std::fprintf(stderr, "wayland_test_keyboard: no key %s\n", argv[i]);
      return 2;
    }
    codes.push_back(code);
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::string keymap_text(text);
  std::free(text);

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wayland_test_keyboard: no Wayland compositor\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.seat == nullptr || globals.manager == nullptr) {
    std::fprintf(stderr, "wayland_test_keyboard: the compositor offers no virtual keyboards\n");
    return 1;
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);

  // The keymap as the protocol takes it: a file of the text with its end.
  const int fd = memfd_create("vemra-test-keymap", MFD_CLOEXEC);
  const std::size_t size = keymap_text.size() + 1;
  if (fd < 0 || write(fd, keymap_text.c_str(), size) != static_cast<ssize_t>(size)) {
    std::fprintf(stderr, "wayland_test_keyboard: cannot write the keymap\n");
    return 1;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  wl_display_roundtrip(display);

  std::uint32_t time = 1;
  for (const xkb_keycode_t code : codes) {
    zwp_virtual_keyboard_v1_key(keyboard, time++, code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    wl_display_roundtrip(display);
    zwp_virtual_keyboard_v1_key(keyboard, time++, code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  const int flushed = wl_display_roundtrip(display);
  wl_display_disconnect(display);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return flushed < 0 ? 1 : 0;
}
