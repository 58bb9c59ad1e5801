// The popup's own window parts as a user meets them on an X11 desktop: its
// single title bar (the page's title strip, with the program's name and a
// close button, on a window without the window manager's frame), the
// page's dialogs as the program's own, a quiet start-up, and the preview
// window's message when a page cannot be reached. The real program under
// Xvfb with openbox, driven with xdotool. Run inside scripts/with-desktop.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { spawn } from 'node:child_process';
import path from 'node:path';
import {
  activeWindow,
  fillHistory,
  frameExtents,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  screenshot,
  sleep,
  startAndWaitForPopup,
  waitFor,
  windowInfo,
  windowsOfPid,
  xprop,
} from './helpers.mjs';

async function showPopup(win) {
  await pressHotkey();
  await waitFor(async () => (await isViewable(win)) && (await activeWindow()) === win, {
    what: 'the popup to be shown with the focus',
  });
}

async function hidePopup(win) {
  if (!(await isViewable(win))) return;
  await pressHotkey();
  await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
}

// The viewable windows of the program other than the popup.
async function otherWindows(pid, popup) {
  const found = [];
  for (const id of await windowsOfPid(pid)) {
    if (id !== popup && (await isViewable(id))) found.push(id);
  }
  return found;
}

// The window manager's decorations a window asks for in _MOTIF_WM_HINTS
// (flags bit 2 says the decorations field is set), or null without hints.
async function motifDecorations(id) {
  const text = await xprop(id, '_MOTIF_WM_HINTS');
  const match = /=\s*(0x[0-9a-f]+|\d+),\s*(0x[0-9a-f]+|\d+),\s*(0x[0-9a-f]+|\d+)/i.exec(text);
  if (!match) return null;
  const [flags, , decorations] = match.slice(1).map(Number);
  return flags & 2 ? decorations : null;
}

// A press at (x, y) of the screen dragged by (dx, dy) in steps.
async function drag(x, y, dx, dy) {
  await run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await run('xdotool', ['mousedown', '1']);
  await sleep(200);
  for (let step = 1; step <= 5; step++) {
    await run('xdotool', ['mousemove', String(Math.round(x + (dx * step) / 5)), String(Math.round(y + (dy * step) / 5))]);
    await sleep(40);
  }
  await run('xdotool', ['mouseup', '1']);
}

