#pragma once

// The global-hotkey registrar on X11: passive key grabs on the root window
// of GTK's own X connection, events taken from GDK's event stream.
//
// Thread rules: main (GTK) thread only, every method; the handler is called
// there too. The fields are guarded by `mutex_` all the same, so that a
// stray call from elsewhere cannot corrupt them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/hotkey.h"

namespace vemra::platform::linux_x11 {

// An X keysym and modifier mask for a hotkey, before it is grabbed.
struct KeyGrab {
  std::uint32_t keysym = 0;
  std::uint32_t modifiers = 0;  // X modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask, ...)
};

// The X keysym a hotkey's key names ("V" → XK_v, "F5" → XK_F5, "ENTER" →
// XK_Return, "," → XK_comma, a non-ASCII character → its Unicode keysym),
// or an error for a key X has no keysym for.
Result<std::uint32_t> keysym_for_key(const std::string& key);

class X11HotkeyRegistrar final : public HotkeyRegistrar {
 public:
  // Needs GTK initialised on an X11 display; fails otherwise.
  static Result<std::unique_ptr<X11HotkeyRegistrar>> create();
  ~X11HotkeyRegistrar() override;

  // Grabs the combination on the root window, also with Caps Lock and Num
  // Lock on. When another client holds any of these grabs, nothing stays
  // grabbed and the refusal is `taken`; a key with no keycode on this
  // keyboard is `not_on_keyboard`, another X error `failed` with its code.
  HotkeyStatus register_hotkey(const Hotkey& hotkey) override;
  Status unregister_all() override;
  void set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) override;

  // The X server time of the last hotkey press or release (0 before the
  // first), for presenting the popup with the time of the user's action so
  // that the window manager gives it the focus.
  std::uint32_t last_event_time() const;
  // Forgets that time, for a window shown at another program's request
  // (the session bus), which the window manager must not take for a
  // request as old as the last hotkey press.
  void forget_event_time();

  // Called by the GDK event filter with an XEvent; true when it was a hotkey
  // event and has been handled.
  bool handle_x_event(const void* xevent);

 private:
  struct Grab {
    Hotkey hotkey;
    std::uint32_t keycode = 0;
    std::uint32_t modifiers = 0;
    bool down = false;  // pressed and not yet released: repeats are ignored
  };

  X11HotkeyRegistrar();
  Status ungrab_all_locked();
  std::vector<std::uint32_t> lock_variants() const;

  mutable std::mutex mutex_;
  std::vector<Grab> grabs_;                                  // guarded by mutex_
  std::function<void(const Hotkey&, HotkeyState)> handler_;  // guarded by mutex_
  std::uint32_t last_event_time_ = 0;                        // guarded by mutex_
  std::uint32_t num_lock_mask_ = 0;                          // set once at creation
  bool filter_installed_ = false;
};

}  // namespace vemra::platform::linux_x11
