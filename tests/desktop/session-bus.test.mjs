// Losing the session bus: the program runs on its own private bus here, the
// bus daemon is stopped under it, and the program must keep running (the
// popup, the hotkey, recording) and say on stderr what it lost. Run inside
// scripts/with-desktop, with VEMRA_BIN naming the built program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  VEMRA_BIN,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  holdFor,
  sleep,
  startAndWaitForPopup,
  waitFor,
} from './support/desktop.mjs';

// A session bus of the test's own, on a socket in `dir` (or at the socket
// path `socket`, for a bus started again at the same address); stopped by
// its PID.
async function startPrivateBus(dir, { socket } = {}) {
  const listen = socket ? `unix:path=${socket}` : `unix:dir=${dir}`;
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', `--address=${listen}`, '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  daemon.stdout.on('data', (chunk) => (output += chunk));
  const address = await waitFor(async () => (output.includes('\n') ? output.trim() : null), {
    timeout: 10000,
    what: 'the private bus address',
  });
  const exited = once(daemon, 'exit');
  return {
    address,
    async stop() {
      if (daemon.exitCode !== null || daemon.signalCode !== null) return;
      daemon.kill('SIGKILL');
      await exited;
    },
  };
}

test('the program outlives its session bus and says so', async () => {
  await requireWindowManager();
  const dir = await makeDataDir();
  const bus = await startPrivateBus(dir);
  const { vemra, win } = await startAndWaitForPopup(dir, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  let xclip = null;
  try {
    await vemra.waitForPage();
    // Let start-up finish its bus work (the tray item, the colour scheme).
    await sleep(1000);
    await bus.stop();

    await waitFor(async () => vemra.stderr.includes('lost the connection to the session bus') || null, {
      timeout: 10000,
      what: 'the message about the lost bus',
    });
    // Still running and still doing its work: the hotkey shows the popup,
    // and a copy is recorded.
    await holdFor(1000, 'to see that the program does not end after losing the bus');
    assert.equal(vemra.exit, null, `vemra ended: ${JSON.stringify(vemra.exit)}\n${vemra.stderr}`);
    await pressHotkey();
    await waitFor(async () => (await isViewable(win)) || null, { timeout: 10000, what: 'the popup shown by the hotkey' });
    const copied = `after the bus ${process.pid}`;
    // -quiet keeps xclip in the foreground, so that it is stopped by its PID.
    xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.stdin.end(copied);
    await waitFor(
      async () => {
        const { stdout } = await run('sqlite3', [`${dir}/com.vemra.app/vemra.db`, 'SELECT content_text FROM clipboard_items']);
        return stdout.includes(copied) || null;
      },
      { timeout: 10000, what: 'the copy recorded after the bus was lost' },
    );
    assert.equal(vemra.exit, null);
    assert.doesNotMatch(vemra.stderr, /SIGTERM|Terminated/);
  } finally {
    xclip?.kill();
    await vemra.stop();
    await bus.stop();
    await removeDir(dir);
  }
});

test('the program takes its bus name again when the bus comes back', async () => {
  await requireWindowManager();
  const dir = await makeDataDir();
  const socket = `${dir}/bus-socket`;
  let bus = await startPrivateBus(dir, { socket });
  const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}` };
  const { vemra } = await startAndWaitForPopup(dir, { env });
  const status = () => run(VEMRA_BIN, ['status'], { env: { ...process.env, ...env, VEMRA_DATA_DIR: dir } });
  try {
    await vemra.waitForPage();
    await waitFor(async () => (await status()).code === 0 || null, { timeout: 20000, what: 'vemra status answered' });
    await bus.stop();
    await waitFor(async () => vemra.stderr.includes('lost its session-bus connection') || null, {
      timeout: 10000,
      what: 'the message about the lost connection',
    });
    assert.notEqual((await status()).code, 0);
    // A new bus at the same address: the program finds it by itself (it
    // tries again after a growing pause, at most a minute).
    bus = await startPrivateBus(dir, { socket });
    await waitFor(async () => (await status()).code === 0 || null, {
      timeout: 90000,
      interval: 250,
      what: 'vemra status answered on the new bus',
    });
    await waitFor(async () => vemra.stderr.includes('back on the session bus as com.vemra.Vemra.d') || null, {
      timeout: 10000,
      what: 'the message about the name taken again',
    });
    assert.equal(vemra.exit, null);
    // Said once each, not once per attempt.
    assert.equal(vemra.stderr.split('lost its session-bus connection').length - 1, 1);
  } finally {
    await vemra.stop();
    await bus.stop();
    await removeDir(dir);
  }
});
