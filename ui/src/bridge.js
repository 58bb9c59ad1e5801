// The one module of the page that talks to the host program.
//
// Commands go to the core by name with a JSON object of arguments and
// answer with a promise: it resolves with the command's JSON result and
// rejects with exactly the command's error text (a string). The host
// answers with the result as JSON text, parsed here (WebKit carries a
// string from the host far more cheaply than a structured value).
//
// Events come from the core by name with a JSON payload. Besides the core's
// own events ("clipboard-changed", "theme-changed", "open-settings"), the
// shell sends three about the page's own window:
//   "vemra://window-focus"    payload true (gained focus) or false (lost it)
//   "vemra://window-moved"    payload {x, y}: outer position, physical pixels
//   "vemra://window-resized"  payload {width, height}: inner size, physical pixels
//
// The shell's own operations (the page's window, launch at login, the
// clipboard) are not commands of the core and use their own names
// ("window.hide", "autostart.enable", "clipboard.writeText", ...).

const CHANNEL = 'vemra';

export const WINDOW_FOCUS_EVENT = 'vemra://window-focus';
export const WINDOW_MOVED_EVENT = 'vemra://window-moved';
export const WINDOW_RESIZED_EVENT = 'vemra://window-resized';

// event name -> Set of handlers
const listeners = new Map();

function channel() {
  const handler = globalThis.webkit?.messageHandlers?.[CHANNEL];
  if (!handler || typeof handler.postMessage !== 'function') {
    throw 'Vemra host is not available';
  }
  return handler;
}

// The host rejects with an Error carrying the text; callers get the text.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

async function post(message) {
  let handler;
  try {
    handler = channel();
  } catch (error) {
    throw errorText(error);
  }
  try {
    const result = await handler.postMessage(message);
    return typeof result === 'string' ? JSON.parse(result) : null;
  } catch (error) {
    throw errorText(error);
  }
}

function plainArgs(args, what) {
  if (args === undefined || args === null) return {};
  if (typeof args !== 'object' || Array.isArray(args)) {
    return Promise.reject(`Arguments of ${what} must be an object`);
  }
  return args;
}

// Calls a command of the core. Resolves with its result (null when it has
// none); rejects with its error text.
export function invoke(name, args) {
  if (typeof name !== 'string' || name === '') return Promise.reject('A command needs a name');
  const checked = plainArgs(args, name);
  if (checked instanceof Promise) return checked;
  return post({ cmd: name, args: checked });
}

function op(name, args = {}) {
  return post({ op: name, args });
}

// Subscribes `handler(payload, name)` to an event; returns the function that
// unsubscribes it (calling it twice is harmless).
export function listen(event, handler) {
  if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  // Wrapped, so that the same function can be subscribed twice and each
  // subscription removed on its own.
  const entry = (payload) => handler(payload, event);
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

// Called by the host for each event. One failing handler does not keep the
// others from running.
function deliver(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of [...set]) {
    try {
      entry(payload);
    } catch (error) {
      console.error(`Handler of ${event} failed:`, error);
    }
  }
}

if (!Object.prototype.hasOwnProperty.call(globalThis, '__vemraEvent')) {
  Object.defineProperty(globalThis, '__vemraEvent', {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

// The page's own window (the popup). Reads are in physical pixels, sizes
// and positions that the page sets are in logical pixels.
export const appWindow = Object.freeze({
  hide: () => op('window.hide'),
  // What closing the window does: the popup hides.
  close: () => op('window.close'),
  center: () => op('window.center'),
  setSize: (width, height) => op('window.setSize', { width, height }),
  setPosition: (x, y) => op('window.setPosition', { x, y }),
  // {x, y}
  outerPosition: () => op('window.outerPosition'),
  // {width, height}
  innerSize: () => op('window.innerSize'),
  outerSize: () => op('window.outerSize'),
  // {position: {x, y}, size: {width, height}, scaleFactor}, or null
  currentMonitor: () => op('window.currentMonitor'),
  isVisible: () => op('window.isVisible'),
  // Starts moving the window with the pointer; call from a mousedown.
  startDragging: () => op('window.startDragging'),
  toggleMaximize: () => op('window.toggleMaximize'),
  // Each returns its unlisten function.
  onFocusChanged: (handler) => listen(WINDOW_FOCUS_EVENT, (focused) => handler(focused === true)),
  onMoved: (handler) => listen(WINDOW_MOVED_EVENT, (position) => handler(position)),
  onResized: (handler) => listen(WINDOW_RESIZED_EVENT, (size) => handler(size)),
});

// The page's life in its web process. While the popup stays hidden for
// long the host may end that process, and loads the page again at the next
// showing; before, it asks the page for its view state.
export const pageLife = Object.freeze({
  // provide() answers the view state to keep (an object that JSON can
  // carry), or {keep: true} while the page must not be released.
  onRelease(provide) {
    globalThis.__vemraViewState = () => {
      try {
        return JSON.stringify(provide() ?? null);
      } catch (error) {
        console.error('The view state could not be kept:', error);
        return JSON.stringify({ keep: true });
      }
    };
  },
  // The state the page gave when it was released, once; null otherwise.
  takeViewState: () => op('page.takeViewState'),
});

// Launch at login.
export const autostart = Object.freeze({
  enable: () => op('autostart.enable'),
  disable: () => op('autostart.disable'),
  isEnabled: () => op('autostart.isEnabled'),
});

// Puts a text on the clipboard.
export function writeClipboardText(text) {
  if (typeof text !== 'string') return Promise.reject('writeClipboardText needs a string');
  return op('clipboard.writeText', { text });
}
