// The private Wayland desktop's driver for the Wayland desktop suite:
// running inside scripts/with-wayland (a headless sway, a virtual keyboard,
// a session bus, no X server), starting the real program on its Wayland
// backend with a data directory of its own, asking sway about its windows
// and the focus, typing through a virtual keyboard, and the clipboard
// through wl-clipboard's clients. Every process started here is stopped by
// its own PID.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { ClientSet } from '../../desktop/support/children.mjs';
import { makeDataDir, removeDir, run, skipWelcome, startVemra, waitFor } from '../../desktop/support/desktop.mjs';

export { holdFor, makeDataDir, removeDir, run, vemraCli, waitFor } from '../../desktop/support/desktop.mjs';

// A GTK window of "another application" with a chosen app id, built beside
// the program (tests/platform/wayland/wayland_test_window.cpp).
export const WAYLAND_TEST_WINDOW =
  process.env.VEMRA_WAYLAND_TEST_WINDOW ?? path.resolve('build/tests/platform/wayland/wayland_test_window');

// The suite runs only inside the private Wayland desktop; say so plainly
// elsewhere.
export function requireSway() {
  if (!process.env.SWAYSOCK || !process.env.WAYLAND_DISPLAY) {
    throw new Error('no sway session (run the suite inside scripts/with-wayland)');
  }
}

// --- sway's view of the windows ------------------------------------------

function* walk(node) {
  yield node;
  for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) yield* walk(child);
}

// Every application window sway manages: {id, pid, appId, name, focused, rect}.
export async function swayWindows() {
  const { code, stdout, stderr } = await run('swaymsg', ['-r', '-t', 'get_tree']);
  if (code !== 0) throw new Error(`swaymsg get_tree: ${stderr}`);
  const windows = [];
  for (const node of walk(JSON.parse(stdout))) {
    if ((node.type === 'con' || node.type === 'floating_con') && node.pid) {
      windows.push({
        id: node.id,
        pid: node.pid,
        appId: node.app_id ?? null,
        name: node.name ?? null,
        focused: node.focused === true,
        rect: node.rect,
      });
    }
  }
  return windows;
}

// The window that has the keyboard focus, or null.
export async function focusedWindow() {
  return (await swayWindows()).find((window) => window.focused) ?? null;
}

export async function windowOfPid(pid) {
  return (await swayWindows()).find((window) => window.pid === pid) ?? null;
}

// Gives a window the focus as a user's click on it would.
export async function focusWindow(window) {
  const { code, stderr } = await run('swaymsg', [`[con_id=${window.id}]`, 'focus']);
  if (code !== 0) throw new Error(`swaymsg focus: ${stderr}`);
}

// --- input -----------------------------------------------------------------

// A virtual keyboard with a whole "us" layout, built beside the program
// (tests/platform/wayland/wayland_test_keyboard.cpp).
export const WAYLAND_TEST_KEYBOARD =
  process.env.VEMRA_WAYLAND_TEST_KEYBOARD ?? path.resolve('build/tests/platform/wayland/wayland_test_keyboard');

// Presses and releases keys (X keysym names) on that keyboard, each on its
// usual key code, as a GTK dialog's key bindings need them.
export async function press(...names) {
  const { code, stderr } = await run(WAYLAND_TEST_KEYBOARD, names);
  if (code !== 0) throw new Error(`wayland_test_keyboard ${names.join(' ')}: ${stderr}`);
}

// Presses and releases keys on a virtual keyboard of its own (wtype), as
// the window with the focus receives them: `key('Return')`.
export async function key(...names) {
  const args = names.flatMap((name) => ['-k', name]);
  const { code, stderr } = await run('wtype', args);
  if (code !== 0) throw new Error(`wtype ${names.join(' ')}: ${stderr}`);
}

// --- processes ---------------------------------------------------------------

const clients = new ClientSet();
const track = (child, what) => clients.track(child, what);

