// The hotkey of the real program on its Wayland backend through the
// desktop portal's GlobalShortcuts, where a portal offers them: a stand-in
// portal (fake_shortcuts_portal) owns the portal's name on the suite's
// private session bus before the program starts, the program binds its
// stored hotkey there as the preferred trigger, and each activation the
// portal signals shows or hides the popup. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke } from '../desktop/support/road.mjs';
import { startShortcutsPortal } from '../desktop/support/shortcuts-portal.mjs';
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

describe('the hotkey through the desktop portal on Wayland', () => {
  let dir;
  let portal;
  let vemra;
  let editor;

  before(async () => {
    requireSway();
    dir = await makeDataDir();
    portal = await startShortcutsPortal();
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
