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
  holdFor,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  requireWindowManager,
  run,
  screenshot,
  showWithHotkey,
  sleep,
  startAndWaitForPopup,
  waitFor,
  windowInfo,
  windowsOfPid,
  xprop,
} from './support/desktop.mjs';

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
  await holdFor(200, 'a user-like pause before dragging');
  for (let step = 1; step <= 5; step++) {
    await run('xdotool', ['mousemove', String(Math.round(x + (dx * step) / 5)), String(Math.round(y + (dy * step) / 5))]);
    await holdFor(40, 'a user-like drag, one step at a time');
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
    await showWithHotkey(win);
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
    await showWithHotkey(win);
    assert.equal(await vemra.evaluate('return document.documentElement.dataset.ready'), 'true');
    await hidePopup(win);
  });

  test('the strip moves the window, and its edges resize it', async () => {
    await showWithHotkey(win);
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
    await showWithHotkey(win);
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
      if (key === 'Escape' && type === 'confirm') await screenshot('popup-confirm-dialog.png');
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

describe('the preview window, when the page cannot be reached', () => {
  let dir;
  let vemra;
  let port;

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    // A loopback port where nothing listens, which the preview's connection
    // guard lets through as if it were a public site's.
    const server = createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    port = server.address().port;
    server.close();
    await once(server, 'close');
    ({ vemra } = await startAndWaitForPopup(dir, { env: { VEMRA_TEST_PUBLIC_HOST: `site.test=${port}` } }));
    await vemra.waitForPage();
  });

  after(async () => {
    await vemra?.stop();
    await removeDir(dir);
  });

  test('shows a message naming the address and why it failed, instead of an empty window', async () => {
    const cases = [
      // The guard answers a plain request itself, naming the host.
      { url: `http://site.test:${port}/`, expected: ['Cannot connect to site.test'] },
      // A secure connection fails before any page: the window says so.
      {
        url: `https://site.test:${port}/article`,
        expected: ['The page could not be opened', `https://site.test:${port}/article`, 'could not be reached'],
      },
    ];
    for (const { url, expected } of cases) {
      await vemra.request({ open: { label: 'preview', url, title: 'Preview' } });
      const text = await waitFor(
        async () => {
          const shown = await vemra.evaluate('return document.body?.innerText ?? "";', 'preview');
          return shown.trim() !== '' ? shown : null;
        },
        { what: `a message in the preview of ${url}` },
      );
      for (const part of expected) assert.ok(text.includes(part), `${url}: ${JSON.stringify(text)} names ${part}`);
      if (url.startsWith('https')) await screenshot('preview-unreachable.png');
      await vemra.request({ close: 'preview' });
      await waitFor(async () => (await vemra.request({ windows: true })).length === 1, { what: 'the preview to close' });
    }
  });
});

// The viewable windows of a process, with their geometry.
async function viewableWindows(pid) {
  const found = [];
  for (const id of await windowsOfPid(pid)) {
    const info = await windowInfo(id);
    if (info?.mapState === 'IsViewable') found.push({ id, ...info });
  }
  return found;
}

describe('on a desktop with an XEmbed system tray', () => {
  let panel;
  let panelExited;

  before(async () => {
    await requireWindowManager();
    // trayer: a panel with an XEmbed system tray at the top right.
    panel = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '28',
      '--transparent', 'false', '--SetDockType', 'true'], { stdio: 'ignore' });
    panelExited = once(panel, 'exit');
    await waitFor(async () => (await run('xdotool', ['search', '--all', '--pid', String(panel.pid), '--name', '.*'])).stdout.trim() !== '', {
      what: 'the tray panel',
    });
  });

  after(async () => {
    try {
      process.kill(panel.pid, 'SIGTERM');
    } catch {}
    await Promise.race([panelExited, sleep(3000)]);
  });

  test('a start with a stored place and size writes no GTK warnings, and the tray menu stays on the screen', async () => {
    const dir = await makeDataDir();
    let vemra;
    try {
      await fillHistory(dir, [{ text: 'an entry' }]);
      const db = path.join(dir, 'com.vemra.app', 'vemra.db');
      const stored = await run('sqlite3', [db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('window_x', '200'), ('window_y', '150'), ('window_w', '800'), ('window_h', '600')"]);
      assert.equal(stored.code, 0, stored.stderr);
      let win;
      ({ vemra, win } = await startAndWaitForPopup(dir));
      await vemra.waitForPage();
      const icon = await waitFor(
        async () => (await viewableWindows(vemra.pid)).find((w) => w.id !== win && w.width <= 64 && w.height <= 64),
        { what: 'the icon embedded in the tray' },
      );
      await showWithHotkey(win);
      const shown = await windowInfo(win);
      assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [200, 150, 800, 600]);
      await hidePopup(win);

      // The menu of the icon in the screen's top-right corner, opened
      // twice: the second time "Resume Recording" makes it wider than the
      // size it was placed by before.
      const { stdout } = await run('xdotool', ['getdisplaygeometry']);
      const [screenWidth, screenHeight] = stdout.trim().split(/\s+/).map(Number);
      for (const [keys, what] of [[['Down', 'Down', 'Return'], 'choosing "Pause Recording"'], [['Escape'], 'closing it']]) {
        await run('xdotool', ['mousemove', '--window', icon.id, String(Math.floor(icon.width / 2)), String(Math.floor(icon.height / 2)), 'click', '1']);
        const menu = await waitFor(
          async () => (await viewableWindows(vemra.pid)).find((w) => w.id !== icon.id && w.id !== win && w.width > 100 && w.height > 60),
          { what: 'the menu to open' },
        );
        // Once it has taken its size it lies wholly on the screen.
        let placed = menu;
        const inside = (w) => w.x >= 0 && w.y >= 0 && w.x + w.width <= screenWidth && w.y + w.height <= screenHeight;
        await waitFor(
          async () => {
            placed = (await windowInfo(menu.id)) ?? placed;
            return inside(placed);
          },
          { what: `the menu on the screen before ${what}`, timeout: 3000 },
        ).catch(() => assert.fail(`before ${what}, the menu at ${placed.x}, ${placed.y}, ${placed.width} × ${placed.height} on ${screenWidth} × ${screenHeight}`));
        await run('xdotool', ['key', ...keys]);
        await waitFor(async () => !(await isViewable(menu.id)), { what: 'the menu to close' });
      }

      // WebKit's web process speaks to the accessibility bus itself and warns
      // when the private desktop's bus has none running (or not yet): a
      // matter of the test desktop, not of the program's windows.
      const warnings = vemra.stderr
        .split('\n')
        .filter((line) => /CRITICAL|WARNING/.test(line) && !/Can't connect to a11y bus/.test(line));
      assert.deepEqual(warnings, []);
    } finally {
      await vemra?.stop();
      await removeDir(dir);
    }
  });
});
