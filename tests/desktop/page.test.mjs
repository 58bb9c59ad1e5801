// The history window as a user works it: the real program in WebKitGTK
// under Xvfb and openbox, entries copied in another application with real
// X clients, the popup opened with the hotkey and driven with real key
// presses and clicks from xdotool; what the page did is read back from the
// clipboard, the window manager and the store. Run inside
// scripts/with-desktop, with VEMRA_BIN naming the built program and
// VEMRA_X11_TEST_CLIENT the suite's X test client. Screenshots of the popup
// in both themes and with the preview panel open go to VEMRA_ARTIFACTS.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import {
  activeWindow,
  ARTIFACTS,
  fillHistory,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  startAndWaitForPopup,
  VEMRA_BIN,
  waitFor,
  waitForPageAtRest,
  waitShownWithFocus,
  windowInfo,
} from './support/desktop.mjs';
import {
  activate,
  clearClipboard,
  copyWithXclip,
  databasePath,
  encodePng,
  invoke,
  readClipboard,
  sha256,
  startTestWindow,
  stopAllClients,
  storedBytes,
  storedRows,
  testPicture,
  waitForRow,
} from './support/road.mjs';

// The application whose window is in front when the user copies and opens
// the popup.
const EDITOR = { klass: 'Mousepad', instance: 'mousepad' };

// How long a copied content may take to reach the store; the bound only
// keeps a stalled program from hanging the suite.
const RECORDED_WITHIN = 5000;

// --- driving the popup ---------------------------------------------------

// One key press (an X keysym name) sent to the window in front.
async function key(name) {
  const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', name]);
  assert.equal(code, 0, stderr);
}

// What the user sees of the history window: the cards in order, the
// selected one, the footer's counter and whether the preview panel is open.
function gridState(vemra) {
  return vemra.evaluate(`
    const cards = [...document.querySelectorAll('.grid .card')];
    return {
      ids: cards.map((card) => Number(card.dataset.id)),
      badges: cards.map((card) => card.querySelector('.card-badge')?.textContent ?? null),
      texts: cards.map((card) => card.querySelector('.card-preview:not(img), .card-url-text')?.textContent ?? null),
      selected: cards.filter((card) => card.getAttribute('aria-selected') === 'true').map((card) => Number(card.dataset.id)),
      highlighted: cards.filter((card) => card.classList.contains('selected')).map((card) => Number(card.dataset.id)),
      counter: document.querySelector('.footer-counter')?.textContent ?? null,
      panel: document.querySelector('.preview-panel:not(.leaving)') !== null,
      columns: getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').filter(Boolean).length,
    };
  `);
}

// The hotkey, pressed while `from` is the active window: waits until the
// popup is mapped with the focus and its grid lists `count` cards.
async function openPopup(vemra, win, from, count) {
  await activate(from.win);
  await pressHotkey();
  await waitShownWithFocus(win);
  return waitFor(
    async () => {
      // Every showing starts on the first card.
      const state = await gridState(vemra);
      return state.ids.length === count && state.selected[0] === state.ids[0] ? state : null;
    },
    { what: `${count} cards in the grid, the first selected` },
  );
}

// Leaves the popup as the next test expects it: the preview panel closed
// (it stays open across showings) and the popup hidden.
async function closePopup(vemra, win) {
  const panelOpen = await vemra.evaluate(`
    const cancel = [...document.querySelectorAll('.preview-actions button')].find((b) => b.textContent === 'Cancel' || b.textContent === 'Discard');
    cancel?.click();
    document.querySelector('.preview-close')?.click();
    return document.querySelector('.preview-panel:not(.leaving)') !== null;
  `);
  if (panelOpen) {
    await waitFor(async () => !(await gridState(vemra)).panel, { what: 'the preview panel to close' });
  }
  if (!(await isViewable(win))) return;
  await vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
  await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
}

