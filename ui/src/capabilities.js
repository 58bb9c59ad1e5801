// What the desktop lets the program do, as the core's get_capabilities
// answers: whether windows have positions the page can read and set,
// whether the program knows which application was in front and can bring
// it back, whether a hotkey is known to be free at once, and whether the
// desktop's input time is known. The page asks these before relying on
// any of it.

import { host as coreHost } from './bridge.js';

// Everything, as on an X11 desktop: what the page takes until the core has
// answered, or when it cannot.
export const FULL_CAPABILITIES = Object.freeze({
  windowPositions: true,
  frontAppTracking: true,
  activation: true,
  syncHotkeyGrab: true,
  focusServerTime: true,
});

// The core's answer as a plain object of the five; only an explicit false
// takes a capability away.
export function readCapabilities(answer) {
  const can = { ...FULL_CAPABILITIES };
  if (!answer || typeof answer !== 'object') return can;
  for (const key of Object.keys(can)) {
    if (answer[key] === false) can[key] = false;
  }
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
