// The tray menu of the real program, driven over D-Bus as a desktop panel
// drives it (com.canonical.dbusmenu GetLayout and Event "clicked"). Run
// inside scripts/with-desktop, with VEMRA_BIN naming the built program.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import {
  activeWindow,
  isViewable,
  makeDataDir,
  removeDir,
  run,
  screenshot,
  sleep,
  startAndWaitForPopup,
  waitFor,
  waitShownWithFocus,
  windowInfo,
  windowsOfPid,
} from './support/desktop.mjs';
import { findTray, parseGVariant } from './support/dbusmenu.mjs';
import { invoke } from './support/road.mjs';

const MENU = ['Show Vemra', '--', 'Pause Recording', '--', 'Settings\u2026', '--', 'Quit Vemra'];

function databasePath(dir) {
  return path.join(dir, 'com.vemra.app', 'vemra.db');
}

async function storedSetting(dir, key) {
  const { code, stdout, stderr } = await run('sqlite3', [databasePath(dir), `SELECT value FROM settings WHERE key = '${key}'`]);
  assert.equal(code, 0, stderr);
  return stdout.trim();
}

// The program changes a setting at once and queues its write to the store:
// a read right after the change may come before the write.
function waitForStoredSetting(dir, key, value) {
  return waitFor(async () => (await storedSetting(dir, key)) === value, { what: `${key} stored as "${value}"` });
}

// Chooses "Quit Vemra" and waits until the process has ended. The process
// may end before its answer to the click reaches the bus, which a panel
// does not wait for either.
async function quitThroughTray(vemra, tray) {
  await tray.click('Quit Vemra').catch((error) => {
    if (!/NoReply|disconnected/.test(error.message)) throw error;
  });
  return Promise.race([
    vemra.exited,
    sleep(10000).then(() => {
      throw new Error('vemra did not end after "Quit Vemra"');
    }),
  ]);
}

describe('the tray menu as a panel sees it', () => {
  let dir;
  let vemra;
  let win;
  let tray;

  before(async () => {
    dir = await makeDataDir();
    ({ vemra, win } = await startAndWaitForPopup(dir));
    tray = await findTray(vemra.pid);
  });

  after(async () => {
    await vemra?.stop();
    await removeDir(dir);
  });

  test('shows the seven entries with their texts and accelerators', async () => {
    const entries = await tray.layout();
    assert.deepEqual(
      entries.map((e) => (e.type === 'separator' ? '--' : e.label)),
      MENU,
    );
    for (const entry of entries) {
      assert.equal(entry.enabled, true, entry.label);
      assert.equal(entry.visible, true, entry.label);
    }
    const shortcuts = Object.fromEntries(entries.filter((e) => e.type !== 'separator').map((e) => [e.label, e.shortcut]));
    assert.deepEqual(shortcuts, {
      'Show Vemra': [['Control', 'Shift', 'v']],
      'Pause Recording': [],
      'Settings\u2026': [['Control', 'comma']],
      'Quit Vemra': [],
    });
  });

  test('"Show Vemra" shows the hotkey in force after the user changes it', async () => {
    const showShortcut = async () => (await tray.layout()).find((e) => e.label === 'Show Vemra')?.shortcut;
    const update = async (hotkey) => assert.deepEqual(await invoke(vemra, 'update_hotkey', { hotkey }), { value: null });
    await vemra.waitForPage();
    try {
      await update('CmdOrCtrl+Alt+K');
      await waitFor(async () => JSON.stringify(await showShortcut()) === JSON.stringify([['Control', 'Alt', 'k']]), {
        what: 'the new accelerator in the tray menu',
      });
    } finally {
      await update('CmdOrCtrl+Shift+V');
    }
    await waitFor(async () => JSON.stringify(await showShortcut()) === JSON.stringify([['Control', 'Shift', 'v']]), {
      what: 'the default accelerator back',
    });
  });

  test('"Pause Recording" twice returns to the starting text and stored value', async () => {
    assert.equal(await storedSetting(dir, 'is_paused'), 'false');

    await tray.click('Pause Recording');
    await waitFor(async () => (await tray.labels())[2] === 'Resume Recording', { what: 'the text "Resume Recording"' });
    await waitForStoredSetting(dir, 'is_paused', 'true');
    assert.deepEqual(await tray.labels(), ['Show Vemra', '--', 'Resume Recording', '--', 'Settings\u2026', '--', 'Quit Vemra']);

    await tray.click('Resume Recording');
    await waitFor(async () => (await tray.labels())[2] === 'Pause Recording', { what: 'the text "Pause Recording"' });
    await waitForStoredSetting(dir, 'is_paused', 'false');
    assert.deepEqual(await tray.labels(), MENU);
  });

  test('"Settings\u2026" shows and focuses the hidden popup and sends "open-settings" to the page', async () => {
    await vemra.evaluate(`
      const { appWindow, listen } = await import('./src/bridge.js');
      window.__openSettings = [];
      listen('open-settings', (payload) => window.__openSettings.push(payload));
      await appWindow.hide();
      return null;
    `);
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to be hidden' });

    await tray.click('Settings\u2026');
    await waitShownWithFocus(win);
    const received = await waitFor(
      async () => {
        const events = await vemra.evaluate('return window.__openSettings;');
        return events.length > 0 ? events : null;
      },
      { what: 'the "open-settings" event' },
    );
    assert.deepEqual(received, [null]);

    // While the popup is visible, the page is told again and the popup stays.
    await tray.click('Settings\u2026');
    await waitFor(async () => (await vemra.evaluate('return window.__openSettings.length;')) === 2, {
      what: 'a second "open-settings"',
    });
    assert.equal(await isViewable(win), true);
  });

  test('"Show Vemra" shows and focuses the hidden popup', async () => {
    await vemra.evaluate(`const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;`);
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to be hidden' });
    await tray.click('Show Vemra');
    await waitShownWithFocus(win);
  });
});