// Moves the selection with the arrow keys from the first card (where every
// showing starts) to the card of entry `id`.
async function selectWithArrows(vemra, id) {
  const { ids, selected } = await gridState(vemra);
  assert.deepEqual(selected, [ids[0]], 'a showing starts on the first card');
  const index = ids.indexOf(id);
  assert.ok(index >= 0, `entry ${id} has a card`);
  for (let i = 0; i < index; i += 1) await key('Right');
  await waitFor(async () => (await gridState(vemra)).selected[0] === id, { what: `the card of entry ${id} to be selected` });
}

// A real click in the middle of the first element matching `selector`.
async function clickOn(vemra, win, selector) {
  const box = await vemra.evaluate(`
    const rect = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
    return rect ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : null;
  `);
  assert.ok(box, `${selector} is on the page`);
  const { x, y } = await windowInfo(win);
  const click = await run('xdotool', ['mousemove', '--sync', String(Math.round(x + box.x)), String(Math.round(y + box.y)), 'click', '1']);
  assert.equal(click.code, 0, click.stderr);
}

// The image of the first card whose image comes from `src`: whether it has
// finished loading and its decoded size.
function cardImage(vemra, selector, src) {
  return vemra.evaluate(`
    const img = [...document.querySelectorAll(${JSON.stringify(selector)})].find((i) => i.getAttribute('src') === ${JSON.stringify(src)});
    return img ? { complete: img.complete, width: img.naturalWidth, height: img.naturalHeight } : null;
  `);
}

function waitForImage(vemra, selector, src, what) {
  return waitFor(
    async () => {
      const image = await cardImage(vemra, selector, src);
      return image && image.complete && image.width > 0 ? image : null;
    },
    { what },
  );
}

// Waits until the clock is in a later whole second than `seconds`: the store
// keeps whole seconds, and entries of one second have no defined order.
async function nextSecond(seconds) {
  await waitFor(() => Math.floor(Date.now() / 1000) > seconds, { timeout: 3000, interval: 20, what: 'the next second' });
}

// --- screenshots -----------------------------------------------------------

// A picture of the popup's own window (its client area, as the page draws it).
// Taken once the page is at rest: no card in its hover look, no colour
// change still animating.
async function windowScreenshot(vemra, win, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  // The pointer away from the popup.
  await run('xdotool', ['mousemove', '--sync', '0', '0']);
  await waitForPageAtRest(vemra);
  const { code, stderr } = await run('import', ['-window', win, file]);
  assert.equal(code, 0, `screenshot failed: ${stderr}`);
  return file;
}

