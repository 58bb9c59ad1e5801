// A small X client that the desktop tests start as "another application".
//
//   x11_test_client own [--stuck] [--chunk BYTES] [--then] TARGET=VALUE ...
//     Takes the CLIPBOARD selection and serves the given targets (and
//     TARGETS). VALUE is the content itself, or @FILE for a file's bytes.
//     --chunk sets the piece size above which INCR is used. --stuck takes the
//     selection and never answers a request. --delay-ms waits that long
//     before each piece of an INCR transfer. Each --then starts the next set
//     of contents, which the client switches to on SIGUSR1 by setting the
//     selection again itself (same owner, new time). Prints "ready" once it
//     owns the selection (and again after each switch); exits when another
//     client takes the selection or on SIGTERM.
//
//   x11_test_client window [--class C] [--instance I] [--gtk-app-id ID]
//                          [--kde-desktop-file F] [--bamf-desktop-file F]
//     Maps a top-level window with these properties, prints "window <id>"
//     once it is mapped and runs until SIGTERM.
//
//   x11_test_client grab [--num-lock-only] COMBINATION
//     Grabs a key combination on the root window as a hotkey program does,
//     in every Caps Lock / Num Lock variant; with --num-lock-only just the
//     variant typed with Num Lock on, as a program does that grabs only the
//     keyboard state it was set up in. COMBINATION is modifiers and a keysym
//     name joined by "+" (ctrl, shift, alt, super), e.g. "ctrl+alt+j".
//     Prints "grabbed" once the server has granted the grab (status 3 when
//     another client holds the combination), then "pressed" for each press
//     of it, and runs until SIGTERM.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Content {
  std::map<std::string, std::string> targets;  // target name → bytes
};

struct IncrTransfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  std::size_t offset;
  bool done;
};

int fail(const char* message) {
  std::fprintf(stderr, "x11_test_client: %s\n", message);
  return 2;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int signal_fd_for(std::initializer_list<int> signals) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : signals) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  return signalfd(-1, &mask, SFD_CLOEXEC);
}

Time server_time(Display* display, Window window) {
  Atom atom = XInternAtom(display, "_TEST_TIMESTAMP", False);
  unsigned char nothing = 0;
  XChangeProperty(display, window, atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XEvent event;
  for (;;) {
    XWindowEvent(display, window, PropertyChangeMask, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == atom) return event.xproperty.time;
  }
}

int run_owner(int argc, char** argv) {
  bool stuck = false;
  std::size_t chunk = 0;
  int delay_ms = 0;
  std::vector<Content> contents(1);
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--stuck") {
      stuck = true;
    } else if (arg == "--chunk" && i + 1 < argc) {
      chunk = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--delay-ms" && i + 1 < argc) {
      delay_ms = std::atoi(argv[++i]);
    } else if (arg == "--then") {
      contents.emplace_back();
    } else {
      auto equals = arg.find('=');
      if (equals == std::string::npos) return fail("expected TARGET=VALUE");
      std::string value = arg.substr(equals + 1);
      if (!value.empty() && value[0] == '@') {
        auto file = read_file(value.substr(1));
        if (!file) return fail("cannot read a content file");
        value = *file;
      }
      contents.back().targets[arg.substr(0, equals)] = value;
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the display");
  const int signals = signal_fd_for({SIGTERM, SIGUSR1});
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom targets_atom = XInternAtom(display, "TARGETS", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  const Atom atom_type = XA_ATOM;
  if (chunk == 0) chunk = static_cast<std::size_t>(XMaxRequestSize(display)) * 4 - 1024;

  std::size_t current = 0;
  auto take = [&] {
    XSetSelectionOwner(display, clipboard, window, server_time(display, window));
    XSync(display, False);
    if (XGetSelectionOwner(display, clipboard) != window) return false;
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
  };
  if (!take()) return fail("could not take the selection");

  std::vector<IncrTransfer> transfers;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        XCloseDisplay(display);
        return 0;
      }
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        for (IncrTransfer& transfer : transfers) {
          if (transfer.done || transfer.requestor != event.xproperty.window ||
              transfer.property != event.xproperty.atom) {
            continue;
          }
          if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
          const std::size_t length = std::min(chunk, transfer.data.size() - transfer.offset);
          XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(transfer.data.data() + transfer.offset),
                          static_cast<int>(length));
          transfer.offset += length;
          if (length == 0) transfer.done = true;
          XFlush(display);
        }
        std::erase_if(transfers, [](const IncrTransfer& t) { return t.done; });
        continue;
      }
      if (event.type != SelectionRequest || stuck) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      reply.property = None;
      const Atom property = request.property != None ? request.property : request.target;
      const Content& content = contents[current];
      if (request.target == targets_atom) {
        std::vector<Atom> offered{targets_atom};
        for (const auto& [name, value] : content.targets) offered.push_back(XInternAtom(display, name.c_str(), False));
        XChangeProperty(display, request.requestor, property, atom_type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.property = property;
      } else {
        char* name = XGetAtomName(display, request.target);
        auto found = content.targets.find(name != nullptr ? name : "");
        if (name != nullptr) XFree(name);
        if (found != content.targets.end()) {
          const std::string& data = found->second;
          if (data.size() > chunk) {
            long size = static_cast<long>(data.size());
            XSelectInput(display, request.requestor, PropertyChangeMask);
            XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers.push_back({request.requestor, property, request.target, data, 0, false});
          } else {
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          }
          reply.property = property;
        }
      }
      XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(display);
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGTERM) break;
      if (info.ssi_signo == SIGUSR1 && current + 1 < contents.size()) {
        ++current;
        if (!take()) return fail("could not take the selection again");
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}

