// The popup's memory of its position and size: restored once at start-up,
// snapped to the monitor's edges and centre a moment after the user lets
// go of it, saved a moment after every move or resize, and wiped by the
// settings panel's reset. The rules live in geometry-rules.js; this module
// runs them against the host. Where the desktop gives windows no positions
// the page can know (capabilities.windowPositions), only the size is
// remembered: the desktop places the popup.

import { appWindow as hostWindow, host as coreHost } from './bridge.js';
import { GEOMETRY_KEYS } from './setting-keys.js';
import { FULL_CAPABILITIES } from './capabilities.js';
import {
  RESET_SIZE,
  SETTLE_DELAY_MS,
  geometryToSave,
  monitorRect,
  restorePlan,
  scaleOf,
  snapPosition,
  windowRect,
} from './geometry-rules.js';

// How long a reset waits for the window to take its new size.
const RESIZE_WAIT_MS = 1000;
const RESIZE_POLL_MS = 20;

// deps (for tests): host (its getSetting and setSetting), appWindow,
// setTimeout, clearTimeout, capabilities (read at each use).
export function createGeometryMemory(deps = {}) {
  const host = deps.host ?? coreHost;
  const appWindow = deps.appWindow ?? hostWindow;
  const later = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const cancel = deps.clearTimeout ?? ((id) => globalThis.clearTimeout(id));
  const can = deps.capabilities ?? FULL_CAPABILITIES;
  const positions = () => can.windowPositions !== false;

  // Restores the stored geometry. A failed read rejects (it ends the page's
  // start-up); a window operation the host refuses is passed over, so the
  // history still loads.
  async function restore() {
    const values = [];
    for (const key of GEOMETRY_KEYS) values.push(await host.getSetting(key));
    const plan = restorePlan(values);
    if (plan.size) await appWindow.setSize(plan.size.width, plan.size.height).catch(() => {});
    if (!positions()) plan.position = null;
    if (plan.position) await appWindow.setPosition(plan.position.x, plan.position.y).catch(() => {});
    return plan;
  }

  // The window and its monitor, in logical pixels.
  async function measure() {
    const monitor = await appWindow.currentMonitor();
    const position = await appWindow.outerPosition();
    const size = await appWindow.innerSize();
    return { rect: windowRect(position, size, scaleOf(monitor)), area: monitorRect(monitor) };
  }

  async function snap() {
    if (!positions()) return;
    const monitor = await appWindow.currentMonitor();
    const area = monitorRect(monitor);
    if (!area) return;
    const scale = scaleOf(monitor);
    const position = await appWindow.outerPosition();
    // What is snapped is the window with its frame (the window manager's
    // title bar and borders), which the position also describes.
    const size = await (appWindow.outerSize ?? appWindow.innerSize)();
    const target = snapPosition(windowRect(position, size, scale), area);
    if (target) await appWindow.setPosition(target.x, target.y);
  }

  // Stores the window's geometry, each setting after the one before; a
  // failure stops the save (the next move or resize tries again).
  async function save() {
    if (!positions()) return saveSize();
    const { rect, area } = await measure();
    const values = geometryToSave(rect, area);
    if (!values) return false;
    for (let i = 0; i < GEOMETRY_KEYS.length; i += 1) {
      await host.setSetting(GEOMETRY_KEYS[i], values[i]);
    }
    return true;
  }

  // The size alone, where the window's position is not known.
  async function saveSize() {
    const scale = scaleOf(await appWindow.currentMonitor().catch(() => null));
    const size = await appWindow.innerSize();
    const values = [Math.round(size.width / scale), Math.round(size.height / scale)];
    await host.setSetting(GEOMETRY_KEYS[2], String(values[0]));
    await host.setSetting(GEOMETRY_KEYS[3], String(values[1]));
    return true;
  }

  // Wipes the memory, then puts the popup at the reset size in the middle
  // of its monitor; the move and resize that follow save that again.
  async function reset() {
    for (const key of GEOMETRY_KEYS) await host.setSetting(key, '');
    await appWindow.setSize(RESET_SIZE.width, RESET_SIZE.height);
    await sizeTaken(RESET_SIZE);
    await appWindow.center();
    // A window already at that size and place reports no move or resize;
    // settle it all the same, so that what a restart finds is the reset
    // geometry and not the emptied settings.
    if (positions()) moved();
    else resized();
  }

  // A new size takes effect once the window manager has answered; the
  // shell centres the window at the size it has, so a centring sent at
  // once would centre the old size. Waits a moment for it, no longer.
  async function sizeTaken({ width, height }) {
    const scale = scaleOf(await appWindow.currentMonitor().catch(() => null));
    for (let waited = 0; waited < RESIZE_WAIT_MS; waited += RESIZE_POLL_MS) {
      const size = await appWindow.innerSize();
      if (Math.abs(size.width / scale - width) <= 1 && Math.abs(size.height / scale - height) <= 1) return;
      await new Promise((resolve) => later(resolve, RESIZE_POLL_MS));
    }
  }

  let moveTimer = null;
  let resizeTimer = null;
  const quietly = (promise) => promise.catch(() => {});

  function moved() {
    // Nothing to snap or keep of a place the page cannot know.
    if (!positions()) return;
    if (moveTimer !== null) cancel(moveTimer);
    moveTimer = later(() => {
      moveTimer = null;
      quietly(snap().then(save));
    }, SETTLE_DELAY_MS);
  }

  function resized() {
    if (resizeTimer !== null) cancel(resizeTimer);
    resizeTimer = later(() => {
      resizeTimer = null;
      quietly(save());
    }, SETTLE_DELAY_MS);
  }

  // Follows the window's moves and resizes; answers the function that stops.
  function watch() {
    const stops = [appWindow.onMoved(moved), appWindow.onResized(resized)];
    return () => {
      stops.forEach((stop) => stop());
      if (moveTimer !== null) cancel(moveTimer);
      if (resizeTimer !== null) cancel(resizeTimer);
      moveTimer = null;
      resizeTimer = null;
    };
  }

  return { restore, snap, save, reset, watch };
}
