// The Linux shell as a user meets it: the real program under Xvfb with the
// openbox window manager, driven with xdotool. Run inside
// scripts/with-desktop, with VEMRA_BIN naming the built program.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
  screenSize,
  showWithHotkey,
  sleep,
  startAndWaitForPopup,
  startOtherProgram,
  startVemra,
  VEMRA_BIN,
  waitFor,
  windowInfo,
  windowsOfPid,
  xprop,
} from './support/desktop.mjs';

describe('start-up', () => {
  test('without an X display it ends at once, saying it needs an X11 session', async () => {
    const dir = await makeDataDir();
    try {
      const env = { ...process.env, VEMRA_DATA_DIR: dir };
      delete env.DISPLAY;
      const { code, stderr } = await run(VEMRA_BIN, [], { env });
      assert.equal(code, 1);
      assert.match(stderr, /Vemra needs an X11 desktop session/);
      const bad = await run(VEMRA_BIN, [], { env: { ...env, DISPLAY: ':987' } });
      assert.equal(bad.code, 1);
      assert.match(bad.stderr, /Vemra needs an X11 desktop session.*:987/);
    } finally {
      await removeDir(dir);
    }
  });

  test('a data directory or store that cannot be used ends start-up with its message', async () => {
    const cases = [
      // The base directory is a file.
      { prepare: (dir) => run('sh', ['-c', `printf x > '${dir}/base'`]), base: 'base', message: /^Failed to create data directory: / },
      // A directory where the database file should be.
      // (Start-up first makes a directory that others could read private, and says so.)
      { prepare: (dir) => run('mkdir', ['-p', `${dir}/com.vemra.app/vemra.db`]), base: '', message: /^(?:Vemra: made .* private .*\n)*Failed to open database \S+\/com\.vemra\.app\/vemra\.db: / },
      // A file that is not a database.
      {
        prepare: (dir) => run('sh', ['-c', `mkdir -p '${dir}/com.vemra.app' && head -c 4096 /dev/zero | tr '\\0' J > '${dir}/com.vemra.app/vemra.db'`]),
        base: '',
        message: /^(?:Vemra: made .* private .*\n)*Failed to open database \S+\/com\.vemra\.app\/vemra\.db: file is not a database\. The file was left as it is/,
      },
    ];
    for (const c of cases) {
      const dir = await makeDataDir();
      try {
        await c.prepare(dir);
        const base = c.base ? `${dir}/${c.base}` : dir;
        const { code, stderr } = await run(VEMRA_BIN, [], { env: { ...process.env, VEMRA_DATA_DIR: base } });
        assert.equal(code, 1, stderr);
        assert.match(stderr, c.message);
      } finally {
        await removeDir(dir);
      }
    }
  });

  describe('with one program running', () => {
    let dir;
    let vemra;
    let win;
    before(async () => {
      dir = await makeDataDir();
      ({ vemra, win } = await startAndWaitForPopup(dir));
      await vemra.waitForPage();
    });
    after(async () => {
      await vemra?.stop();
      await removeDir(dir);
    });

    test('no window of the program is visible after start-up', async () => {
      for (const id of await windowsOfPid(vemra.pid)) {
        assert.equal(await isViewable(id), false, `window ${id} is visible`);
      }
      // The popup exists, hidden, with the program's identity.
      assert.match(await xprop(win, 'WM_CLASS'), /"vemra", "Vemra"/);
      assert.match(await xprop(win, 'WM_NAME'), /"Vemra"/);
    });

    test('a second start on the same data directory exits at once and leaves the first alone', async () => {
      const second = startVemra(dir, { testMode: false });
      const exit = await Promise.race([second.exited, sleep(10000).then(() => null)]);
      if (!exit) await second.stop();
      assert.deepEqual(exit, { code: 1, signal: null });
      assert.match(second.stderr, /Vemra is already running/);
      assert.equal(vemra.exit, null);
      assert.equal(await vemra.popupWindow(), win);
    });

    test('the hotkey held by another X client makes start-up fail with the registrar message', async () => {
      // The first program holds Ctrl+Shift+V; a second one on its own data
      // directory cannot grab it.
      const otherDir = await makeDataDir();
      try {
        const second = startVemra(otherDir, { testMode: false });
        const exit = await Promise.race([second.exited, sleep(15000).then(() => null)]);
        if (!exit) await second.stop();
        assert.deepEqual(exit, { code: 1, signal: null });
        assert.match(second.stderr, /^Vemra could not start: .*Ctrl\+Shift\+V.*already taken/m);
      } finally {
        await removeDir(otherDir);
      }
    });
  });
});