int run_window(int argc, char** argv) {
  std::string klass = "TestApp";
  std::string instance = "testapp";
  std::map<std::string, std::string> properties;
  for (int i = 0; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::string value = argv[i + 1];
    if (arg == "--class")
      klass = value;
    else if (arg == "--instance")
      instance = value;
    else if (arg == "--gtk-app-id")
      properties["_GTK_APPLICATION_ID"] = value;
    else if (arg == "--kde-desktop-file")
      properties["_KDE_NET_WM_DESKTOP_FILE"] = value;
    else if (arg == "--bamf-desktop-file")
      properties["_BAMF_DESKTOP_FILE"] = value;
    else
      return fail("unknown window option");
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the display");
  const int signals = signal_fd_for({SIGTERM});
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 1, 0, 0xffffff);
  XClassHint hint;
  hint.res_name = instance.data();
  hint.res_class = klass.data();
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, klass.c_str());
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (const auto& [name, value] : properties) {
    XChangeProperty(display, window, XInternAtom(display, name.c_str(), False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  }
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  bool announced = false;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !announced) {
        std::printf("window %lu\n", window);
        std::fflush(stdout);
        announced = true;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) break;
  }
  XCloseDisplay(display);
  return 0;
}

int grab_error = 0;

int remember_error(Display*, XErrorEvent* error) {
  if (grab_error == 0) grab_error = error->error_code;
  return 0;
}

int run_grab(int argc, char** argv) {
  bool num_lock_only = false;
  if (argc == 2 && std::string(argv[0]) == "--num-lock-only") {
    num_lock_only = true;
    --argc;
    ++argv;
  }
  if (argc != 1) return fail("usage: x11_test_client grab [--num-lock-only] MODIFIER+...+KEY");
  std::string combination = argv[0];
  unsigned int modifiers = 0;
  std::size_t start = 0;
  for (std::size_t plus; (plus = combination.find('+', start)) != std::string::npos; start = plus + 1) {
    const std::string name = combination.substr(start, plus - start);
    if (name == "ctrl")
      modifiers |= ControlMask;
    else if (name == "shift")
      modifiers |= ShiftMask;
    else if (name == "alt")
      modifiers |= Mod1Mask;
    else if (name == "super")
      modifiers |= Mod4Mask;
    else
      return fail("unknown modifier");
  }
  const KeySym keysym = XStringToKeysym(combination.substr(start).c_str());
  if (keysym == NoSymbol) return fail("unknown key");

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the display");
  const int signals = signal_fd_for({SIGTERM});
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return fail("the key is not on this keyboard");
  const Window root = DefaultRootWindow(display);
  XSetErrorHandler(remember_error);
  // Num Lock is Mod2 in the X server's default keymap (and in Xvfb's).
  std::vector<unsigned int> variants{Mod2Mask};
  if (!num_lock_only) variants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned int extra : variants) {
    XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (grab_error != 0) {
    std::fprintf(stderr, "x11_test_client: the grab was refused (X error %d)\n", grab_error);
    return 3;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress && event.xkey.keycode == keycode) {
        std::printf("pressed\n");
        std::fflush(stdout);
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) break;
  }
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: x11_test_client own|window|grab ...");
  std::string mode = argv[1];
  if (mode == "own") return run_owner(argc - 2, argv + 2);
  if (mode == "window") return run_window(argc - 2, argv + 2);
  if (mode == "grab") return run_grab(argc - 2, argv + 2);
  return fail("unknown mode");
}