// The mean brightness of a picture, 0 (black) to 1 (white).
async function brightness(file) {
  const { code, stdout, stderr } = await run('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
  assert.equal(code, 0, stderr);
  return Number(stdout);
}

// A 1280 × 800 picture that looks like a screenshot of an application's
// window over a blurred wallpaper, as a PNG.
async function screenshotLikePicture(file) {
  const { code, stderr } = await run('convert', [
    '-seed', '12', '-size', '1280x800', "plasma:#f6d365-#3a6186", '-blur', '0x12',
    '-fill', '#ffffffcc', '-draw', 'roundrectangle 160,140 1120,660 28,28',
    '-fill', '#3a6186', '-draw', 'rectangle 160,140 1120,200',
    '-fill', '#00000022', '-draw', 'roundrectangle 220,260 700,300 8,8',
    '-draw', 'roundrectangle 220,330 1000,370 8,8', '-draw', 'roundrectangle 220,400 860,440 8,8',
    '-fill', '#f6a04d', '-draw', 'circle 920,540 920,600',
    file,
  ], { timeout: 60000 });
  assert.equal(code, 0, stderr);
}

// -----------------------------------------------------------------------------

describe('the history window, worked with the keyboard', () => {
  let dir;
  let vemra;
  let win;
  let editor;
  // The entries, as the store keeps them.
  let a;
  let b;
  let c;
  let image;

  const TEXT_A = 'Meeting moved to Thursday, 10:30.\nRoom 4B, bring the printed agenda.';
  const TEXT_B = 'git log --oneline --graph --decorate';
  const TEXT_C = 'Grüße aus Köln – “quoted” ✓';
  const PICTURE = { width: 1600, height: 900 };

  before(async () => {
    await requireWindowManager();
    await clearClipboard();
    dir = await makeDataDir();
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    editor = await startTestWindow(EDITOR);

    // Three texts and an image, each in a later second than the one before,
    // so that the grid's order is the order of copying, newest first.
    let previous = 0;
    const copied = [];
    for (const text of [TEXT_A, TEXT_B, TEXT_C]) {
      await nextSecond(previous);
      copyWithXclip(text);
      const row = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: `"${text}" in the store` });
      copied.push(row);
      previous = row.created_at;
    }
    [a, b, c] = copied;
    await nextSecond(previous);
    const pixels = testPicture(PICTURE.width, PICTURE.height, { seed: 21 });
    copyWithXclip(encodePng(PICTURE.width, PICTURE.height, pixels), { target: 'image/png' });
    image = await waitFor(
      async () => (await storedRows(dir, `content_type = 'image' AND content_text = '${PICTURE.width}x${PICTURE.height}'`))[0],
      { timeout: RECORDED_WITHIN, what: 'the image in the store' },
    );
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('the hotkey shows one card per entry, newest first, and the arrow keys move the selection across the grid; Escape closes', async () => {
    const shown = await openPopup(vemra, win, editor, 4);
    assert.deepEqual(shown.ids, [image.id, c.id, b.id, a.id]);
    assert.deepEqual(shown.badges, ['Image', 'Text', 'Text', 'Text']);
    assert.deepEqual(shown.texts.slice(1), [TEXT_C, TEXT_B, TEXT_A]);
    assert.deepEqual(shown.selected, [image.id]);
    assert.deepEqual(shown.highlighted, [image.id]);
    assert.equal(shown.counter, '1/4 items');
    // The popup's default width holds three columns: four cards make a full
    // row and one card below its first column.
    assert.equal(shown.columns, 3);

    const order = shown.ids;
    for (const [press, index] of [
      ['Right', 1],
      ['Right', 2],
      ['Down', 3], // no card below: the last one
      ['Up', 0],
      ['Left', 0], // the first card stays selected
      ['Up', 0],
      ['Down', 3],
      ['Right', 3], // the last card stays selected
      ['Left', 2],
    ]) {
      await key(press);
      const state = await waitFor(
        async () => {
          const now = await gridState(vemra);
          return now.selected[0] === order[index] && now.counter === `${index + 1}/4 items` ? now : null;
        },
        { timeout: 3000, what: `${press} to select card ${index + 1}` },
      ).catch(async () => assert.fail(`${press} should select card ${index + 1}: ${JSON.stringify(await gridState(vemra))}`));
      assert.deepEqual(state.selected, [order[index]]);
      assert.deepEqual(state.highlighted, [order[index]]);
    }

    await key('Escape');
    await waitFor(async () => !(await isViewable(win)), { what: 'Escape to hide the popup' });
    await waitFor(async () => (await activeWindow()) === editor.win, { what: 'the editor in front again' });
  });

  test('Space opens the preview panel beside the grid with the whole selected text; Space again closes it', async () => {
    try {
      await openPopup(vemra, win, editor, 4);
      await selectWithArrows(vemra, a.id);
      await key('space');
      const panel = await waitFor(
        () =>
          vemra.evaluate(`
            const panel = document.querySelector('.preview-panel:not(.leaving)');
            const text = panel?.querySelector('.preview-text');
            if (!text) return null;
            // Once it has slid in: the panel right of the grid, both of a
            // usable width.
            const grid = document.querySelector('.grid').getBoundingClientRect();
            const box = panel.getBoundingClientRect();
            if (!(box.left >= grid.right - 1 && box.width > 150 && grid.width > 150)) return null;
            return { title: panel.querySelector('.preview-title').textContent, text: text.textContent };
          `),
        { what: 'the preview panel beside the grid, with the text' },
      );
      assert.deepEqual(panel, { title: 'Text', text: TEXT_A });
      // The selection stays where it was, and the keyboard with the grid.
      assert.deepEqual((await gridState(vemra)).selected, [a.id]);

      await key('space');
      await waitFor(async () => !(await gridState(vemra)).panel, { what: 'Space to close the panel' });
      assert.deepEqual((await gridState(vemra)).selected, [a.id]);
    } finally {
      await closePopup(vemra, win);
    }
  });

  test('the editor saves a changed text: the card and the panel show it and the store holds it', async () => {
    const edited = `${TEXT_A}\nAdded in the editor (room 5C).`;
    try {
      await openPopup(vemra, win, editor, 4);
      await selectWithArrows(vemra, a.id);
      await key('space');
      await waitFor(() => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving) .preview-text') !== null;"), {
        what: 'the preview panel',
      });
      await clickOn(vemra, win, '.preview-actions button:first-child');
      const area = await waitFor(
        () =>
          vemra.evaluate(`
            const area = document.querySelector('.preview-editor');
            return area && !area.readOnly && document.activeElement === area ? { value: area.value } : null;
          `),
        { what: 'the editor with the keyboard' },
      );
      assert.equal(area.value, TEXT_A);

      // Typed at the end of the text, then saved with Ctrl+Enter.
      await key('ctrl+End');
      await key('Return');
      const typed = await run('xdotool', ['type', '--delay', '15', 'Added in the editor (room 5C).']);
      assert.equal(typed.code, 0, typed.stderr);
      await waitFor(async () => (await vemra.evaluate("return document.querySelector('.preview-editor')?.value;")) === edited, {
        what: 'the typed text in the editor',
      });
      await key('ctrl+Return');

      const row = await waitFor(
        async () => {
          const [stored] = await storedRows(dir, `id = ${a.id}`);
          return stored?.hash === sha256(edited) ? stored : null;
        },
        { what: 'the edited text in the store' },
      );
      assert.equal(row.byte_size, Buffer.byteLength(edited));
      assert.equal((await storedBytes(dir, a.id, 'content_text')).toString('utf8'), edited);

      const seen = await waitFor(
        () =>
          vemra.evaluate(`
            const text = document.querySelector('.preview-panel:not(.leaving) .preview-text');
            if (!text || document.querySelector('.preview-editor')) return null;
            return {
              panel: text.textContent,
              card: document.querySelector('#card-${a.id} .card-preview').textContent,
            };
          `),
        { what: 'the panel back in view mode' },
      );
      assert.deepEqual(seen, { panel: edited, card: edited });
      const state = await gridState(vemra);
      assert.equal(state.ids.length, 4, 'no entry was added');
      assert.deepEqual(state.selected, [a.id]);
    } finally {
      await closePopup(vemra, win);
    }
  });

  test('Enter pastes the selected entry: it is on the clipboard, the popup is gone, the editor is in front and the entry comes first next time', async () => {
    // The paste comes in a later second than the newest entry, so that the
    // pasted entry's new time sorts first.
    await nextSecond(image.created_at);
    await openPopup(vemra, win, editor, 4);
    await selectWithArrows(vemra, b.id);
    await key('Return');
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    await waitFor(async () => (await activeWindow()) === editor.win, { what: 'the editor in front again' });
    const pasted = await readClipboard();
    assert.equal(pasted.code, 0, pasted.stderr);
    assert.equal(pasted.stdout, TEXT_B);

    await waitFor(async () => (await storedRows(dir))[0]?.id === b.id, { what: 'the pasted entry to be the newest' });
    const again = await openPopup(vemra, win, editor, 4);
    try {
      assert.equal(again.ids[0], b.id);
      assert.deepEqual(again.selected, [b.id]);
      assert.equal((await storedRows(dir)).length, 4, 'no entry was added');
    } finally {
      await closePopup(vemra, win);
    }
  });

  test('Backspace deletes the selected entry: its card goes, its row leaves the store, the next card is selected', async () => {
    try {
      const shown = await openPopup(vemra, win, editor, 4);
      const index = shown.ids.indexOf(c.id);
      await selectWithArrows(vemra, c.id);
      await key('BackSpace');
      const after = await waitFor(
        async () => {
          const state = await gridState(vemra);
          return state.ids.length === 3 ? state : null;
        },
        { what: 'the card to go' },
      );
      assert.deepEqual(after.ids, shown.ids.filter((id) => id !== c.id));
      assert.deepEqual(after.selected, [shown.ids[index + 1]]);
      assert.equal(after.counter, `${index + 1}/3 items`);
      assert.deepEqual(await storedRows(dir, `id = ${c.id}`), []);
      assert.equal((await storedRows(dir)).length, 3);
      // The popup stays open for the next key.
      assert.equal(await activeWindow(), win);
    } finally {
      await closePopup(vemra, win);
    }
  });

  test("an image card shows its thumbnail from the program's own scheme, and Space shows the whole image", async () => {
    try {
      await openPopup(vemra, win, editor, 3);
      const thumbnail = await waitForImage(vemra, '.card img.card-preview', `/items/${image.id}/thumbnail`, 'the thumbnail to load');
      // Smaller than the picture, in its proportions (within a pixel).
      assert.ok(thumbnail.width < PICTURE.width, `thumbnail ${thumbnail.width} × ${thumbnail.height}`);
      assert.ok(
        Math.abs(thumbnail.width * PICTURE.height - thumbnail.height * PICTURE.width) <= Math.max(PICTURE.width, PICTURE.height),
        `thumbnail ${thumbnail.width} × ${thumbnail.height} for ${PICTURE.width} × ${PICTURE.height}`,
      );
      const card = await vemra.evaluate(`
        const card = document.getElementById('card-${image.id}');
        const img = card.querySelector('img.card-preview');
        const box = img.getBoundingClientRect();
        return { label: card.getAttribute('aria-label'), shown: box.width > 0 && box.height > 0 && !img.classList.contains('loading') };
      `);
      assert.match(card.label, /^Image, 1600 by 900 pixels, Mousepad, /);
      assert.equal(card.shown, true);

      await selectWithArrows(vemra, image.id);
      await key('space');
      const whole = await waitForImage(vemra, '.preview-panel:not(.leaving) .preview-image img', `/items/${image.id}/image`, 'the whole image in the panel');
      assert.deepEqual([whole.width, whole.height], [PICTURE.width, PICTURE.height]);
    } finally {
      await closePopup(vemra, win);
    }
  });

  test('an edit in progress outlives a copy made meanwhile and a delete from the command line, and is saved as a new entry', async () => {
    const count = (await storedRows(dir)).length;
    const COPIED = 'copied while the editor was open';
    const editorState = () =>
      vemra.evaluate(`
        const area = document.querySelector('.preview-editor');
        return area && !area.readOnly ? {
          value: area.value,
          focused: document.activeElement === area,
          notice: document.querySelector('.preview-panel [role="alert"]')?.textContent ?? null,
          actions: [...document.querySelectorAll('.preview-panel:not(.leaving) .preview-actions button')].map((b) => b.textContent),
        } : null;
      `);
    try {
      const shown = await openPopup(vemra, win, editor, count);
      const texts = await storedRows(dir, `content_type = 'text'`);
      const edited = shown.ids.find((id) => texts.some((text) => text.id === id));
      const row = texts.find((text) => text.id === edited);
      await selectWithArrows(vemra, edited);
      await key('space');
      await waitFor(() => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving) .preview-text') !== null;"), {
        what: 'the preview panel',
      });
      // (A panel closed while the popup was hidden may still be leaving.)
      // Clicked once the panel has come in (the grid narrows beside it).
      await waitFor(() => vemra.evaluate("return document.getAnimations().every((a) => a.playState !== 'running');"), {
        what: 'the panel to finish coming in',
      });
      await clickOn(vemra, win, '.preview-panel:not(.leaving) .preview-actions button:first-child');
      await waitFor(async () => (await editorState())?.focused, { what: 'the editor with the keyboard' });
      const typed = await run('xdotool', ['type', '--delay', '15', 'Kept: ']);
      assert.equal(typed.code, 0, typed.stderr);
      const text = `Kept: ${row.text}`;
      await waitFor(async () => (await editorState())?.value === text, { what: 'the typed text in the editor' });

      // Another program copies: a new card comes first, the edit stays.
      await nextSecond(row.created_at);
      copyWithXclip(COPIED);
      await waitForRow(dir, sha256(COPIED), { timeout: RECORDED_WITHIN, what: 'the copy in the store' });
      const grown = await waitFor(async () => {
        const state = await gridState(vemra);
        return state.ids.length === count + 1 ? state : null;
      }, { what: 'the new card' });
      assert.equal(grown.texts[0], COPIED);
      assert.deepEqual(grown.selected, [edited]);
      assert.deepEqual(await editorState(), { value: text, focused: true, notice: null, actions: ['Cancel', 'Save'] });

      // Deleted from the command line: the panel says so and keeps the text.
      const deleted = await run(VEMRA_BIN, ['delete', String(edited)], { env: { ...process.env, VEMRA_DATA_DIR: dir } });
      assert.equal(deleted.code, 0, deleted.stderr);
      const orphan = await waitFor(async () => {
        const state = await editorState();
        return state?.notice ? state : null;
      }, { what: 'the notice of the deleted entry' });
      assert.deepEqual(orphan, {
        value: text,
        focused: true,
        notice: 'This entry has been deleted. Your text is still here: save it as a new entry, or discard it.',
        actions: ['Discard', 'Save as New'],
      });
      await key('ctrl+Return');
      const saved = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: 'the text as a new entry' });
      assert.notEqual(saved.id, edited);
      const after = await waitFor(async () => {
        const state = await gridState(vemra);
        return state.ids[0] === saved.id && state.selected[0] === saved.id ? state : null;
      }, { what: 'the new entry first and selected' });
      assert.equal(after.ids.includes(edited), false);
      await waitFor(
        () => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving) .preview-text')?.textContent ?? null;").then((t) => t === text),
        { what: 'the panel showing the new entry' },
      );
    } finally {
      await closePopup(vemra, win);
    }
  });
});

