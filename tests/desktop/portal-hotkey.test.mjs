// The global hotkey through the desktop portal's GlobalShortcuts, in the
// real program (VEMRA_HOTKEYS=portal, as on a desktop where only the
// portal binds keys): the stored hotkey is asked for as the preferred
// trigger, the settings panel hears that the desktop confirms it later,
// and the portal's activation shows and hides the popup. A stand-in portal
// (fake_shortcuts_portal) owns the portal's name on the suite's private
// session bus.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isViewable, makeDataDir, removeDir, startAndWaitForPopup, waitFor } from './support/desktop.mjs';
import { invoke } from './support/road.mjs';
import { startShortcutsPortal } from './support/shortcuts-portal.mjs';

describe('the hotkey through the desktop portal', () => {
  let dir;
  let portal;
  let vemra;
  let win;
  before(async () => {
    dir = await makeDataDir();
    portal = await startShortcutsPortal();
    ({ vemra, win } = await startAndWaitForPopup(dir, { env: { VEMRA_HOTKEYS: 'portal' } }));
    await vemra.waitForPage();
  });
  after(async () => {
    await vemra?.stop();
    await portal?.stop();
    await removeDir(dir);
  });

  test('the stored hotkey is the preferred trigger, confirmed later, and the activation toggles the popup', async () => {
    await waitFor(() => portal.seen.includes('bind show-history CTRL+SHIFT+v'), { what: 'the binding' });
    await waitFor(() => vemra.stderr.includes('the desktop bound the hotkey as CTRL+SHIFT+v'), { what: 'the report' });
    // The desktop's answer reached the core: the trigger it reports.
    const { value } = await invoke(vemra, 'get_hotkey');
    assert.deepEqual(value, {
      hotkey: 'CmdOrCtrl+Shift+V',
      stored: 'CmdOrCtrl+Shift+V',
      problem: null,
      confirmsLater: true,
      trigger: 'CTRL+SHIFT+v',
    });

    assert.equal(await isViewable(win), false);
    for (const visible of [true, false]) {
      await portal.send('activate show-history');
      await portal.send('deactivate show-history');
      await waitFor(async () => (await isViewable(win)) === visible, { what: `the popup visible=${visible}` });
    }
  });

  test("the desktop's later answers reach the core: another trigger, then the shortcut lost", async () => {
    const steps = [
      { command: 'change show-history Super+Insert', hotkey: 'CmdOrCtrl+Shift+V', trigger: 'Super+Insert' },
      { command: 'close', hotkey: null, trigger: undefined },
    ];
    for (const step of steps) {
      await portal.send(step.command);
      await waitFor(
        async () => {
          const { value } = await invoke(vemra, 'get_hotkey');
          return value.hotkey === step.hotkey && value.trigger === step.trigger;
        },
        { what: `get_hotkey after ${step.command}` },
      );
    }
    const { value } = await invoke(vemra, 'get_hotkey');
    assert.match(value.problem, /the desktop ended the program's global shortcuts/);
  });
});
