#include "platform/linux/x11/hotkey_registrar.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <string_view>
#include <utility>

#include "platform/linux/x11/x11_support.h"

namespace vemra::platform::linux_x11 {

namespace {

struct NamedKey {
  std::string_view name;
  KeySym keysym;
};

constexpr std::array kNamedKeys = {
    NamedKey{"ARROWUP", XK_Up},
    NamedKey{"ARROWDOWN", XK_Down},
    NamedKey{"ARROWLEFT", XK_Left},
    NamedKey{"ARROWRIGHT", XK_Right},
    NamedKey{"ENTER", XK_Return},
    NamedKey{"SPACE", XK_space},
    NamedKey{"TAB", XK_Tab},
    NamedKey{"ESCAPE", XK_Escape},
    NamedKey{"BACKSPACE", XK_BackSpace},
    NamedKey{"DELETE", XK_Delete},
    NamedKey{"INSERT", XK_Insert},
    NamedKey{"HOME", XK_Home},
    NamedKey{"END", XK_End},
    NamedKey{"PAGEUP", XK_Page_Up},
    NamedKey{"PAGEDOWN", XK_Page_Down},
    NamedKey{"CAPSLOCK", XK_Caps_Lock},
    NamedKey{"NUMLOCK", XK_Num_Lock},
    NamedKey{"SCROLLLOCK", XK_Scroll_Lock},
    NamedKey{"PRINTSCREEN", XK_Print},
    NamedKey{"PAUSE", XK_Pause},
    NamedKey{"CONTEXTMENU", XK_Menu},
    NamedKey{"CLEAR", XK_Clear},
    NamedKey{"HELP", XK_Help},
    NamedKey{"AUDIOVOLUMEUP", XF86XK_AudioRaiseVolume},
    NamedKey{"AUDIOVOLUMEDOWN", XF86XK_AudioLowerVolume},
    NamedKey{"AUDIOVOLUMEMUTE", XF86XK_AudioMute},
    NamedKey{"MEDIAPLAYPAUSE", XF86XK_AudioPlay},
    NamedKey{"MEDIASTOP", XF86XK_AudioStop},
    NamedKey{"MEDIATRACKNEXT", XF86XK_AudioNext},
    NamedKey{"MEDIATRACKPREVIOUS", XF86XK_AudioPrev},
};

// The modifier bits that say nothing about the combination: Caps Lock and
// Num Lock (and Scroll Lock where it is a modifier) are grabbed in every
// variant and masked off when matching.
constexpr unsigned int kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The modifier mask (Mod1..Mod5) that carries `keysym` in the server's
// modifier map, or `fallback` when no modifier carries it.
unsigned int modifier_mask_of(Display* display, KeySym keysym, unsigned int fallback) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return fallback;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  unsigned int mask = 0;
  if (code != 0) {
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex && mask == 0; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
          mask = 1u << modifier;
          break;
        }
      }
    }
  }
  XFreeModifiermap(map);
  return mask != 0 ? mask : fallback;
}

Display* gdk_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  try {
    auto* registrar = static_cast<X11HotkeyRegistrar*>(data);
    return registrar->handle_x_event(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  } catch (...) {
    return GDK_FILTER_CONTINUE;
  }
}

}  // namespace

Result<std::uint32_t> keysym_for_key(const std::string& key) {
  if (key.empty()) return std::unexpected(std::string("the hotkey names no key"));
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    // Printable ASCII characters are their own keysyms; letters are grabbed
    // by their unshifted (lower-case) symbol.
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 'a');
    if (c > 0x20 && c < 0x7f) return static_cast<std::uint32_t>(c);
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == key) return static_cast<std::uint32_t>(named.keysym);
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') {
        number = 0;
        break;
      }
      number = number * 10 + (key[i] - '0');
    }
    if (number >= 1 && number <= 24) return static_cast<std::uint32_t>(XK_F1 + (number - 1));
  }
  // One non-ASCII character: its Unicode keysym, by its lower-case form as
  // keyboards carry letters.
  if (static_cast<unsigned char>(key[0]) >= 0x80 &&
      g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr) &&
      g_utf8_strlen(key.data(), static_cast<gssize>(key.size())) == 1) {
    gunichar c = g_unichar_tolower(g_utf8_get_char(key.data()));
    // A legacy keysym where X has one, else the Unicode keysym 0x01000000 + c.
    return static_cast<std::uint32_t>(gdk_unicode_to_keyval(c));
  }
  return std::unexpected("the key \"" + key + "\" cannot be used for a hotkey on this desktop");
}

Result<std::unique_ptr<X11HotkeyRegistrar>> X11HotkeyRegistrar::create() {
  Display* display = gdk_xdisplay();
  if (display == nullptr) return std::unexpected(std::string("global hotkeys need an X11 display"));
  detail::install_error_handler();
  std::unique_ptr<X11HotkeyRegistrar> registrar(new X11HotkeyRegistrar());
  // A held-down key then repeats as presses without releases in between,
  // which the registrar ignores, instead of as press/release pairs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  registrar->num_lock_mask_ = modifier_mask_of(display, XK_Num_Lock, Mod2Mask);
  gdk_window_add_filter(gdk_get_default_root_window(), &on_root_event, registrar.get());
  registrar->filter_installed_ = true;
  return registrar;
}

X11HotkeyRegistrar::X11HotkeyRegistrar() = default;