// Stops every process this module started that is still running.
export async function stopAllClients() {
  await clients.stopAll();
}

// Opens a window of another application (app id `appId`) and waits until
// sway has mapped it and given it the focus.
export async function startTestWindow(appId, title = appId) {
  const child = track(spawn(WAYLAND_TEST_WINDOW, [appId, title], { stdio: ['ignore', 'pipe', 'pipe'] }), title);
  const window = await waitFor(
    async () => {
      if (child.exit) throw new Error(`${title} exited: ${JSON.stringify(child.exit)} ${child.stderr}`);
      const seen = await windowOfPid(child.pid);
      return seen?.focused ? seen : null;
    },
    { what: `the window ${title} mapped with the focus` },
  );
  return { ...window, process: child, stop: () => child.stop() };
}

// --- the clipboard -------------------------------------------------------

// Copies `data` (a string or Buffer) as another program does: wl-copy
// serves it, in the foreground so that it is stopped by its own PID, until
// the clipboard is replaced (or the suite stops it).
export function wlCopy(data, { type } = {}) {
  const args = ['--foreground', ...(type ? ['--type', type] : [])];
  const child = track(spawn('wl-copy', args, { stdio: ['pipe', 'ignore', 'pipe'] }), 'wl-copy');
  child.child.stdin.end(data);
  return child;
}

// What a program pasting now gets: {code, stdout (Buffer), stderr}.
export async function wlPaste({ type } = {}) {
  const args = ['--no-newline', ...(type ? ['--type', type] : [])];
  const child = track(spawn('wl-paste', args, { stdio: ['ignore', 'pipe', 'pipe'] }), 'wl-paste');
  const chunks = [];
  child.child.stdout.removeAllListeners('data');
  child.child.stdout.on('data', (chunk) => chunks.push(chunk));
  const [code] = await once(child.child, 'close');
  return { code, stdout: Buffer.concat(chunks), stderr: child.stderr };
}

// --- the program -------------------------------------------------------------

// Starts the real program through the `vemra` command on its Wayland
// backend, with the test door, and waits until its page has loaded (the
// popup stays hidden).
export async function startVemraOnWayland(dataDir, { env = {} } = {}) {
  await skipWelcome(dataDir);
  const vemra = startVemra(dataDir, { env: { VEMRA_BACKEND: 'wayland', ...env } });
  await waitFor(
    async () => {
      if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
      return (await vemra.request({ windows: true })).includes('main');
    },
    { timeout: 20000, what: 'the popup window' },
  );
  await vemra.waitForPage();
  return vemra;
}

// The popup's window as sway sees it (null while it is hidden).
export function popupWindow(vemra) {
  return windowOfPid(vemra.pid);
}

// Waits until the popup is mapped and has the focus.
export async function waitShownWithFocus(vemra, what = 'the popup shown with the focus') {
  return waitFor(
    async () => {
      const window = await popupWindow(vemra);
      return window?.focused ? window : null;
    },
    { what },
  );
}

export async function waitHidden(vemra, what = 'the popup hidden') {
  await waitFor(async () => (await popupWindow(vemra)) === null, { what });
}

// --- a test file's session ---------------------------------------------------

// What most files share: a data directory, the program on its Wayland
// backend (with `env` added), and, when `editor` names an app id, a window
// of another application with the focus. For a file's before(); the
// session ends with closeSession() in its after().
export async function openSession({ editor = null, env = {} } = {}) {
  requireSway();
  const dir = await makeDataDir();
  const vemra = await startVemraOnWayland(dir, { env });
  const window = editor ? await startTestWindow(editor, 'Editor') : null;
  return { dir, vemra, editor: window };
}

// Stops what the file started (every client of this module, the program)
// and removes the data directory.
export async function closeSession({ dir, vemra }) {
  await stopAllClients();
  await vemra?.stop();
  if (dir) await removeDir(dir);
}
