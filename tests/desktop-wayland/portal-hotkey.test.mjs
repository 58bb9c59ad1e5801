// The hotkey of the real program on its Wayland backend through the
// desktop portal's GlobalShortcuts, where a portal offers them: a stand-in
// portal (fake_shortcuts_portal) owns the portal's name on the suite's
// private session bus before the program starts, the program binds its
// stored hotkey there as the preferred trigger, and each activation the
// portal signals shows or hides the popup. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { VEMRA_BIN, sleep } from '../desktop/support/desktop.mjs';
import { invoke } from '../desktop/support/road.mjs';
import {
  focusedWindow,
  makeDataDir,
  removeDir,
  requireSway,
  startTestWindow,
  startVemraOnWayland,
  stopAllClients,
  waitFor,
  waitHidden,
  waitShownWithFocus,
} from './support/wayland.mjs';

const FAKE_PORTAL =
  process.env.VEMRA_FAKE_SHORTCUTS_PORTAL ??
  path.resolve(path.dirname(VEMRA_BIN), '../../tests/platform/linux/fake_shortcuts_portal');

// The stand-in portal: its lines are kept; send() writes one command and
// waits for its "did" line.
async function startPortal() {
  const child = spawn(FAKE_PORTAL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  createInterface({ input: child.stdout }).on('line', (line) => seen.push(line));
  let failed = null;
  child.on('error', (error) => (failed = error));
  const exited = once(child, 'exit');
  await waitFor(() => {
    if (failed) throw new Error(`the stand-in portal ${FAKE_PORTAL} did not start: ${failed.message}`);
    if (child.exitCode !== null) throw new Error(`the stand-in portal exited with ${child.exitCode}`);
    return seen.includes('ready');
  }, { what: 'the stand-in portal' });
  return {
    seen,
    async send(command) {
      const before = seen.filter((line) => line.startsWith('did ')).length;
      child.stdin.write(`${command}\n`);
      await waitFor(() => seen.filter((line) => line.startsWith('did ')).length > before, { what: `the portal to do ${command}` });
    },
    async stop() {
      child.stdin.end();
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
}

describe('the hotkey through the desktop portal on Wayland', () => {
  let dir;
  let portal;
  let vemra;
  let editor;

  before(async () => {
    requireSway();
    dir = await makeDataDir();
    portal = await startPortal();
    vemra = await startVemraOnWayland(dir);
    editor = await startTestWindow('vemra-test-editor', 'Editor');
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await portal?.stop();
    await removeDir(dir);
  });

  test("the stored hotkey is the portal's preferred trigger, and each activation toggles the popup", async () => {
    const { value } = await invoke(vemra, 'get_capabilities');
    assert.equal(value.hotkeyMode, 'portal', 'a portal with GlobalShortcuts is how the hotkey is had');
    await waitFor(() => portal.seen.includes('bind show-history CTRL+SHIFT+v'), { what: 'the binding' });

    for (const shown of [true, false, true, false]) {
      await portal.send('activate show-history');
      await portal.send('deactivate show-history');
      if (shown) {
        await waitShownWithFocus(vemra);
      } else {
        await waitHidden(vemra);
        await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
      }
    }
  });
});
