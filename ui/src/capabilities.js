// What the desktop lets the program do, as the core's get_capabilities
// answers: whether windows have positions the page can read and set,
// whether the program knows which application was in front and can bring
// it back, whether a hotkey is known to be free at once, and whether the
// desktop's input time is known; how the global hotkey is had ("grab":
// the program grabs it, "portal": the desktop binds it through its
// shortcuts portal, "desktop": the user binds `vemra toggle` in the
// desktop's own settings), the backend and the desktop by name, and notes
// on what does not work here. The page asks these before relying on any
// of it.

import { host as coreHost } from './bridge.js';

// Everything, as on an X11 desktop: what the page takes until the core has
// answered, or when it cannot.
export const FULL_CAPABILITIES = Object.freeze({
  windowPositions: true,
  frontAppTracking: true,
  activation: true,
  syncHotkeyGrab: true,
  focusServerTime: true,
  hotkeyMode: 'grab',
  backend: 'x11',
  desktop: '',
  notes: Object.freeze([]),
});

const HOTKEY_MODES = ['grab', 'portal', 'desktop'];

// The core's answer as a plain object of the same keys; only an explicit
// false takes a capability away, and a text or list of another kind is
// left at its default.
export function readCapabilities(answer) {
  const can = { ...FULL_CAPABILITIES };
  if (!answer || typeof answer !== 'object') return can;
  for (const key of Object.keys(can)) {
    if (typeof can[key] === 'boolean' && answer[key] === false) can[key] = false;
  }
  if (HOTKEY_MODES.includes(answer.hotkeyMode)) can.hotkeyMode = answer.hotkeyMode;
  if (typeof answer.backend === 'string' && answer.backend) can.backend = answer.backend;
  if (typeof answer.desktop === 'string') can.desktop = answer.desktop;
  if (Array.isArray(answer.notes)) can.notes = Object.freeze(answer.notes.filter((note) => typeof note === 'string' && note));
  return can;
}

// The capabilities the page's parts share: one object, filled in by load()
// at start-up, read by each part when it acts.
export function createCapabilities(deps = {}) {
  const host = deps.host ?? coreHost;
  const can = { ...FULL_CAPABILITIES };
  return Object.assign(can, {
    async load() {
      let answer = null;
      try {
        answer = await host.getCapabilities();
      } catch (error) {
        console.error('Failed to read what the desktop can do:', error);
      }
      const read = readCapabilities(answer);
      for (const key of Object.keys(FULL_CAPABILITIES)) can[key] = read[key];
      return can;
    },
  });
}
