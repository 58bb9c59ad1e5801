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
//
// The rest of the page calls the named functions below (`host`, `appWindow`,
// `autostart`, ...); the wire names are spelled here only.

const CHANNEL = 'vemra';

export const WINDOW_FOCUS_EVENT = 'vemra://window-focus';
export const WINDOW_MOVED_EVENT = 'vemra://window-moved';
export const WINDOW_RESIZED_EVENT = 'vemra://window-resized';

// The core's commands the page calls, by the name of their function below.
const COMMANDS = Object.freeze({
  getClipboardItems: 'get_clipboard_items',
  searchItems: 'search_items',
  getItemText: 'get_item_text',
  addItem: 'add_item',
  updateItemText: 'update_item_text',
  deleteItem: 'delete_item',
  undoDelete: 'undo_delete',
  pinItem: 'pin_item',
  unpinItem: 'unpin_item',
  pasteItem: 'paste_item',
  restorePreviousApp: 'restore_previous_app',
  clearHistory: 'clear_history',
  fetchUrlMeta: 'fetch_url_meta',
  fetchOgImage: 'fetch_og_image',
  openPreview: 'open_preview',
  getSetting: 'get_setting',
  setSetting: 'set_setting',
  getHotkey: 'get_hotkey',
  updateHotkey: 'update_hotkey',
  beginHotkeyRecording: 'begin_hotkey_recording',
  endHotkeyRecording: 'end_hotkey_recording',
  getAppInfo: 'get_app_info',
  getFrontmostApp: 'get_frontmost_app',
  getCapabilities: 'get_capabilities',
  takeWelcome: 'take_welcome',
});

// The shell's operations, likewise.
const SHELL_OPS = Object.freeze({
  hide: 'window.hide',
  close: 'window.close',
  center: 'window.center',
  setSize: 'window.setSize',
  setPosition: 'window.setPosition',
  outerPosition: 'window.outerPosition',
  innerSize: 'window.innerSize',
  outerSize: 'window.outerSize',
  currentMonitor: 'window.currentMonitor',
  isVisible: 'window.isVisible',
  startDragging: 'window.startDragging',
  toggleMaximize: 'window.toggleMaximize',
  takeViewState: 'page.takeViewState',
  enableAutostart: 'autostart.enable',
  disableAutostart: 'autostart.disable',
  isAutostartEnabled: 'autostart.isEnabled',
  writeClipboardText: 'clipboard.writeText',
});

// The core's events the page listens to.
const CORE_EVENTS = Object.freeze({
  clipboardChanged: 'clipboard-changed',
  themeChanged: 'theme-changed',
  openSettings: 'open-settings',
  // The desktop's later answer about the hotkey (bound, another trigger,
  // refused, lost): {hotkey, trigger, problem}.
  hotkeyChanged: 'hotkey-changed',
});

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

// Why JSON cannot carry the message (a BigInt, a cycle), or null. Such a
// message would never reach the host, and its promise never settle.
function unsendable(message) {
  try {
    JSON.stringify(message);
    return null;
  } catch (error) {
    return errorText(error);
  }
}

async function post(message) {
  const refused = unsendable(message);
  if (refused !== null) throw `The arguments of ${message.cmd ?? message.op} cannot be sent: ${refused}`;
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
// none); rejects with its error text. Arguments that JSON cannot carry (a
// BigInt, an object that holds itself) reject at once, unsent.
export function invoke(name, args) {
  if (typeof name !== 'string' || name === '') return Promise.reject('A command needs a name');
  const checked = plainArgs(args, name);
  if (checked instanceof Promise) return checked;
  return post({ cmd: name, args: checked });
}

function op(name, args = {}) {
  return post({ op: SHELL_OPS[name], args });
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
  hide: () => op('hide'),
  // What closing the window does: the popup hides.
  close: () => op('close'),
  center: () => op('center'),
  setSize: (width, height) => op('setSize', { width, height }),
  setPosition: (x, y) => op('setPosition', { x, y }),
  // {x, y}
  outerPosition: () => op('outerPosition'),
  // {width, height}
  innerSize: () => op('innerSize'),
  outerSize: () => op('outerSize'),
  // {position: {x, y}, size: {width, height}, scaleFactor}, or null
  currentMonitor: () => op('currentMonitor'),
  isVisible: () => op('isVisible'),
  // Starts moving the window with the pointer; call from a mousedown.
  startDragging: () => op('startDragging'),
  toggleMaximize: () => op('toggleMaximize'),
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
  takeViewState: () => op('takeViewState'),
});

