// The popup of the real program on its Wayland backend: a normal toplevel
// that the compositor places, shown with the focus by `vemra toggle` and
// hidden again by it, by Escape, or when another window takes the focus;
// each time the compositor gives the focus back to the window that had it.
// The page hears what this desktop can do. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke } from '../desktop/support/road.mjs';
import {
  focusWindow,
  focusedWindow,
  key,
  makeDataDir,
  removeDir,
  requireSway,
  startTestWindow,
  startVemraOnWayland,
  stopAllClients,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
} from './support/wayland.mjs';

describe('the popup on Wayland', () => {
  let dir;
  let vemra;
  let editor;

  before(async () => {
    requireSway();
    dir = await makeDataDir();
    vemra = await startVemraOnWayland(dir);
    editor = await startTestWindow('vemra-test-editor', 'Editor');
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('the page hears a Wayland desktop: no window positions, no front application, the hotkey bound by sway', async () => {
    const { value, error } = await invoke(vemra, 'get_capabilities');
    assert.equal(error, undefined);
    assert.deepEqual(value, {
      windowPositions: false,
      frontAppTracking: false,
      activation: false,
      syncHotkeyGrab: false,
      focusServerTime: false,
      hotkeyMode: 'desktop',
      backend: 'wayland',
      desktop: 'sway',
      notes: [],
    });
  });

  const hidings = [
    { how: 'vemra toggle', hide: async () => assert.equal((await vemraCli(dir, ['toggle'])).code, 0) },
    { how: 'Escape', hide: () => key('Escape') },
    { how: 'another window taking the focus', hide: () => focusWindow(editor) },
  ];
  for (const { how, hide } of hidings) {
    test(`vemra toggle shows the popup with the focus; ${how} hides it and the editor has the focus again`, async (t) => {
      assert.equal((await focusedWindow())?.pid, editor.pid, 'the editor has the focus before');
      const asked = Date.now();
      const shown = await vemraCli(dir, ['toggle']);
      assert.equal(shown.code, 0, shown.stderr);
      const popup = await waitShownWithFocus(vemra);
      t.diagnostic(`popup focused ${Date.now() - asked} ms after vemra toggle was started`);
      assert.equal(popup.appId, 'vemra');
      await waitFor(() => vemra.evaluate('return document.hasFocus();'), { what: 'the page to have the focus' });

      await hide();
      await waitHidden(vemra);
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
    });
  }
});