describe('themes, and how the popup looks', () => {
  let dir;
  let vemra;
  let win;
  let other;
  let imageId;
  let meetingId;
  // The thumbnails stored before the program started.
  let thumbnailsAtStart;

  const MEETING = 'Meeting moved to Thursday, 10:30.\nRoom 4B, bring the printed agenda.\n\nAgenda:\n1. Release notes for 1.2\n2. Support rota\n3. Anything else';

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    // A history as it looks after a working day, oldest first; the link
    // points into a local network, which the program never fetches.
    await fillHistory(dir, [
      { text: '+49 30 1234 5678', source: 'org.gnome.Contacts', age: 86400 * 2 },
      { text: 'Thanks! I’ll send the slides by Friday — Anna', source: 'org.mozilla.Thunderbird', age: 86400 + 3600 },
      { text: "SELECT id, title, status\n  FROM orders\n WHERE status = 'open'\n ORDER BY created_at DESC;", source: 'org.gnome.TextEditor', age: 5 * 3600 },
      { text: 'https://wiki.office.local/onboarding/first-week', source: 'org.mozilla.firefox', age: 3 * 3600 },
      { text: MEETING, source: 'org.gnome.gedit', age: 40 * 60 },
      { text: 'git rebase -i --autosquash origin/main', source: 'org.gnome.Terminal', age: 12 * 60 },
      { text: 'Vemra keeps what you copy.', source: 'org.gnome.TextEditor', age: 5 },
    ]);
    // An image as a store written before thumbnails existed holds it: the
    // PNG alone.
    const picture = path.join(dir, 'picture.png');
    await screenshotLikePicture(picture);
    const db = databasePath(dir);
    const inserted = await run('sqlite3', [
      db,
      `INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)
         VALUES ('image', '1280x800', readfile('${picture}'), 'org.gnome.Screenshot', '${'e'.repeat(64)}', strftime('%s','now') - 90, length(readfile('${picture}')));
       SELECT id FROM clipboard_items WHERE content_type = 'image';`,
    ]);
    assert.equal(inserted.code, 0, inserted.stderr);
    imageId = Number(inserted.stdout.trim());
    meetingId = Number((await run('sqlite3', [db, `SELECT id FROM clipboard_items WHERE content_text LIKE 'Meeting moved%'`])).stdout.trim());
    thumbnailsAtStart = (await thumbnailRows(dir)).rows;
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    other = await startTestWindow({ klass: 'Gedit', instance: 'gedit' });
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  // The card's thumbnail is asked for as soon as the card is made (the
  // hidden page makes the first cards' thumbnails ready for the showing).
  test('an image stored without a thumbnail gets one for its card, kept in the store', async () => {
    const count = (await storedRows(dir)).length;
    assert.equal(thumbnailsAtStart, 0, 'the store starts without thumbnails');
    await openPopup(vemra, win, other, count);
    const thumbnail = await waitForImage(vemra, '.card img.card-preview', `/items/${imageId}/thumbnail`, 'the thumbnail to load');
    assert.ok(thumbnail.width < 1280 && Math.abs(thumbnail.width * 800 - thumbnail.height * 1280) <= 1280, `${thumbnail.width} × ${thumbnail.height}`);
    const { rows, width, height } = await thumbnailRows(dir);
    assert.equal(rows, 1);
    assert.deepEqual([width, height], [thumbnail.width, thumbnail.height]);
  });

  test('the theme setting switches the open popup between light and dark at once, and the screen shows it', async () => {
    const count = (await storedRows(dir)).length;
    if (!(await isViewable(win))) await openPopup(vemra, win, other, count);
    // The pictures are taken once the image card has its thumbnail (or has
    // given up on it: the thumbnail has a test of its own).
    await waitFor(() => vemra.evaluate("return document.querySelector('.card img.card-preview.loading') === null;"), {
      what: 'the image card to settle',
    });
    // The same page, not a reload.
    await vemra.evaluate('window.__samePage = true; return null;');
    const seen = {};
    for (const theme of ['light', 'dark']) {
      assert.deepEqual(await invoke(vemra, 'set_theme', { theme }), { value: null });
      const classes = await waitFor(
        async () => {
          const list = await vemra.evaluate('return [...document.documentElement.classList];');
          return list.includes(`theme-${theme}`) ? list : null;
        },
        { what: `the ${theme} theme on the page` },
      );
      assert.ok(!classes.includes(`theme-${theme === 'light' ? 'dark' : 'light'}`), classes.join(' '));
      // Colour changes are animated; the picture waits until they are done.
      const file = await windowScreenshot(vemra, win, `page-${theme}.png`);
      seen[theme] = await brightness(file);
      await waitFor(
        async () => (await run('sqlite3', [databasePath(dir), "SELECT value FROM settings WHERE key = 'theme'"])).stdout.trim() === theme,
        { what: `the ${theme} theme in the store` },
      );
    }
    assert.equal(await vemra.evaluate('return window.__samePage ?? false;'), true);
    assert.ok(seen.light > 0.7, `the light popup's mean brightness is ${seen.light}`);
    assert.ok(seen.dark < 0.3, `the dark popup's mean brightness is ${seen.dark}`);
  });

  test('the preview panel opens beside the grid on the selected text', async () => {
    const count = (await storedRows(dir)).length;
    try {
      await closePopup(vemra, win);
      assert.deepEqual(await invoke(vemra, 'set_theme', { theme: 'light' }), { value: null });
      await openPopup(vemra, win, other, count);
      await selectWithArrows(vemra, meetingId);
      await key('space');
      const text = await waitFor(
        () => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving) .preview-text')?.textContent ?? null;"),
        { what: 'the preview panel' },
      );
      assert.equal(text, MEETING);
      await windowScreenshot(vemra, win, 'page-preview.png');
    } finally {
      await closePopup(vemra, win);
    }
  });
});

async function thumbnailRows(dataDir) {
  const { code, stdout, stderr } = await run('sqlite3', [
    '-json',
    databasePath(dataDir),
    'SELECT count(*) AS rows, max(width) AS width, max(height) AS height FROM item_thumbnails',
  ]);
  assert.equal(code, 0, stderr);
  return JSON.parse(stdout)[0];
}