// Launch at login.
export const autostart = Object.freeze({
  enable: () => op('enableAutostart'),
  disable: () => op('disableAutostart'),
  isEnabled: () => op('isAutostartEnabled'),
});

// Puts a text on the clipboard.
export function writeClipboardText(text) {
  if (typeof text !== 'string') return Promise.reject('writeClipboardText needs a string');
  return op('writeClipboardText', { text });
}

function command(name, args) {
  return invoke(COMMANDS[name], args);
}

// The arguments of the two link lookups: `load` only when it is asked for.
function linkArgs(url, load) {
  return load === true ? { url, load: true } : { url };
}

// The core's commands. Each resolves with the command's result and rejects
// with its error text, as invoke does.
export const host = Object.freeze({
  // The list, each text cut to `chars` characters.
  getClipboardItems: (chars) => command('getClipboardItems', { chars }),
  // {query, total, items} for a query.
  searchItems: (query, limit, chars) => command('searchItems', { query, limit, chars }),
  // The whole text, or its first `chars` characters when they are given.
  getItemText: (id, chars) => command('getItemText', chars === undefined ? { id } : { id, chars }),
  // The new entry's id.
  addItem: (text) => command('addItem', { text }),
  updateItemText: (id, text) => command('updateItemText', { id, text }),
  // false when no entry had the id.
  deleteItem: (id) => command('deleteItem', { id }),
  // The id of the entry back in the list, or null.
  undoDelete: (id) => command('undoDelete', { id }),
  pinItem: (id) => command('pinItem', { id }),
  unpinItem: (id) => command('unpinItem', { id }),
  // null, or {reactivate: false} where the desktop cannot bring the user's
  // application back (the entry then waits on the clipboard).
  pasteItem: (id) => command('pasteItem', { id }),
  restorePreviousApp: () => command('restorePreviousApp'),
  clearHistory: () => command('clearHistory'),
  // A link's page: {title, description, image, site_name, favicon} (the
  // image and the site icon as addresses on the page's own scheme, or
  // null), or {deferred: 'single_use' | 'off'} when the link_previews
  // setting holds the lookup back. `load: true`: the user asked for it, and
  // the core looks it up whatever the setting says.
  fetchUrlMeta: (url, { load = false } = {}) => command('fetchUrlMeta', linkArgs(url, load)),
  // A link's preview image alone: its address on the page's own scheme,
  // null, or {deferred}, on the same terms.
  fetchOgImage: (url, { load = false } = {}) => command('fetchOgImage', linkArgs(url, load)),
  openPreview: (url) => command('openPreview', { url }),
  // Keys: setting-keys.js.
  getSetting: (key) => command('getSetting', { key }),
  setSetting: (key, value) => command('setSetting', { key, value }),
  getHotkey: () => command('getHotkey'),
  updateHotkey: (hotkey) => command('updateHotkey', { hotkey }),
  beginHotkeyRecording: () => command('beginHotkeyRecording'),
  endHotkeyRecording: () => command('endHotkeyRecording'),
  getAppInfo: () => command('getAppInfo'),
  getFrontmostApp: () => command('getFrontmostApp'),
  // {windowPositions, frontAppTracking, activation, syncHotkeyGrab,
  // focusServerTime}: what the desktop can do (capabilities.js).
  getCapabilities: () => command('getCapabilities'),
  takeWelcome: () => command('takeWelcome'),
  // The core's events; each returns its unlisten function.
  onClipboardChanged: (handler) => listen(CORE_EVENTS.clipboardChanged, handler),
  onThemeChanged: (handler) => listen(CORE_EVENTS.themeChanged, handler),
  onOpenSettings: (handler) => listen(CORE_EVENTS.openSettings, handler),
  onHotkeyChanged: (handler) => listen(CORE_EVENTS.hotkeyChanged, handler),
});
