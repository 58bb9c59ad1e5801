// The program while another program holds the store's write lock (a backup
// tool, the sqlite3 shell in the middle of a transaction): store writes
// wait for the lock on the store's own thread and then give up with a clear
// message, while the window, the hotkey and the tray go on answering. The
// lock is held by a python3 process with its own SQLite connection to the
// store file, stopped by its PID. Run inside scripts/with-desktop.
//
// Each test also reports, as a diagnostic, the longest a trivial
// main-thread operation of the page (window.isVisible) took while the lock
// was held: the figure is for reading, not a limit.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  activeWindow,
  fillHistory,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  sleep,
  startAndWaitForPopup,
  waitFor,
  waitShownWithFocus,
} from './support/desktop.mjs';
import { activate, databasePath, invoke, startTestWindow, stopAllClients } from './support/road.mjs';
import { findTray } from './support/dbusmenu.mjs';

const LOCKED = 'the history store is locked by another program; nothing was changed, try again';

// Another program in the middle of a write: BEGIN IMMEDIATE holds the
// store's write lock until the process ends.
async function holdWriteLock(dir) {
  const script = [
    'import sqlite3, sys, time',
    'db = sqlite3.connect(sys.argv[1], isolation_level=None)',
    "db.execute('BEGIN IMMEDIATE')",
    "print('locked', flush=True)",
    'time.sleep(300)',
  ].join('\n');
  const child = spawn('python3', ['-c', script, databasePath(dir)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const holder = { pid: child.pid, stdout: '', stderr: '', exit: null };
  holder.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve((holder.exit = { code, signal }))));
  child.stdout.on('data', (chunk) => (holder.stdout += chunk));
  child.stderr.on('data', (chunk) => (holder.stderr += chunk));
  holder.release = async () => {
    if (holder.exit) return;
    try {
      process.kill(child.pid, 'SIGTERM');
    } catch {}
    await Promise.race([holder.exited, sleep(3000)]);
  };
  await waitFor(
    () => {
      if (holder.exit) throw new Error(`the lock holder ended: ${JSON.stringify(holder.exit)} ${holder.stderr}`);
      return holder.stdout.includes('locked');
    },
    { what: 'another program to hold the write lock' },
  );
  return holder;
}

async function storedSetting(dir, key) {
  const { code, stdout, stderr } = await run('sqlite3', [databasePath(dir), `SELECT value FROM settings WHERE key = '${key}'`]);
  assert.equal(code, 0, stderr);
  return stdout.trim();
}

// Starts timing window.isVisible in the page, one call after the other,
// until stopProbe(); answers the longest and the median time in ms.
async function startProbe(vemra) {
  await vemra.evaluate(`
    const { appWindow } = await import('./src/bridge.js');
    const probe = { running: true, times: [] };
    window.__probe = probe;
    (async () => {
      while (probe.running) {
        const started = performance.now();
        await appWindow.isVisible();
        probe.times.push(performance.now() - started);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    })();
    return null;
  `);
}

async function stopProbe(vemra) {
  return vemra.evaluate(`
    const probe = window.__probe;
    probe.running = false;
    const sorted = [...probe.times].sort((a, b) => a - b);
    return {
      calls: sorted.length,
      longest: Math.round(sorted[sorted.length - 1] ?? 0),
      median: Math.round((sorted[Math.floor(sorted.length / 2)] ?? 0) * 10) / 10,
    };
  `);
}