describe("the popup's one title bar and the page's dialogs", () => {
  let dir;
  let vemra;
  let win;

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    await fillHistory(dir, [{ text: 'an entry to clear' }]);
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
  });

  after(async () => {
    await vemra?.stop();
    await removeDir(dir);
  });

  test('the window has no frame of the window manager: the title strip names the program and carries the close button', async () => {
    await showPopup(win);
    assert.equal(await motifDecorations(win), 0, 'the popup asks for no decorations');
    const frame = await frameExtents(win);
    assert.deepEqual([frame.top, frame.bottom], [0, 0], `no title bar above the page: ${JSON.stringify(frame)}`);
    const strip = await vemra.evaluate(`
      const strip = document.querySelector('.titlebar');
      const close = strip.querySelector('button');
      const box = strip.getBoundingClientRect();
      const button = close.getBoundingClientRect();
      return {
        top: box.top,
        text: strip.textContent,
        close: close.getAttribute('aria-label'),
        button: { x: button.x + button.width / 2, y: button.y + button.height / 2 },
      };
    `);
    assert.deepEqual([strip.top, strip.text, strip.close], [0, 'Vemra', 'Close Vemra']);
    await screenshot('popup-title-strip.png');

    // The close button hides the popup, and the program lives on.
    const info = await windowInfo(win);
    await run('xdotool', ['mousemove', '--sync', String(Math.round(info.x + strip.button.x)), String(Math.round(info.y + strip.button.y)), 'click', '1']);
    await waitFor(async () => !(await isViewable(win)), { what: 'the close button to hide the popup' });
    assert.equal(vemra.exit, null);
    await showPopup(win);
    assert.equal(await vemra.evaluate('return document.documentElement.dataset.ready'), 'true');
    await hidePopup(win);
  });

  test('the strip moves the window, and its edges resize it', async () => {
    await showPopup(win);
    const start = await windowInfo(win);
    await drag(start.x + 200, start.y + 16, -100, -50);
    const moved = await waitFor(
      async () => {
        const now = await windowInfo(win);
        return now.x !== start.x || now.y !== start.y ? now : null;
      },
      { what: 'the window to move from the title strip', timeout: 3000 },
    );
    assert.ok(Math.abs(moved.x - (start.x - 100)) <= 4 && Math.abs(moved.y - (start.y - 50)) <= 4, JSON.stringify({ start, moved }));

    // Its bottom-right corner, one pixel inside the window.
    await drag(moved.x + moved.width - 2, moved.y + moved.height - 2, 60, 40);
    const resized = await waitFor(
      async () => {
        const now = await windowInfo(win);
        return now.width !== moved.width && now.height !== moved.height ? now : null;
      },
      { what: 'the window to be resized from its corner', timeout: 3000 },
    );
    assert.ok(Math.abs(resized.width - (moved.width + 60)) <= 4, `width ${moved.width} -> ${resized.width}`);
    assert.ok(Math.abs(resized.height - (moved.height + 40)) <= 4, `height ${moved.height} -> ${resized.height}`);
    assert.deepEqual([resized.x, resized.y], [moved.x, moved.y]);
    await vemra.evaluate(`
      const { appWindow } = await import('./src/bridge.js');
      await appWindow.setSize(720, 560);
      await appWindow.center();
      return null;
    `);
    await hidePopup(win);
  });

  test("alert and confirm are the program's dialogs, modal on the popup, answered with Enter and Escape", async () => {
    await showPopup(win);
    // The page waits in the dialog: the test door hears nothing from it
    // until the dialog is answered.
    const cases = [
      { call: "confirm('Clear the whole history?')", key: 'Escape', answer: false, type: 'confirm' },
      { call: "confirm('Clear the whole history?')", key: 'Return', answer: true, type: 'confirm' },
      { call: "alert('The text could not be saved')", key: 'Return', answer: undefined, type: 'alert' },
    ];
    for (const { call, key, answer, type } of cases) {
      await vemra.evaluate(`window.__answer = 'open'; setTimeout(() => { window.__answer = ${call}; }, 100); return null;`);
      const dialog = await waitFor(async () => (await otherWindows(vemra.pid, win))[0], { what: `the ${type} dialog` });
      assert.match(await xprop(dialog, 'WM_NAME'), /= "Vemra"$/m, `${type}: its title`);
      assert.match(await xprop(dialog, 'WM_TRANSIENT_FOR'), new RegExp(`window id # 0x${Number(win).toString(16)}$`, 'im'), `${type}: transient for the popup`);
      assert.match(await xprop(dialog, '_NET_WM_STATE'), /_NET_WM_STATE_MODAL/, `${type}: modal`);
      await waitFor(async () => (await activeWindow()) === dialog, { what: `the ${type} dialog to have the focus` });
      if (key === 'Escape' && type === 'confirm') await screenshot('confirm-dialog.png');
      await run('xdotool', ['key', key]);
      await waitFor(async () => !(await isViewable(dialog)), { what: `the ${type} dialog to close on ${key}` });
      const seen = await waitFor(
        async () => {
          const value = await vemra.evaluate("return window.__answer === undefined ? 'undefined' : window.__answer;");
          return value === 'open' ? null : { value };
        },
        { what: `the page's answer after ${key}` },
      );
      assert.equal(seen.value, answer === undefined ? 'undefined' : answer, `${type} with ${key}`);
      await waitFor(async () => (await activeWindow()) === win, { what: 'the popup to have the focus again' });
    }
    await hidePopup(win);
  });
});
