// Which backend the real program takes, in a Wayland session with no X
// server: a forced backend that cannot run is a clear start-up error, and
// the hotkey goes through the desktop portal's GlobalShortcuts when the
// session bus has it (a stand-in portal, fake_shortcuts_portal, owns the
// portal's name on the suite's private bus), whose activation toggles the
// popup. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { VEMRA_BIN, sleep } from '../desktop/support/desktop.mjs';
import { invoke } from '../desktop/support/road.mjs';
import {
  makeDataDir,
  popupWindow,
  removeDir,
  requireSway,
  startVemraOnWayland,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
} from './support/wayland.mjs';

const FAKE_PORTAL =
  process.env.VEMRA_FAKE_SHORTCUTS_PORTAL ??
  path.resolve(path.dirname(VEMRA_BIN), '../../tests/platform/linux/fake_shortcuts_portal');

async function startPortal() {
  const child = spawn(FAKE_PORTAL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const seen = [];
  lines.on('line', (line) => seen.push(line));
  await waitFor(() => seen.includes('ready'), { what: 'the stand-in portal' });
  const exited = once(child, 'exit');
  let acknowledged = 0;
  return {
    seen,
    async send(command) {
      child.stdin.write(`${command}\n`);
      const before = acknowledged;
      await waitFor(() => seen.filter((line) => line.startsWith('did ')).length > before, { what: `the portal to do ${command}` });
      acknowledged += 1;
    },
    async stop() {
      child.stdin.end();
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

describe('the backend on Wayland', () => {
  before(() => requireSway());

  test('a backend that cannot run here is a clear start-up error', async () => {
    const dir = await makeDataDir();
    try {
      const starts = [
        {
          how: 'Wayland forced on a display that is not there',
          args: [],
          env: { VEMRA_BACKEND: 'wayland', WAYLAND_DISPLAY: 'no-such-wayland-display' },
          message: /Vemra could not start on Wayland: cannot connect to the Wayland display: .*VEMRA_BACKEND=x11/,
        },
        {
          how: 'X11 forced where there is no X server',
          args: ['--backend=x11'],
          env: {},
          message: /Vemra needs an X11 desktop session, but DISPLAY is not set/,
        },
        {
          how: 'a Wayland session that cannot be used, and no X server to fall back to',
          args: [],
          env: { VEMRA_BACKEND: 'auto', WAYLAND_DISPLAY: 'no-such-wayland-display' },
          message: /cannot connect to the Wayland display.*DISPLAY is not set/s,
        },
        { how: 'an unknown VEMRA_BACKEND', args: [], env: { VEMRA_BACKEND: 'mir' }, message: /VEMRA_BACKEND must be auto, x11 or wayland, not "mir"/ },
        { how: 'an unknown --backend', args: ['--backend=mir'], env: {}, message: /--backend must be auto, x11 or wayland, not "mir"/ },
      ];
      for (const start of starts) {
        const { code, stderr } = await vemraCli(dir, start.args, { env: start.env });
        assert.equal(code, 1, start.how);
        assert.match(stderr, start.message, start.how);
      }
    } finally {
      await removeDir(dir);
    }
  });

  describe('with the desktop portal', () => {
    let dir;
    let portal;
    let vemra;
    before(async () => {
      dir = await makeDataDir();
      portal = await startPortal();
      vemra = await startVemraOnWayland(dir);
    });
    after(async () => {
      await vemra?.stop();
      await portal?.stop();
      await removeDir(dir);
    });

    test("the hotkey is the portal's: the stored one asked for as the trigger, its activation toggles the popup", async () => {
      const { value } = await invoke(vemra, 'get_capabilities');
      assert.equal(value.backend, 'wayland');
      assert.equal(value.hotkeyMode, 'portal');
      await waitFor(() => portal.seen.includes('bind show-history CTRL+SHIFT+v'), { what: 'the binding' });

      assert.equal(await popupWindow(vemra), null);
      await portal.send('activate show-history');
      await portal.send('deactivate show-history');
      await waitShownWithFocus(vemra);
      await portal.send('activate show-history');
      await portal.send('deactivate show-history');
      await waitHidden(vemra);
    });
  });
});