describe('a press right after start-up', () => {
  test('shows the popup at once, and the page with the history fills it', async () => {
    await requireWindowManager();
    const dir = await makeDataDir();
    let vemra;
    try {
      await fillHistory(dir, [{ text: 'copied before start-up', source: 'org.gnome.TextEditor', age: 60 }]);
      let win;
      ({ vemra, win } = await startAndWaitForPopup(dir));
      // The window exists before the page's view is made; the hotkey is
      // registered as soon as the main loop runs.
      await holdFor(50, 'a press soon after start-up, as a user makes it');
      await showWithHotkey(win);
      await vemra.waitForPage();
      const texts = await waitFor(
        async () => {
          const shown = await vemra.evaluate("return [...document.querySelectorAll('.card-preview')].map((t) => t.textContent);");
          return shown.length > 0 ? shown : null;
        },
        { what: 'the card in the page' },
      );
      assert.deepEqual(texts, ['copied before start-up']);
      assert.equal(await isViewable(win), true);
    } finally {
      await vemra?.stop();
      await removeDir(dir);
    }
  });
});

describe('the popup and the hotkey', () => {
  let dir;
  let vemra;
  let win;
  let other;
  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    // Oldest first: the list shows the newest on top.
    await fillHistory(dir, [
      { text: 'https://news.example.local/articles/clipboard-managers', source: 'org.mozilla.firefox', age: 86400 * 2 },
      { text: 'git log --oneline --graph --decorate', source: 'org.gnome.Terminal', age: 7200 },
      { text: 'Meeting moved to Thursday, 10:30.\nRoom 4B, bring the printed agenda.', source: 'org.gnome.gedit', age: 600 },
      { text: 'Vemra keeps what you copy.', source: 'org.gnome.TextEditor', age: 5 },
    ]);
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    other = await startOtherProgram('Other Program');
  });
  after(async () => {
    await other?.stop();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('the hotkey shows the popup focused, above, at 720 × 560, centred; again hides it and returns to the other program', async () => {
    await run('xdotool', ['windowactivate', '--sync', other.win]);
    await waitFor(async () => (await activeWindow()) === other.win, { what: 'the other program in front' });

    await showWithHotkey(win);
    const info = await windowInfo(win);
    assert.equal(info.width, 720);
    assert.equal(info.height, 560);
    const state = await xprop(win, '_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
    // Centred: the frame's middle is the screen's middle (within a pixel
    // of rounding).
    const frame = await frameExtents(win);
    const screen = await screenSize();
    const middleX = info.x - frame.left + (info.width + frame.left + frame.right) / 2;
    const middleY = info.y - frame.top + (info.height + frame.top + frame.bottom) / 2;
    assert.ok(Math.abs(middleX - screen.width / 2) <= 1, `horizontal middle ${middleX}`);
    assert.ok(Math.abs(middleY - screen.height / 2) <= 1, `vertical middle ${middleY}`);
    await screenshot('popup.png');

    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    await waitFor(async () => (await activeWindow()) === other.win, { what: 'the other program back in front' });
  });

  test('the page loads the list again when the popup gains the focus', async () => {
    await run('sqlite3', [
      `${dir}/com.vemra.app/vemra.db`,
      "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) VALUES ('text', 'copied while hidden', 'h-focus', strftime('%s','now'), 19)",
    ]);
    await showWithHotkey(win);
    await waitFor(
      () =>
        vemra.evaluate(
          "return [...document.querySelectorAll('.card-preview')].some((t) => t.textContent === 'copied while hidden');",
        ),
      { what: 'the list to reload on focus' },
    );
    assert.deepEqual(
      await vemra.evaluate(`return {
        rows: document.querySelectorAll('.card').length,
        empty: getComputedStyle(document.querySelector('.empty-state')).display,
        counter: document.querySelector('.footer-counter').textContent,
      };`),
      { rows: 5, empty: 'none', counter: '1/5 items' },
    );
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });

  test('holding the hotkey down toggles the popup once', async () => {
    await run('xdotool', ['keydown', 'ctrl+shift+v']);
    await holdFor(800, 'the key held down, while auto-repeat sends more presses');
    await run('xdotool', ['keyup', 'ctrl+shift+v']);
    await waitFor(() => isViewable(win), { what: 'the popup to show' });
    await holdFor(300, 'to see that no later press hides it again');
    assert.equal(await isViewable(win), true);
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });

  test("the window manager's close hides the popup and the program lives on", async () => {
    await showWithHotkey(win);
    // openbox closes the focused window on Alt+F4 (a WM_DELETE_WINDOW request).
    await run('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    await holdFor(300, 'to see that the program does not end');
    assert.equal(vemra.exit, null);
    assert.equal(await vemra.popupWindow(), win);
    // The same popup, page and all, comes back with the hotkey.
    await showWithHotkey(win);
    assert.equal(await vemra.evaluate('return document.documentElement.dataset.ready'), 'true');
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });

  test('the page drags the window from its title strip and footer', async () => {
    await showWithHotkey(win);
    const before = await windowInfo(win);
    for (const [name, offsetY] of [['title strip', 10], ['footer', before.height - 8]]) {
      const start = await windowInfo(win);
      const x = start.x + 300;
      const y = start.y + offsetY;
      await run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
      await run('xdotool', ['mousedown', '1']);
      await holdFor(200, 'a user-like pause before dragging');
      for (let step = 1; step <= 5; step++) {
        await run('xdotool', ['mousemove', String(x - step * 20), String(y - step * 10)]);
        await holdFor(40, 'a user-like drag, one step at a time');
      }
      await run('xdotool', ['mouseup', '1']);
      // The window manager may move it in more than one step: wait for it
      // to arrive where the pointer took it.
      const near = (now) => Math.abs(now.x - (start.x - 100)) <= 4 && Math.abs(now.y - (start.y - 50)) <= 4;
      let moved = start;
      try {
        await waitFor(
          async () => {
            moved = await windowInfo(win);
            return near(moved);
          },
          { what: `the window to move from the ${name}` },
        );
      } catch {
        // Said below, with where it went.
      }
      assert.ok(Math.abs(moved.x - (start.x - 100)) <= 4, `${name}: x ${start.x} -> ${moved.x}`);
      assert.ok(Math.abs(moved.y - (start.y - 50)) <= 4, `${name}: y ${start.y} -> ${moved.y}`);
    }
    // A click that ends before the shell answers leaves the window where it is.
    const still = await windowInfo(win);
    await run('xdotool', ['mousemove', '--sync', String(still.x + 300), String(still.y + 10), 'click', '1']);
    await holdFor(300, 'a user-like pause after the click');
    await run('xdotool', ['mousemove', '--sync', String(still.x + 100), String(still.y + 200)]);
    await holdFor(300, 'to see that the window does not follow the pointer');
    const after = await windowInfo(win);
    assert.deepEqual([after.x, after.y], [still.x, still.y]);
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });

  test("the page's own window operations: sizes within the limits, geometry, monitor", async () => {
    await showWithHotkey(win);
    const result = await vemra.evaluate(`
      const { appWindow } = await import('./src/bridge.js');
      const waitResize = () => new Promise((resolve) => {
        const stop = appWindow.onResized((size) => { stop(); resolve(size); });
        setTimeout(() => { stop(); resolve(null); }, 3000);
      });
      let resized = waitResize();
      await appWindow.setSize(2000, 100);
      const big = await resized;
      const clamped = await appWindow.innerSize();
      resized = waitResize();
      await appWindow.setSize(500, 400);
      await resized;
      const small = await appWindow.innerSize();
      await appWindow.setPosition(100, 120);
      await new Promise((r) => setTimeout(r, 500));
      const position = await appWindow.outerPosition();
      const monitor = await appWindow.currentMonitor();
      let error = null;
      try { await appWindow.setSize('wide', 10); } catch (e) { error = e; }
      await appWindow.setSize(720, 560);
      await appWindow.center();
      return { big, clamped, small, position, monitor, error };
    `);
    assert.deepEqual(result.clamped, { width: 960, height: 360 });
    assert.deepEqual(result.big, { width: 960, height: 360 });
    assert.deepEqual(result.small, { width: 500, height: 400 });
    assert.deepEqual(result.position, { x: 100, y: 120 });
    const screen = await screenSize();
    assert.deepEqual(result.monitor, {
      position: { x: 0, y: 0 },
      size: { width: screen.width, height: screen.height },
      scaleFactor: 1,
    });
    assert.equal(result.error, 'invalid args `width` for command `window.setSize`: expected a number, got a string');
    // The user cannot resize past the limits either: the size hints say so.
    const hints = await xprop(win, 'WM_NORMAL_HINTS');
    assert.match(hints, /minimum size: 480 by 360/);
    assert.match(hints, /maximum size: 960 by 720/);
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });

  test("the page's alert and confirm dialogs work", async () => {
    await showWithHotkey(win);
    // The dialogs are modal: the page waits in them, so the test door is
    // not asked anything while one is open.
    await vemra.evaluate(`setTimeout(() => { window.__answer = confirm('Delete everything?'); }, 300); return null;`);
    await waitFor(async () => (await activeWindow()) !== win, { what: 'the confirm dialog to take the focus' });
    await screenshot('confirm-dialog.png');
    await run('xdotool', ['key', 'Return']);
    assert.equal(await vemra.evaluate('return window.__answer ?? null;'), true);
    await vemra.evaluate(`setTimeout(() => {
      window.__shown = Date.now();
      alert('Saved');
      window.__closed = Date.now();
    }, 300); return null;`);
    await waitFor(async () => (await activeWindow()) !== win, { what: 'the alert to take the focus' });
    await holdFor(600, 'the alert left open, as a user reads it');
    await run('xdotool', ['key', 'Return']);
    const waited = await vemra.evaluate('return window.__closed - window.__shown;');
    assert.ok(waited >= 500, `the alert was open for ${waited} ms`);
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });
});

describe('on a screen scaled by 2', () => {
  test('reads are in physical pixels and sizes the page sets are logical', async () => {
    await requireWindowManager();
    const dir = await makeDataDir();
    const { vemra, win } = await startAndWaitForPopup(dir, { env: { GDK_SCALE: '2' } });
    try {
      await vemra.waitForPage();
      await showWithHotkey(win);
      const seen = await vemra.evaluate(`
        const { appWindow } = await import('./src/bridge.js');
        const first = await appWindow.innerSize();
        await appWindow.setSize(600, 400);
        // The window manager resizes it a moment later (given up after 5 s:
        // the assertion then says what size it has).
        let second = await appWindow.innerSize();
        for (const giveUp = Date.now() + 5000; (second.width !== 1200 || second.height !== 800) && Date.now() < giveUp; ) {
          await new Promise((r) => setTimeout(r, 20));
          second = await appWindow.innerSize();
        }
        return { first, second, monitor: await appWindow.currentMonitor() };
      `);
      const screen = await screenSize();
      // 720 logical pixels wide; the window manager keeps the height within
      // the 540 logical pixels of this screen.
      assert.equal(seen.first.width, 1440);
      assert.ok(seen.first.height <= 1120 && seen.first.height % 2 === 0, `height ${seen.first.height}`);
      assert.deepEqual(seen.second, { width: 1200, height: 800 });
      assert.deepEqual(seen.monitor, {
        position: { x: 0, y: 0 },
        size: { width: screen.width, height: screen.height },
        scaleFactor: 2,
      });
      assert.deepEqual([(await windowInfo(win)).width, (await windowInfo(win)).height], [1200, 800]);
    } finally {
      await vemra.stop();
      await removeDir(dir);
    }
  });
});
