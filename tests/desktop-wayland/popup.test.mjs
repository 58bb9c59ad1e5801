// The popup of the real program on its Wayland backend: a normal toplevel
// that the compositor places, shown with the focus by `vemra toggle` and
// hidden again by it, by Escape, or when another window takes the focus;
// each time the compositor gives the focus back to the window that had it.
// The page hears what this desktop can do. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke } from '../desktop/support/road.mjs';
import {
  closeSession,
  focusedWindow,
  focusWindow,
  holdFor,
  key,
  openSession,
  press,
  run,
  swayWindows,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
} from './support/wayland.mjs';

describe('the popup on Wayland', () => {
  let dir;
  let vemra;
  let editor;

  before(async () => ({ dir, vemra, editor } = await openSession({ editor: 'vemra-test-editor' })));

  after(() => closeSession({ dir, vemra }));

  test('the page hears a Wayland desktop: no window positions, the front application from sway\'s window list, the hotkey bound by sway', async () => {
    const { value, error } = await invoke(vemra, 'get_capabilities');
    assert.equal(error, undefined);
    assert.deepEqual(value, {
      windowPositions: false,
      frontAppTracking: true,
      activation: true,
      syncHotkeyGrab: false,
      focusServerTime: false,
      hotkeyMode: 'desktop',
      backend: 'wayland',
      desktop: 'sway',
      notes: [],
    });
  });

  test('a size the compositor imposes (its tile) is not remembered; the size given to the floating popup is', async () => {
    const stored = async () => {
      const answers = await Promise.all(['window_w', 'window_h'].map((key) => invoke(vemra, 'get_setting', { key })));
      return answers.map((answer) => answer.value ?? null);
    };
    const before = await stored();
    assert.equal((await vemraCli(dir, ['toggle'])).code, 0);
    const tiled = await waitShownWithFocus(vemra);
    assert.ok(tiled.rect.height > 560, `sway tiles the popup beside the editor, as tall as the output (${JSON.stringify(tiled.rect)})`);
    await holdFor(1000, 'the page keeps a new size 200 ms after the resize: the tile must not be kept');
    assert.deepEqual(await stored(), before, "the tile's size is not the popup's");

    // The user floats it and gives it a size of their own (without sway's
    // frame, so that the whole size is the popup's).
    for (const command of ['floating enable', 'border none', 'resize set 600 px 480 px']) {
      const { code, stderr } = await run('swaymsg', [`[con_id=${tiled.id}]`, command]);
      assert.equal(code, 0, stderr);
    }
    await waitFor(async () => (await stored()).join() === '600,480', { what: 'the floating size remembered' });
    await key('Escape');
    await waitHidden(vemra);
    await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
  });

  // The page's question is answered as the user answers it: Return takes
  // the default button (OK), Escape declines it, and so does closing it as
  // the compositor closes a window. The keys come from a keyboard with a
  // whole layout: GTK's dialogs look keys up by their codes, which wtype's
  // one-key keymaps do not keep (it types every key on the same code).
  const answers = [
    { how: 'Return', answer: true, close: () => press('Return') },
    { how: 'Escape', answer: false, close: () => press('Escape') },
    {
      how: 'the compositor closing it',
      answer: false,
      close: async (question) => {
        const { code, stderr } = await run('swaymsg', [`[con_id=${question.id}]`, 'kill']);
        assert.equal(code, 0, stderr);
      },
    },
  ];
  for (const { how, answer, close } of answers) {
    test(`a question of the page takes the focus without hiding the popup; answered by ${how}, the popup has the focus again`, async () => {
      assert.equal((await vemraCli(dir, ['toggle'])).code, 0);
      const popup = await waitShownWithFocus(vemra);
      // The page asks (it waits for the answer, so the call is not awaited).
      await vemra.evaluate('window.__answer = null; return null;');
      vemra.evaluate("setTimeout(() => { window.__answer = confirm('Clear the history?'); }, 0); return null;").catch(() => {});
      const ours = async () => (await swayWindows()).filter((window) => window.pid === vemra.pid);
      const question = await waitFor(async () => (await ours()).find((window) => window.focused && window.id !== popup.id), {
        what: 'the question focused',
      });
      // A round through the program's main loop, which has handled the
      // popup's loss of the focus by then.
      await vemra.request({ windows: true });
      assert.ok((await ours()).some((window) => window.id === popup.id), 'the popup is still shown');

      await close(question);
      await waitFor(async () => (await vemra.evaluate('return window.__answer;')) === answer, { what: `the answer ${answer}` });
      await waitShownWithFocus(vemra);
      await key('Escape');
      await waitHidden(vemra);
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
    });
  }

  // A desktop that starts `vemra toggle` from its shortcut gives it an
  // activation token, which the program hands to the compositor when the
  // popup is presented. sway 1.7 ignores a token it did not issue and
  // focuses the newly shown popup anyway: the popup has the focus either way.
  const tokens = [
    { variable: 'XDG_ACTIVATION_TOKEN', value: 'not-issued-by-sway' },
    { variable: 'DESKTOP_STARTUP_ID', value: 'vemra-test_TIME0' },
  ];
  for (const { variable, value } of tokens) {
    test(`vemra toggle started with ${variable} set shows the popup with the focus`, async () => {
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused before' });
      const shown = await vemraCli(dir, ['toggle'], { env: { [variable]: value } });
      assert.equal(shown.code, 0, shown.stderr);
      const popup = await waitShownWithFocus(vemra);
      assert.equal(popup.appId, 'vemra');
      await waitFor(() => vemra.evaluate('return document.hasFocus();'), { what: 'the page to have the focus' });
      const hidden = await vemraCli(dir, ['toggle'], { env: { [variable]: value } });
      assert.equal(hidden.code, 0, hidden.stderr);
      await waitHidden(vemra);
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
    });
  }

  const hidings = [
    { how: 'vemra toggle', hide: async () => assert.equal((await vemraCli(dir, ['toggle'])).code, 0) },
    { how: 'Escape', hide: () => key('Escape') },
    { how: 'another window taking the focus', hide: () => focusWindow(editor) },
  ];
  for (const { how, hide } of hidings) {
    test(`vemra toggle shows the popup with the focus; ${how} hides it and the editor has the focus again`, async (t) => {
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused before' });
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
