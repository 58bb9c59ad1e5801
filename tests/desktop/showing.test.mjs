// The popup's showing under Xvfb with openbox and no compositor: after a
// burst of copies made while it was hidden, its first showing is drawn
// whole by itself. Pictures come from the web view's own snapshot (the
// test door), never from a client reading the screen, which would make the
// X server and the program draw again. Run inside scripts/with-desktop,
// with VEMRA_BIN naming the built program and VEMRA_X11_TEST_CLIENT the
// suite's X test client.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import {
  activeWindow,
  ARTIFACTS,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  run,
  sleep,
  startAndWaitForPopup,
  waitFor,
  waitShownWithFocus,
} from './support/desktop.mjs';
import {
  activate,
  changes,
  clearClipboard,
  copyWithXclip,
  decodePng,
  encodePng,
  listenForChanges,
  startTestWindow,
  stopAllClients,
  testPicture,
  waitForChanges,
} from './support/road.mjs';

const COPIES = 30;
// The copies that are images (the rest are texts).
const IMAGE_COPIES = new Set([4, 15, 27]);
// How long after the early picture the late one is taken at the least:
// time for a showing that was not whole at first to change. Nothing is
// waited for here; the late picture must be the same as the early one.
const SETTLE_MS = 1500;

// The page as the user would see it: shown or not, with the focus, its
// cards, thumbnails loaded, animations still running.
function pageState(vemra) {
  return vemra.evaluate(`
    const thumbnails = [...document.querySelectorAll('.grid img.card-preview')];
    return {
      visible: document.visibilityState === 'visible',
      focused: document.hasFocus() && document.activeElement === document.querySelector('.grid'),
      cards: document.querySelectorAll('.grid .card').length,
      firstSelected: document.querySelector('.grid .card')?.getAttribute('aria-selected') === 'true',
      thumbnails: thumbnails.length,
      thumbnailsLoaded: thumbnails.filter((img) => img.complete && img.naturalWidth > 0).length,
      counter: document.querySelector('.footer-counter')?.textContent ?? null,
      running: document.getAnimations().filter((animation) => animation.playState === 'running').length,
    };
  `);
}

async function snapshot(vemra, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  const size = await vemra.request({ snapshot: { window: 'main', path: file } });
  const picture = decodePng(await readFile(file));
  assert.deepEqual([picture.width, picture.height], [size.width, size.height]);
  return { file, ...picture };
}

// The pixels in which two pictures of the same size differ, and where.
function difference(first, second) {
  let count = 0;
  let box = null;
  for (let y = 0; y < first.height; y += 1) {
    for (let x = 0; x < first.width; x += 1) {
      const at = (y * first.width + x) * 4;
      if (first.pixels.compare(second.pixels, at, at + 4, at, at + 4) === 0) continue;
      count += 1;
      box = box
        ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) }
        : { left: x, top: y, right: x, bottom: y };
    }
  }
  return { count, box };
}

describe('the showing of the popup', () => {
  let dir;
  let vemra;
  let win;
  let editor;

  before(async () => {
    await clearClipboard();
    dir = await makeDataDir();
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    await listenForChanges(vemra);
    editor = await startTestWindow({ klass: 'Mousepad', instance: 'mousepad' });
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  async function show() {
    await activate(editor.win);
    await pressHotkey();
    await waitShownWithFocus(win);
  }

  async function hide() {
    await vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    await waitFor(async () => !(await pageState(vemra)).visible, { what: 'the page to know it is hidden' });
  }

  test('after a burst of copies while hidden, the first showing is whole in its first picture and stays so', async () => {
    // The pointer away from where the popup shows, at every showing, so
    // that no card is hovered in one picture and not in the other (the
    // page keeps the pointer's last place in it while hidden).
    await run('xdotool', ['mousemove', '0', '0']);
    // Shown once, then hidden: the copies arrive at a page that has been
    // drawn before and is hidden now.
    await show();
    await hide();
    for (let i = 0; i < COPIES; i += 1) {
      const before = (await changes(vemra)).length;
      if (IMAGE_COPIES.has(i)) {
        copyWithXclip(encodePng(160, 100, testPicture(160, 100, { seed: i })), { target: 'image/png' });
      } else {
        copyWithXclip(`copy ${i}: a few words to fill the card`);
      }
      await waitForChanges(vemra, before + 1);
    }
    // The hidden page has taken every copy in.
    await waitFor(async () => (await pageState(vemra)).counter === `1/${COPIES} items`, {
      what: `the hidden page to list ${COPIES} entries`,
    });
    await show();
    await waitFor(
      async () => {
        const state = await pageState(vemra);
        return state.visible && state.focused && state.firstSelected;
      },
      { what: 'the shown page with the focus on its first card' },
    );
    // From here on no X client looks at the screen: only the test door.
    const early = await snapshot(vemra, 'showing-early.png');
    const earlyState = await pageState(vemra);
    const earlyAt = Date.now();
    // The page finishes whatever it had to do (it must by itself: nothing
    // asks it for a frame), and a while passes.
    await waitFor(
      async () => {
        const state = await pageState(vemra);
        return state.running === 0 && state.cards === COPIES;
      },
      { what: 'the shown page to have every card, with nothing playing' },
    );
    await sleep(Math.max(0, earlyAt + SETTLE_MS - Date.now()));
    const late = await snapshot(vemra, 'showing-late.png');

    assert.deepEqual([late.width, late.height], [early.width, early.height]);
    const changed = difference(early, late);
    if (changed.count > 0) {
      await writeFile(path.join(ARTIFACTS, 'showing-difference.json'), JSON.stringify(changed));
    }
    assert.equal(
      changed.count,
      0,
      `the late picture (${late.file}) differs from the early one (${early.file}) in ${changed.count} pixels within ${JSON.stringify(changed.box)}`,
    );
    // Nothing played at the showing, and the thumbnails were there.
    assert.equal(earlyState.running, 0, `nothing plays at the showing: ${JSON.stringify(earlyState)}`);
    assert.equal(earlyState.thumbnailsLoaded, earlyState.thumbnails, JSON.stringify(earlyState));
    // And it is of the page drawn whole: the first thumbnail in view is
    // there in the early picture (a gradient, not the card's plain colour).
    const box = await vemra.evaluate(`
      const rect = document.querySelector('.grid img.card-preview').getBoundingClientRect();
      return { left: Math.ceil(rect.left), top: Math.ceil(rect.top), right: Math.floor(rect.right), bottom: Math.floor(rect.bottom) };
    `);
    assert.ok(box.bottom <= early.height && box.right <= early.width && box.right > box.left, JSON.stringify(box));
    const colours = new Set();
    for (let y = box.top; y < box.bottom; y += 4) {
      for (let x = box.left; x < box.right; x += 4) colours.add(early.pixels.readUInt32BE((y * early.width + x) * 4));
    }
    assert.ok(colours.size > 50, `the thumbnail is drawn in the early picture (${colours.size} colours in ${JSON.stringify(box)})`);
    await hide();
  });
});
