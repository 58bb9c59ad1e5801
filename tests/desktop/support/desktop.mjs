// The private desktop's driver, shared by the desktop suite and the figure
// scripts (bench/): running inside a private X desktop
// (scripts/with-desktop: Xvfb, openbox, a session bus), starting the real
// program on a data directory of its own, talking to its test door, and
// asking the X server about windows with the standard X tools. Every
// process started here is stopped by its own PID.

import { spawn, execFile } from 'node:child_process';
import { access, mkdtemp, rm, mkdir, readdir, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

// The programs: the built program, the store creator built beside it (the
// program's own start-up code, from tests/core/db/create_store.cpp) and the
// suite's X test client. Named by the environment, or by usePrograms.
export let VEMRA_BIN = process.env.VEMRA_BIN ?? path.resolve('build/src/app/vemra');
export let CREATE_STORE_BIN =
  process.env.VEMRA_CREATE_STORE ?? path.resolve(path.dirname(VEMRA_BIN), '../../tests/core/db/db_create_store');
export let X11_TEST_CLIENT =
  process.env.VEMRA_X11_TEST_CLIENT ?? path.resolve('build/tests/platform/linux/x11_test_client');
// A start that fails shows a message window when its stderr is not a
// terminal, and waits for the user to close it; the suite's failing starts
// leave it out (the start-up report test shows it on purpose).
process.env.VEMRA_NO_STARTUP_DIALOG ??= '1';
export const ARTIFACTS = process.env.VEMRA_ARTIFACTS ?? path.resolve('test-artifacts');

// Takes other copies of the programs from now on (the figure scripts run
// copies, so that a rebuild during a run does not matter).
export function usePrograms({ bin = VEMRA_BIN, createStore = CREATE_STORE_BIN, x11TestClient = X11_TEST_CLIENT }) {
  VEMRA_BIN = bin;
  CREATE_STORE_BIN = createStore;
  X11_TEST_CLIENT = x11TestClient;
}

export { sleep };

// True inside the private desktop. Otherwise starts the script at
// `scriptUrl` again inside one (scripts/with-desktop, with `flag` set in
// its environment to tell it so), passes SIGINT and SIGTERM on to it, ends
// this process with its status when it ends, and returns false. Call from
// the project's root.
export function insidePrivateDesktop(scriptUrl, flag) {
  if (process.env[flag] === '1') return true;
  const child = spawn('scripts/with-desktop', [process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, [flag]: '1' },
  });
  const forward = (signal) => () => child.kill(signal);
  process.on('SIGINT', forward('SIGINT'));
  process.on('SIGTERM', forward('SIGTERM'));
  child.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
  return false;
}

// Runs a program to completion; resolves with {code, stdout, stderr}.
export function run(file, args = [], options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: 20000, ...options }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

// Waits until `probe` returns a truthy value (or throws the last error).
export async function waitFor(probe, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
    }
    await sleep(interval);
  }
}

// A deliberate pause, named by `why`: for a test that shows something does
// NOT happen within `ms`, or that needs a pause as a user makes one. Never
// for something that will happen: wait for that with waitFor.
export async function holdFor(ms, why) {
  if (!why) throw new Error('holdFor: say why the test pauses');
  await sleep(ms);
}

// Waits until the page in `vemra`'s popup is at rest: no animation or
// transition running and nothing under the pointer, then one more frame
// painted. For pictures of the window.
export async function waitForPageAtRest(vemra, view = 'main') {
  await waitFor(
    () =>
      vemra.evaluate(
        `return document.querySelectorAll('body :hover').length === 0 &&
           document.getAnimations().every((animation) => animation.playState !== 'running');`,
        view,
      ),
    { what: 'the page at rest (no animation, nothing hovered)' },
  );
  await vemra.evaluate('await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))); return null;', view);
}

export async function makeDataDir() {
  return mkdtemp(path.join(tmpdir(), 'vemra-desktop-'));
}

export async function removeDir(dir) {
  await rm(dir, { recursive: true, force: true });
}

// Puts entries into the store of a data directory before the program
// starts: the store is created as the program's start-up creates it, and
// the entries are added to it with sqlite3.
export async function fillHistory(dataDir, entries) {
  const created = await run(CREATE_STORE_BIN, [dataDir]);
  if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
  const db = path.join(dataDir, 'com.vemra.app', 'vemra.db');
  const quote = (text) => (text === null ? 'NULL' : `'${String(text).replaceAll("'", "''")}'`);
  const rows = entries
    .map(({ text, source = null, age = 0 }, index) =>
      `('text', ${quote(text)}, ${quote(source)}, '${'f'.repeat(60)}${String(index).padStart(4, '0')}', ` +
      `strftime('%s','now') - ${Number(age)}, ${Buffer.byteLength(text)})`)
    .join(',\n');
  const sql = `INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size)
    VALUES ${rows};`;
  const { code, stderr } = await run('sqlite3', [db, sql]);
  if (code !== 0) throw new Error(`could not fill the history: ${stderr}`);
}