describe('starting and quitting through the tray', () => {
  test('"Quit Vemra" ends the process with status 0, also with the preview window open', async () => {
    const dir = await makeDataDir();
    let vemra;
    try {
      ({ vemra } = await startAndWaitForPopup(dir));
      // A preview window; its page cannot load (nothing listens on that
      // loopback port), which does not matter here.
      await vemra.request({ open: { label: 'preview', url: 'http://127.0.0.1:9/', title: 'Preview', width: 640, height: 480 } });
      assert.deepEqual((await vemra.request({ windows: true })).sort(), ['main', 'preview']);
      const tray = await findTray(vemra.pid);
      const exit = await quitThroughTray(vemra, tray);
      assert.deepEqual(exit, { code: 0, signal: null });
    } finally {
      await vemra?.stop();
      await removeDir(dir);
    }
  });

  test('with recording paused in the store, the menu shows "Resume Recording" from the start', async () => {
    const dir = await makeDataDir();
    let vemra;
    try {
      // A first run creates the store; quit it and mark recording as paused.
      ({ vemra } = await startAndWaitForPopup(dir));
      assert.equal((await quitThroughTray(vemra, await findTray(vemra.pid))).code, 0);
      const { code, stderr } = await run('sqlite3', [databasePath(dir), "UPDATE settings SET value = 'true' WHERE key = 'is_paused'"]);
      assert.equal(code, 0, stderr);

      ({ vemra } = await startAndWaitForPopup(dir));
      const tray = await findTray(vemra.pid);
      assert.deepEqual(await tray.labels(), ['Show Vemra', '--', 'Resume Recording', '--', 'Settings\u2026', '--', 'Quit Vemra']);
      await tray.click('Resume Recording');
      await waitFor(async () => (await tray.labels())[2] === 'Pause Recording', { what: 'the text "Pause Recording"' });
      await waitForStoredSetting(dir, 'is_paused', 'false');
    } finally {
      await vemra?.stop();
      await removeDir(dir);
    }
  });
});

// The viewable windows of a process, with their geometry.
async function viewableWindows(pid) {
  const found = [];
  for (const id of await windowsOfPid(pid)) {
    const info = await windowInfo(id);
    if (info?.mapState === 'IsViewable' && info.x >= 0 && info.y >= 0) found.push({ id, ...info });
  }
  return found;
}

