// Finding, keeping and bringing back entries in the real program: texts
// copied in another application with xclip, the popup opened with the
// hotkey and typed into with xdotool; what the page did is read back from
// the clipboard and the store. Run inside scripts/with-desktop, with
// VEMRA_BIN naming the built program and VEMRA_X11_TEST_CLIENT the suite's
// X test client.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  activeWindow,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  startAndWaitForPopup,
  waitFor,
  waitShownWithFocus,
} from './support/desktop.mjs';
import {
  activate,
  clearClipboard,
  copyWithXclip,
  invoke,
  readClipboard,
  rowWithHash,
  sha256,
  startTestWindow,
  stopAllClients,
  storedRows,
  waitForRow,
} from './support/road.mjs';

const EDITOR = { klass: 'Mousepad', instance: 'mousepad' };

// How long a copied content may take to reach the store; the bound only
// keeps a stalled program from hanging the suite.
const RECORDED_WITHIN = 5000;

// Key presses (X keysym names) and typed text, sent to the window in front.
async function key(name) {
  const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', name]);
  assert.equal(code, 0, stderr);
}

async function type(text) {
  const { code, stderr } = await run('xdotool', ['type', '--clearmodifiers', '--delay', '40', text]);
  assert.equal(code, 0, stderr);
}

// What the user sees: the cards, the selected one, the marked words, the
// search field, the footer.
function popupState(vemra) {
  return vemra.evaluate(`
    const cards = [...document.querySelectorAll('.grid .card')];
    const field = document.querySelector('.search-input');
    return {
      ids: cards.map((card) => Number(card.dataset.id)),
      selected: cards.filter((card) => card.getAttribute('aria-selected') === 'true').map((card) => Number(card.dataset.id)),
      pinned: cards.filter((card) => card.querySelector('.card-pin')).map((card) => Number(card.dataset.id)),
      marks: cards.map((card) => [...card.querySelectorAll('mark')].map((mark) => mark.textContent)),
      search: field && !field.closest('.search-bar').hidden ? field.value : null,
      counter: document.querySelector('.footer-counter')?.textContent ?? null,
      undo: document.querySelector('.footer-undo')?.textContent ?? null,
    };
  `);
}

// Waits until the popup's state passes `accept`; a timeout tells the last
// state seen.
async function waitForState(vemra, accept, what) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await popupState(vemra);
      return accept(last) ? last : null;
    }, { what });
  } catch (error) {
    throw new Error(`${error.message}; last seen: ${JSON.stringify(last)}`);
  }
}

// The hotkey, pressed while the editor is in front: waits until the popup
// has the focus and lists `count` cards, the first selected.
async function openPopup(vemra, win, editor, count) {
  await activate(editor.win);
  await pressHotkey();
  await waitShownWithFocus(win);
  return waitForState(vemra, (s) => s.search === null && s.ids.length === count && s.selected[0] === s.ids[0],
    `${count} cards, the first selected`);
}

async function closePopup(vemra, win) {
  if (!(await isViewable(win))) return;
  await vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
  await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
}

async function nextSecond(seconds) {
  await waitFor(() => Math.floor(Date.now() / 1000) > seconds, { timeout: 3000, interval: 20, what: 'the next second' });
}

// Copies the texts one after the other, each in a later second; answers
// their rows.
async function copyAll(dir, texts) {
  const rows = [];
  let previous = Math.floor(Date.now() / 1000) - 1;
  for (const text of texts) {
    await nextSecond(previous);
    copyWithXclip(text);
    const row = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: `"${text}" in the store` });
    rows.push(row);
    previous = row.created_at;
  }
  return rows;
}