// A started program. `request` talks to its test door (VEMRA_TEST_MODE=1).
// Stops a started process by its PID: TERM, then KILL if it is still there
// after `graceMs`. `proc` has `pid`, `exited` (a promise of its exit) and
// `exit` (set once it has exited).
export async function stopProcess(proc, graceMs) {
  if (proc.exit) return proc.exit;
  try {
    process.kill(proc.pid, 'SIGTERM');
  } catch {
    return proc.exited;
  }
  const result = await Promise.race([proc.exited, sleep(graceMs).then(() => null)]);
  if (result) return result;
  try {
    process.kill(proc.pid, 'SIGKILL');
  } catch {}
  return proc.exited;
}

export class Vemra {
  constructor(child) {
    this.child = child;
    this.pid = child.pid;
    this.stderr = '';
    this.stdout = '';
    this.exit = null;
    this.nextId = 1;
    this.pending = new Map();
    this.exited = once(child, 'exit').then(([code, signal]) => {
      this.exit = { code, signal };
      for (const { reject } of this.pending.values()) reject(new Error('vemra exited'));
      this.pending.clear();
      return this.exit;
    });
    child.stderr.on('data', (chunk) => (this.stderr += chunk));
    child.stdout.on('data', (chunk) => (this.stdout += chunk));
    const door = child.stdio[3];
    if (door) {
      let buffer = '';
      door.on('data', (chunk) => {
        buffer += chunk;
        let newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, newline);
          buffer = buffer.slice(newline + 1);
          let answer;
          try {
            answer = JSON.parse(line);
          } catch {
            continue;
          }
          const waiter = this.pending.get(answer.id);
          if (!waiter) continue;
          this.pending.delete(answer.id);
          if ('error' in answer) waiter.reject(new Error(answer.error));
          else waiter.resolve(answer.result);
        }
      });
    }
  }

  request(body, { timeout = 15000 } = {}) {
    if (this.exit) return Promise.reject(new Error('vemra has exited'));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`test door request timed out: ${JSON.stringify(body).slice(0, 200)}`));
      }, timeout);
      this.pending.set(id, {
        resolve: (value) => (clearTimeout(timer), resolve(value)),
        reject: (error) => (clearTimeout(timer), reject(error)),
      });
      this.child.stdin.write(`${JSON.stringify({ id, ...body })}\n`);
    });
  }

  // The X window id of the popup, as xdotool and xprop write it.
  async popupWindow() {
    return String(await this.request({ xid: 'main' }, { timeout: 3000 }));
  }

  // Runs the body of an async function in a window's page.
  evaluate(body, window = 'main') {
    return this.request({ eval: body, window });
  }

  async waitForPage() {
    return waitFor(
      async () => (await this.evaluate('return document.documentElement.dataset.ready ?? null;')) === 'true',
      { timeout: 20000, what: 'the page to finish loading' },
    );
  }

  // Stops the program by its PID: TERM, then KILL if it lingers.
  async stop() {
    return stopProcess(this, 5000);
  }
}