describe('a store locked by another program', () => {
  let dir;
  let vemra;
  let win;
  let other;
  let tray;

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    await fillHistory(dir, [
      { text: 'git rebase -i --autosquash origin/main', source: 'org.gnome.Terminal', age: 600 },
      { text: 'Vemra keeps what you copy.', source: 'org.gnome.TextEditor', age: 5 },
    ]);
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    tray = await findTray(vemra.pid);
    other = await startTestWindow({ klass: 'Gedit', instance: 'gedit' });
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('a setting waits for the lock off the main thread, then fails with its message and stores nothing; once the lock is gone it is stored', async (t) => {
    const before = await storedSetting(dir, 'theme');
    assert.notEqual(before, 'dark');
    const holder = await holdWriteLock(dir);
    let seen;
    try {
      seen = await vemra.evaluate(`
        const { appWindow, invoke } = await import('./src/bridge.js');
        const order = [];
        const setting = invoke('set_setting', { key: 'theme', value: 'dark' }).then(
          (value) => { order.push('set_setting'); return { value }; },
          (error) => { order.push('set_setting'); return { error: String(error) }; },
        );
        // Sent after the write: the window's own operation does not queue
        // behind it.
        const visible = await appWindow.isVisible();
        order.push('window.isVisible');
        const times = [];
        let done = false;
        setting.then(() => { done = true; });
        while (!done) {
          const started = performance.now();
          await appWindow.isVisible();
          times.push(performance.now() - started);
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        return { order, visible, result: await setting, calls: times.length, longest: Math.round(Math.max(0, ...times)) };
      `);
      // Nothing reached the store while the lock was held.
      assert.equal(await storedSetting(dir, 'theme'), before);
    } finally {
      await holder.release();
    }
    assert.deepEqual(seen.order, ['window.isVisible', 'set_setting']);
    assert.equal(seen.visible, false);
    assert.deepEqual(seen.result, { error: LOCKED });
    assert.ok(seen.calls > 1, `window.isVisible answered ${seen.calls} time(s) while the write waited`);
    t.diagnostic(`while set_setting waited: ${seen.calls} window.isVisible calls, the longest ${seen.longest} ms`);

    assert.deepEqual(await invoke(vemra, 'set_setting', { key: 'theme', value: 'dark' }), { value: null });
    assert.equal(await storedSetting(dir, 'theme'), 'dark');
  });

  test('"Pause Recording" in the tray while the lock is held: the text changes at once, the hotkey still shows and hides the popup', async (t) => {
    assert.equal(await storedSetting(dir, 'is_paused'), 'false');
    const holder = await holdWriteLock(dir);
    let probe;
    try {
      await startProbe(vemra);
      // Three writes of the page queue up on the store's thread first; each
      // waits for the lock before it gives up.
      await vemra.evaluate(`
        const { invoke } = await import('./src/bridge.js');
        window.__writes = [];
        for (const value of ['300', '400', '500']) {
          invoke('set_setting', { key: 'max_items', value }).then(
            () => window.__writes.push({ value, stored: true }),
            (error) => window.__writes.push({ value, error: String(error) }),
          );
        }
        return null;
      `);
      const stderrBefore = vemra.stderr.length;
      await tray.click('Pause Recording');
      await waitFor(async () => (await tray.labels())[2] === 'Resume Recording', { what: 'the text "Resume Recording"' });
      // The menu changed before any of the queued writes (and the pause's
      // own) had given up.
      assert.deepEqual(await vemra.evaluate('return window.__writes;'), []);

      // The hotkey works meanwhile.
      await activate(other.win);
      await pressHotkey();
      await waitShownWithFocus(win);
      await pressHotkey();
      await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
      const answered = await vemra.evaluate('return window.__writes.length;');
      assert.ok(answered < 3, `the popup was shown and hidden before the store's queue was through (${answered} of 3 answered)`);

      // Each queued write gives up with the message, the pause's write too.
      const writes = await waitFor(
        async () => {
          const list = await vemra.evaluate('return window.__writes;');
          return list.length === 3 ? list : null;
        },
        { timeout: 20000, what: 'the three writes to answer' },
      );
      assert.deepEqual(writes, ['300', '400', '500'].map((value) => ({ value, error: LOCKED })));
      await waitFor(() => vemra.stderr.slice(stderrBefore).includes(`could not store the pause state: ${LOCKED}`), {
        what: "the pause's failed write in the log",
      });
      probe = await stopProbe(vemra);
      assert.equal(await storedSetting(dir, 'is_paused'), 'false');
      assert.notEqual(await storedSetting(dir, 'max_items'), '500');
      // Recording itself stays paused for this run, as the menu says.
      assert.equal((await tray.labels())[2], 'Resume Recording');
    } finally {
      await holder.release();
    }
    t.diagnostic(`while the lock was held: ${probe.calls} window.isVisible calls, the longest ${probe.longest} ms, median ${probe.median} ms`);

    // With the lock gone, the tray's next choice is stored again.
    await tray.click('Resume Recording');
    await waitFor(async () => (await tray.labels())[2] === 'Pause Recording', { what: 'the text "Pause Recording"' });
    await waitFor(async () => (await storedSetting(dir, 'is_paused')) === 'false', { what: '"false" in the store' });
    await tray.click('Pause Recording');
    await waitFor(async () => (await storedSetting(dir, 'is_paused')) === 'true', { what: '"true" in the store' });
    await tray.click('Resume Recording');
    await waitFor(async () => (await storedSetting(dir, 'is_paused')) === 'false', { what: '"false" in the store again' });
  });
});