describe('on a desktop with only an XEmbed system tray', () => {
  test('the icon sits in the tray, a left click opens the menu, and its entries work', async () => {
    // trayer: a panel with an XEmbed system tray and no StatusNotifierItem host.
    const panel = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '28',
      '--transparent', 'false', '--SetDockType', 'true'], { stdio: 'ignore' });
    const panelExited = once(panel, 'exit');
    const dir = await makeDataDir();
    let vemra;
    try {
      // The panel up before the program starts, as on a desktop.
      await waitFor(async () => (await run('xdotool', ['search', '--class', 'trayer'])).stdout.trim() !== '', {
        what: 'the tray panel’s window',
      });
      ({ vemra } = await startAndWaitForPopup(dir));
      const icon = await waitFor(
        async () => (await viewableWindows(vemra.pid)).find((w) => w.width <= 64 && w.height <= 64),
        { what: 'the icon embedded in the tray' },
      );
      assert.ok(icon.y < 28, `the icon lies in the panel at the top (${icon.x}, ${icon.y})`);

      await run('xdotool', ['mousemove', '--window', icon.id, String(Math.floor(icon.width / 2)), String(Math.floor(icon.height / 2)), 'click', '1']);
      const menu = await waitFor(
        async () => (await viewableWindows(vemra.pid)).find((w) => w.id !== icon.id && w.width > 100 && w.height > 60),
        { what: 'the menu to open' },
      );
      // A picture of the open menu for the README.
      const file = await screenshot('tray-menu.png');
      const left = Math.max(0, menu.x - 16);
      const width = Math.max(icon.x + icon.width, menu.x + menu.width) + 16 - left;
      const height = Math.max(icon.y + icon.height, menu.y + menu.height) + 16;
      await run('convert', [file, '-crop', `${width}x${height}+${left}+0`, '+repage', file]);

      // The keyboard in the open menu: the second item is "Pause Recording".
      await run('xdotool', ['key', 'Down', 'Down', 'Return']);
      await waitFor(async () => (await storedSetting(dir, 'is_paused')) === 'true', { what: 'recording to be paused' });
      const tray = await findTray(vemra.pid);
      assert.equal((await tray.labels())[2], 'Resume Recording');
      await waitFor(async () => !(await viewableWindows(vemra.pid)).some((w) => w.id === menu.id), { what: 'the menu to close' });
    } finally {
      await vemra?.stop();
      try {
        process.kill(panel.pid, 'SIGTERM');
      } catch {}
      await Promise.race([panelExited, sleep(3000)]);
      await removeDir(dir);
    }
  });
});

describe('GVariant text as gdbus prints it', () => {
  test('reads the forms a menu layout and the bus use', () => {
    const cases = [
      ["(['org.freedesktop.DBus', ':1.0'],)", [['org.freedesktop.DBus', ':1.0']]],
      ['(uint32 4242,)', [4242]],
      ["(objectpath '/org/ayatana/NotificationItem/vemra/Menu',)", ['/org/ayatana/NotificationItem/vemra/Menu']],
      [
        "(uint32 2, (0, {'children-display': <'submenu'>}, [<(2, {'shortcut': <[['Control', 'Shift', 'v']]>, 'label': <'Show Vemra'>}, @av [])>, <(3, {'enabled': <true>, 'type': <'separator'>}, @av [])>]))",
        [2, [0, { 'children-display': 'submenu' }, [
          [2, { shortcut: [['Control', 'Shift', 'v']], label: 'Show Vemra' }, []],
          [3, { enabled: true, type: 'separator' }, []],
        ]]],
      ],
      ["('Settings\u2026', \"it's\", 'a\\\\b\\'c', '\\u00e9')", ['Settings\u2026', "it's", "a\\b'c", '\u00e9']],
      ['(@a{sv} {}, int64 -9007199254740993, 1.5, false, nothing)', [{}, -9007199254740993n, 1.5, false, null]],
      ['()', []],
    ];
    for (const [text, expected] of cases) assert.deepEqual(parseGVariant(text), expected, text);
    assert.throws(() => parseGVariant("('unterminated"), /unterminated/);
    assert.throws(() => parseGVariant('(1, 2'), /expected \)/);
  });
});