describe('search, pins and undo in the popup', () => {
  let dir;
  let vemra;
  let win;
  let editor;
  let rows;

  const TEXTS = ['Quarterly orchard report, draft 3', 'kettle descaling: vinegar 1:1', 'Café Müller opens at nine', 'lantern festival tickets'];

  before(async () => {
    await requireWindowManager();
    await clearClipboard();
    dir = await makeDataDir();
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    editor = await startTestWindow(EDITOR);
    rows = await copyAll(dir, TEXTS);
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('typing part of an older entry finds it, marked; Enter pastes it; Escape clears the search, then hides', async () => {
    try {
      await openPopup(vemra, win, editor, 4);
      await type('ORCH');
      // The cards of the answer to "ORC" stay until the answer to "ORCH"
      // arrives; its marks tell it apart.
      const found = await waitForState(
        vemra,
        (s) =>
          s.search === 'ORCH' && s.ids.length === 1 && s.ids[0] === rows[0].id && JSON.stringify(s.marks) === '[["orch"]]',
        'the search to list the orchard report, marked',
      );
      assert.deepEqual(found.marks, [['orch']]);
      assert.equal(found.counter, '1/1 matches');
      await key('Return');
      await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
      await waitFor(async () => (await activeWindow()) === editor.win, { what: 'the editor in front again' });
      const pasted = await readClipboard();
      assert.equal(pasted.code, 0, pasted.stderr);
      assert.equal(pasted.stdout, TEXTS[0]);

      // Accents and case do not matter; Escape clears, a second hides.
      await openPopup(vemra, win, editor, 4);
      await type('cafe mull');
      await waitForState(vemra, (s) => s.ids.length === 1 && s.ids[0] === rows[2].id, 'the café in the results');
      await key('Escape');
      await waitForState(vemra, (s) => s.search === null && s.ids.length === 4, 'the whole list back');
      assert.equal(await isViewable(win), true);
      await key('Escape');
      await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    } finally {
      await closePopup(vemra, win);
    }
  });

  test('a pinned entry comes first and outlives a history filled past max_items', async () => {
    const kettle = rows[1];
    try {
      const shown = await openPopup(vemra, win, editor, 4);
      const index = shown.ids.indexOf(kettle.id);
      for (let i = 0; i < index; i += 1) await key('Right');
      await waitForState(vemra, (s) => s.selected[0] === kettle.id, 'the kettle selected');
      await key('ctrl+p');
      const pinned = await waitForState(vemra, (s) => s.ids[0] === kettle.id && s.pinned.includes(kettle.id), 'the kettle pinned, first');
      assert.deepEqual(pinned.selected, [kettle.id]);
    } finally {
      await closePopup(vemra, win);
    }

    assert.deepEqual(await invoke(vemra, 'set_setting', { key: 'max_items', value: '10' }), { value: null });
    await copyAll(dir, Array.from({ length: 12 }, (_, i) => `filler entry ${i + 1}`));
    await waitFor(async () => (await storedRows(dir)).length <= 11, { what: 'the history trimmed' });
    const kept = await rowWithHash(dir, sha256(TEXTS[1]));
    assert.equal(kept?.id, kettle.id, 'the pinned entry is still in the store');
    assert.equal(await rowWithHash(dir, sha256(TEXTS[0])), null, 'an unpinned old entry was trimmed');
    const { value: items } = await invoke(vemra, 'get_clipboard_items', { chars: 100 });
    assert.equal(items[0].id, kettle.id);
    assert.equal(items[0].pinned, true);
    assert.equal(items.filter((item) => !item.pinned).length, 10);
  });

  test('Delete takes an entry away, Ctrl+Z brings it back with its card selected', async () => {
    try {
      const shown = await openPopup(vemra, win, editor, 11);
      const victimId = shown.ids[2];
      const victim = (await storedRows(dir)).find((row) => row.id === victimId);
      await key('Right');
      await key('Right');
      await waitForState(vemra, (s) => s.selected[0] === victimId, 'the third card selected');
      await key('Delete');
      const gone = await waitForState(vemra, (s) => s.ids.length === 10 && s.undo === 'Deleted · Undo', 'the card gone, undo offered');
      assert.ok(!gone.ids.includes(victimId));
      await waitFor(async () => (await rowWithHash(dir, victim.hash)) === null, { what: 'the row to leave the store' });

      await key('ctrl+z');
      const back = await waitForState(vemra, (s) => s.ids.length === 11 && s.undo === '', 'the entry back');
      assert.equal(back.ids[2], back.selected[0], 'the restored card is selected in its place');
      const restored = await waitFor(() => rowWithHash(dir, victim.hash), { what: 'the row back in the store' });
      assert.equal(restored.text, victim.text);
      assert.equal(restored.created_at, victim.created_at);
      assert.equal(restored.source_app, victim.source_app);
    } finally {
      await closePopup(vemra, win);
    }
  });
});