// Starts the built program with its own data directory. `testMode` opens
// the test door on stdin / descriptor 3.
export function startVemra(dataDir, { testMode = true, env = {} } = {}) {
  const child = spawn(VEMRA_BIN, [], {
    env: {
      ...process.env,
      VEMRA_DATA_DIR: dataDir,
      XDG_CONFIG_HOME: path.join(dataDir, 'config'),
      NO_AT_BRIDGE: '1',
      ...(testMode ? { VEMRA_TEST_MODE: '1' } : {}),
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe', 'pipe'],
  });
  child.stdin.on('error', () => {});
  return new Vemra(child);
}

// The first start on a new store shows the popup with a welcome line
// (show_welcome). The suite's programs start without it: the store is
// created as start-up creates it and marked as welcomed, unless a test
// asks for the welcome.
export async function skipWelcome(dataDir) {
  const db = path.join(dataDir, 'com.vemra.app', 'vemra.db');
  try {
    await access(db);
  } catch {
    const created = await run(CREATE_STORE_BIN, [dataDir]);
    if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
  }
  const { code, stderr } = await run('sqlite3', [db, "UPDATE settings SET value = 'false' WHERE key = 'show_welcome'"]);
  if (code !== 0) throw new Error(`could not mark the store as welcomed: ${stderr}`);
}

// Starts the program and waits until its popup window exists; the test
// door names the popup's X window. `welcome: true` starts it as a first
// start on its store would (see skipWelcome).
export async function startAndWaitForPopup(dataDir, { welcome = false, ...options } = {}) {
  if (!welcome) await skipWelcome(dataDir);
  const vemra = startVemra(dataDir, options);
  const win = await waitFor(
    async () => {
      if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
      return vemra.popupWindow();
    },
    { timeout: 20000, what: 'the popup window' },
  );
  return { vemra, win };
}

// The direct children of a process, with their command names, from /proc.
export async function childProcesses(pid) {
  const children = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (ppid === pid) children.push({ pid: Number(name), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch {}
  }
  return children;
}

// --- X windows ---------------------------------------------------------

export async function windowsOfPid(pid) {
  const { stdout } = await run('xdotool', ['search', '--pid', String(pid)]);
  return stdout.split('\n').filter(Boolean);
}

export async function findWindowByName(name, pid) {
  const args = ['search', '--all', '--name', name];
  if (pid) args.splice(2, 0, '--pid', String(pid));
  const { stdout } = await run('xdotool', args);
  return stdout.split('\n').filter(Boolean)[0] ?? null;
}

// The suite needs an EWMH window manager (openbox from scripts/with-desktop)
// for focus, frames and stacking; say so plainly when there is none.
export async function requireWindowManager() {
  const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
  if (!/window id/.test(stdout)) {
    throw new Error('no window manager is running on this display (run the suite inside scripts/with-desktop)');
  }
}

export async function activeWindow() {
  const { code, stdout } = await run('xdotool', ['getactivewindow']);
  return code === 0 ? stdout.trim() : null;
}

// Geometry and map state from xwininfo: the client area.
export async function windowInfo(id) {
  const { code, stdout } = await run('xwininfo', ['-id', id]);
  if (code !== 0) return null;
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    mapState: /Map State:\s+(\w+)/.exec(stdout)?.[1],
  };
}

export async function isViewable(id) {
  return (await windowInfo(id))?.mapState === 'IsViewable';
}

export async function xprop(id, property) {
  const { stdout } = await run('xprop', ['-id', id, property]);
  return stdout;
}

export async function screenSize() {
  const { stdout } = await run('xdotool', ['getdisplaygeometry']);
  const [width, height] = stdout.trim().split(/\s+/).map(Number);
  return { width, height };
}

// The window manager's frame around a client window: the extents
// (left, right, top, bottom) it publishes in _NET_FRAME_EXTENTS.
export async function frameExtents(id) {
  const text = await xprop(id, '_NET_FRAME_EXTENTS');
  const match = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(text);
  if (!match) return { left: 0, right: 0, top: 0, bottom: 0 };
  const [left, right, top, bottom] = match.slice(1).map(Number);
  return { left, right, top, bottom };
}

export async function pressHotkey() {
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
}

// Waits until the popup `win` is mapped and has the focus.
export async function waitShownWithFocus(win, options = {}) {
  await waitFor(async () => (await isViewable(win)) && (await activeWindow()) === win, {
    what: 'the popup to be shown with the focus',
    ...options,
  });
}

// Shows the popup with the hotkey and waits until it is mapped and focused.
export async function showWithHotkey(win) {
  await pressHotkey();
  await waitShownWithFocus(win);
}

// A window of another program: xmessage, WM_CLASS "xmessage", "Xmessage".
export async function startOtherProgram(title) {
  const child = spawn('xmessage', ['-name', 'xmessage', '-title', title, `${title}: another program`], {
    stdio: 'ignore',
  });
  const exited = once(child, 'exit');
  // Xt programs publish no _NET_WM_PID: find the window by its title.
  const win = await waitFor(() => findWindowByName(`^${title}$`), { what: `window ${title}` });
  return {
    pid: child.pid,
    win,
    async stop() {
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {}
      await Promise.race([exited, sleep(3000)]);
    },
  };
}

export async function screenshot(name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  const { code, stderr } = await run('import', ['-window', 'root', file]);
  if (code !== 0) throw new Error(`screenshot failed: ${stderr}`);
  return file;
}

// The bus name of a data directory's Vemra: the keyed one the command uses.
export function busName(dataDir) {
  const dir = realpathSync(path.join(dataDir, 'com.vemra.app'));
  return `com.vemra.Vemra.d${createHash('sha256').update(dir).digest('hex').slice(0, 16)}`;
}

// Runs `vemra ARGS` for a data directory; stdin from `input` (else empty,
// not a terminal). Resolves with {code, stdout (Buffer), stderr}.
export function vemraCli(dataDir, args, { input = '', env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(VEMRA_BIN, args, {
      env: { ...process.env, VEMRA_DATA_DIR: dataDir, COLUMNS: '80', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const out = [];
    let stderr = '';
    const timer = setTimeout(() => {
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {}
    }, 120000);
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.stdin.on('error', () => {});
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? signal, stdout: Buffer.concat(out), stderr });
    });
    child.stdin.end(input);
  });
}