X11HotkeyRegistrar::~X11HotkeyRegistrar() {
  if (filter_installed_ && gdk_display_get_default() != nullptr) {
    gdk_window_remove_filter(gdk_get_default_root_window(), &on_root_event, this);
  }
  std::lock_guard lock(mutex_);
  if (gdk_xdisplay() != nullptr) (void)ungrab_all_locked();
}

std::vector<std::uint32_t> X11HotkeyRegistrar::lock_variants() const {
  return {0, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
}

HotkeyStatus X11HotkeyRegistrar::register_hotkey(const Hotkey& hotkey) {
  using Reason = HotkeyRefusal::Reason;
  Display* display = gdk_xdisplay();
  if (display == nullptr) return std::unexpected(HotkeyRefusal{Reason::other, "global hotkeys need an X11 display"});
  auto keysym = keysym_for_key(hotkey.key);
  if (!keysym) return std::unexpected(HotkeyRefusal{Reason::other, keysym.error()});

  const KeyCode keycode = XKeysymToKeycode(display, *keysym);
  if (keycode == 0) {
    return std::unexpected(HotkeyRefusal{Reason::not_on_keyboard, {}});
  }
  unsigned int modifiers = 0;
  if ((hotkey.modifiers & kModShift) != 0) modifiers |= ShiftMask;
  if ((hotkey.modifiers & kModControl) != 0) modifiers |= ControlMask;
  if ((hotkey.modifiers & kModAlt) != 0) modifiers |= modifier_mask_of(display, XK_Alt_L, Mod1Mask);
  if ((hotkey.modifiers & kModSuper) != 0) modifiers |= modifier_mask_of(display, XK_Super_L, Mod4Mask);
  // A symbol that sits on the shifted level of its key ("+" on many
  // layouts) is typed with Shift, so the combination includes it.
  if (XkbKeycodeToKeysym(display, keycode, 0, 0) != *keysym && XkbKeycodeToKeysym(display, keycode, 0, 1) == *keysym) {
    modifiers |= ShiftMask;
  }

  std::lock_guard lock(mutex_);
  for (const Grab& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) return {};  // already ours
  }

  GdkDisplay* gdk_display = gdk_display_get_default();
  const ::Window root = DefaultRootWindow(display);
  const auto variants = lock_variants();
  gdk_x11_display_error_trap_push(gdk_display);
  for (std::uint32_t extra : variants) {
    XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(gdk_display);  // syncs with the server
  if (error != 0) {
    // Some variants may have been granted; release exactly those of ours.
    gdk_x11_display_error_trap_push(gdk_display);
    for (std::uint32_t extra : variants) XUngrabKey(display, keycode, modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    XFlush(display);
    if (error == BadAccess) {
      return std::unexpected(HotkeyRefusal{Reason::taken, {}});
    }
    return std::unexpected(HotkeyRefusal{Reason::failed, "X error " + std::to_string(error)});
  }
  grabs_.push_back(Grab{hotkey, keycode, modifiers, false});
  return {};
}

std::expected<void, std::string> X11HotkeyRegistrar::ungrab_all_locked() {
  Display* display = gdk_xdisplay();
  if (display == nullptr) {
    grabs_.clear();
    return {};
  }
  GdkDisplay* gdk_display = gdk_display_get_default();
  const ::Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (const Grab& grab : grabs_) {
    for (std::uint32_t extra : lock_variants())
      XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | extra, root);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  XFlush(display);
  grabs_.clear();
  return {};
}

std::expected<void, std::string> X11HotkeyRegistrar::unregister_all() {
  std::lock_guard lock(mutex_);
  return ungrab_all_locked();
}

void X11HotkeyRegistrar::set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::uint32_t X11HotkeyRegistrar::last_event_time() const {
  std::lock_guard lock(mutex_);
  return last_event_time_;
}

void X11HotkeyRegistrar::forget_event_time() {
  std::lock_guard lock(mutex_);
  last_event_time_ = 0;
}

bool X11HotkeyRegistrar::handle_x_event(const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return false;
  const XKeyEvent& key = event->xkey;
  if (key.window != key.root) return false;

  Hotkey fired;
  HotkeyState state = HotkeyState::pressed;
  std::function<void(const Hotkey&, HotkeyState)> handler;
  {
    std::lock_guard lock(mutex_);
    const unsigned int modifiers = key.state & kModifierBits & ~(LockMask | num_lock_mask_);
    Grab* match = nullptr;
    for (Grab& grab : grabs_) {
      if (grab.keycode != key.keycode) continue;
      if (event->type == KeyPress && grab.modifiers == modifiers) {
        match = &grab;
        break;
      }
      // A release ends the press of this key whatever modifiers are still
      // held: the user may let go of them first.
      if (event->type == KeyRelease && grab.down) {
        match = &grab;
        break;
      }
    }
    if (match == nullptr) return false;
    last_event_time_ = static_cast<std::uint32_t>(key.time);
    if (event->type == KeyPress) {
      if (match->down) return true;  // auto-repeat of a held key
      match->down = true;
      state = HotkeyState::pressed;
    } else {
      match->down = false;
      state = HotkeyState::released;
    }
    fired = match->hotkey;
    handler = handler_;
  }
  // Called without the lock: the handler may register or unregister hotkeys.
  if (handler) {
    try {
      handler(fired, state);
    } catch (...) {
      // Nothing may escape into GDK's event dispatch.
    }
  }
  return true;
}

}  // namespace vemra::platform::linux_x11
