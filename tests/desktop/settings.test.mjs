// The settings panel and the popup's memory of its place, worked as a user
// works them: the real program in WebKitGTK under Xvfb and openbox, the
// panel opened with Ctrl+",", its controls clicked and its recorder fed with
// real key presses from xdotool, the popup dragged by its footer. What the
// panel did is read back from the page's colours, the store, the X server
// (which client holds a key combination) and the autostart folder. Run
// inside scripts/with-desktop, with VEMRA_BIN naming the built program and
// VEMRA_X11_TEST_CLIENT the suite's X test client. Pictures of the panel in
// both themes go to VEMRA_ARTIFACTS (settings-light.png, settings-dark.png;
// the README shows copies of them from docs/screenshots).

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import {
  ARTIFACTS,
  VEMRA_BIN,
  activeWindow,
  fillHistory,
  frameExtents,
  isViewable,
  makeDataDir,
  removeDir,
  requireWindowManager,
  run,
  screenSize,
  screenshot,
  holdFor,
  sleep,
  waitForPageAtRest,
  startAndWaitForPopup,
  waitFor,
  windowInfo,
  windowsOfPid,
  xprop,
} from './support/desktop.mjs';
import { X11_TEST_CLIENT, activate, databasePath, startTestWindow, stopAllClients } from './support/road.mjs';
import { findTray } from './support/dbusmenu.mjs';

const HISTORY = [
  { text: 'https://wiki.office.local/onboarding/first-week', source: 'org.mozilla.firefox', age: 3 * 3600 },
  { text: 'Meeting moved to Thursday, 10:30.\nRoom 4B, bring the printed agenda.', source: 'org.gnome.gedit', age: 40 * 60 },
  { text: 'git rebase -i --autosquash origin/main', source: 'org.gnome.Terminal', age: 12 * 60 },
  { text: 'Vemra keeps what you copy.', source: 'org.gnome.TextEditor', age: 5 },
];

// --- keys, clicks and the store ---------------------------------------------

async function key(name) {
  const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', name]);
  assert.equal(code, 0, stderr);
}

// A real click in the middle of the first element matching `selector`.
// The page's message box, the program's own dialog over the popup: waited
// for until it is shown with the focus, closed with Return, and waited for
// to go. Answers the texts the page showed in it (kept on the side in
// window.__alerts).
async function closeMessageBox(vemra, win, picture) {
  const dialog = await waitFor(
    async () => {
      for (const id of await windowsOfPid(vemra.pid)) {
        if (id !== win && (await isViewable(id)) && /= "Vemra"$/m.test(await xprop(id, 'WM_NAME'))) return id;
      }
      return null;
    },
    { timeout: 20000, what: 'the message box' },
  );
  await waitFor(async () => (await activeWindow()) === dialog, { what: 'the message box to have the focus' });
  if (picture) await screenshot(picture);
  await run('xdotool', ['key', 'Return']);
  await waitFor(async () => !(await isViewable(dialog)), { what: 'Return to close the message box' });
  return vemra.evaluate('return window.__alerts;');
}

async function clickOn(vemra, win, selector) {
  const box = await vemra.evaluate(`
    const target = document.querySelector(${JSON.stringify(selector)});
    // Scrolled into view first, as a user scrolls the panel to reach it.
    target?.scrollIntoView({ block: 'center' });
    const rect = target?.getBoundingClientRect();
    return rect && rect.width > 0 ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : null;
  `);
  assert.ok(box, `${selector} is on the page`);
  const { x, y } = await windowInfo(win);
  const click = await run('xdotool', ['mousemove', '--sync', String(Math.round(x + box.x)), String(Math.round(y + box.y)), 'click', '1']);
  assert.equal(click.code, 0, click.stderr);
}

async function storedSettings(dir, keys) {
  const list = keys.map((k) => `'${k}'`).join(', ');
  const { code, stdout, stderr } = await run('sqlite3', ['-json', databasePath(dir), `SELECT key, value FROM settings WHERE key IN (${list})`]);
  assert.equal(code, 0, stderr);
  const rows = stdout.trim() === '' ? [] : JSON.parse(stdout);
  return Object.fromEntries(keys.map((k) => [k, rows.find((row) => row.key === k)?.value ?? null]));
}

async function storedSetting(dir, name) {
  return (await storedSettings(dir, [name]))[name];
}

// --- the popup and the panel --------------------------------------------------

// Presses `combination` with `from` in front and waits until the popup is
// shown with the focus.
async function showPopup(win, from, combination = 'ctrl+shift+v') {
  await activate(from.win);
  await key(combination);
  await waitFor(async () => (await isViewable(win)) && (await activeWindow()) === win, {
    what: `${combination} to show the popup with the focus`,
  });
}

async function hidePopup(win, from, combination) {
  await key(combination);
  await waitFor(async () => !(await isViewable(win)), { what: `${combination} to hide the popup` });
  await waitFor(async () => (await activeWindow()) === from.win, { what: 'the other program in front again' });
}

// What the user sees of the panel.
function panelState(vemra) {
  return vemra.evaluate(`
    const modal = document.querySelector('.settings-backdrop:not(.leaving) .settings-modal');
    if (!modal) return null;
    const launch = [...modal.querySelectorAll('.settings-row')].find((row) => row.textContent.includes('Launch at login'));
    return {
      focused: modal.contains(document.activeElement),
      activeTheme: modal.querySelector('.segment.active')?.dataset.theme ?? null,
      focusedTheme: document.activeElement?.dataset?.theme ?? null,
      recorder: modal.querySelector('.hotkey-recorder').textContent,
      launch: launch?.querySelector('.switch').getAttribute('aria-checked') ?? null,
    };
  `);
}

// Ctrl+"," opens the panel with the keyboard in it; the stored values are
// read after it opens, so `until` waits for the ones a test relies on.
async function openSettings(vemra, until = () => true) {
  await key('ctrl+comma');
  return waitFor(
    async () => {
      const state = await panelState(vemra);
      return state?.focused && until(state) ? state : null;
    },
    { what: 'the settings panel with the keyboard and its stored values' },
  );
}

async function closeSettings(vemra) {
  await key('Escape');
  await waitFor(() => vemra.evaluate("return document.querySelector('.settings-backdrop') === null;"), {
    what: 'the settings panel to close',
  });
}

// The page's colours as the user sees them: the panel's background and
// text, and the window's own background.
function colours(vemra) {
  return vemra.evaluate(`
    const modal = getComputedStyle(document.querySelector('.settings-modal'));
    return {
      classes: [...document.documentElement.classList].filter((c) => c.startsWith('theme-')),
      panel: modal.backgroundColor,
      text: modal.color,
      window: getComputedStyle(document.body).backgroundColor,
    };
  `);
}

// Waits until no animation or transition of the page is running, so that a
// picture shows the page as it rests.
function settled(vemra) {
  return waitFor(
    () => vemra.evaluate("return document.getAnimations().every((a) => a.playState !== 'running');"),
    { what: 'the page to finish its animations' },
  );
}

async function windowPicture(vemra, win, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  // The pointer off the popup, and the picture once nothing shows its hover look.
  await run('xdotool', ['mousemove', '--sync', '0', '0']);
  await waitForPageAtRest(vemra);
  const { code, stderr } = await run('import', ['-window', win, file]);
  assert.equal(code, 0, `screenshot failed: ${stderr}`);
  return file;
}

// --- another program's key grab ------------------------------------------------

// The suite's X test client holding a key combination on the root window;
// `pressed` counts the presses it received.
async function grabElsewhere(combination, { numLockOnly = false } = {}) {
  const child = spawn(X11_TEST_CLIENT, ['grab', ...(numLockOnly ? ['--num-lock-only'] : []), combination], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const grabber = { pid: child.pid, stdout: '', stderr: '', exit: null };
  grabber.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve((grabber.exit = { code, signal }))));
  child.stdout.on('data', (chunk) => (grabber.stdout += chunk));
  child.stderr.on('data', (chunk) => (grabber.stderr += chunk));
  grabber.pressed = () => (grabber.stdout.match(/^pressed$/gm) ?? []).length;
  grabber.stop = async () => {
    if (grabber.exit) return;
    try {
      process.kill(child.pid, 'SIGTERM');
    } catch {}
    await Promise.race([grabber.exited, sleep(3000)]);
  };
  await waitFor(
    () => {
      if (grabber.exit) throw new Error(`the grab of ${combination} failed: ${JSON.stringify(grabber.exit)} ${grabber.stderr}`);
      return /^grabbed$/m.test(grabber.stdout);
    },
    { what: `another client to grab ${combination}` },
  );
  return grabber;
}

// -----------------------------------------------------------------------------

describe('the settings panel', () => {
  let dir;
  let vemra;
  let win;
  let other;
  // The combination that shows the popup at the moment.
  let hotkey = 'ctrl+shift+v';

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    await fillHistory(dir, HISTORY);
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    other = await startTestWindow({ klass: 'Gedit', instance: 'gedit' });
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('a theme chosen with a click or the arrow keys colours the page at once and is stored', async () => {
    await showPopup(win, other, hotkey);
    try {
      const opened = await openSettings(vemra, (state) => state.activeTheme === 'system');
      assert.equal(opened.recorder, 'Ctrl+Shift+V');
      const light = { panel: 'rgb(250, 250, 250)', text: 'rgb(24, 24, 27)', window: 'rgb(250, 250, 250)' };
      const dark = { panel: 'rgb(9, 9, 11)', text: 'rgb(250, 250, 250)', window: 'rgb(9, 9, 11)' };
      // This desktop has no dark preference: "System" shows light.
      assert.deepEqual(await colours(vemra), { classes: [], ...light });

      await clickOn(vemra, win, '.settings-modal .segment[data-theme="dark"]');
      const seenDark = await waitFor(
        async () => {
          const now = await colours(vemra);
          return now.panel === dark.panel && now.window === dark.window ? now : null;
        },
        { what: 'the page to turn dark' },
      );
      assert.deepEqual(seenDark, { classes: ['theme-dark'], ...dark });
      await waitFor(async () => (await storedSetting(dir, 'theme')) === 'dark', { what: '"dark" in the store' });
      assert.deepEqual(
        (({ activeTheme, focusedTheme }) => ({ activeTheme, focusedTheme }))(await panelState(vemra)),
        { activeTheme: 'dark', focusedTheme: 'dark' },
      );
      await settled(vemra);
      await windowPicture(vemra, win, 'settings-dark.png');

      // The segments are one radio group: Left goes to "Light".
      await key('Left');
      const seenLight = await waitFor(
        async () => {
          const now = await colours(vemra);
          return now.panel === light.panel && now.classes.includes('theme-light') ? now : null;
        },
        { what: 'the page to turn light' },
      );
      assert.deepEqual(seenLight, { classes: ['theme-light'], ...light });
      await waitFor(async () => (await storedSetting(dir, 'theme')) === 'light', { what: '"light" in the store' });
      assert.equal((await panelState(vemra)).focusedTheme, 'light');
      await settled(vemra);
      await windowPicture(vemra, win, 'settings-light.png');

      // End goes to "System", which drops the pinned theme again.
      await key('End');
      await waitFor(async () => (await storedSetting(dir, 'theme')) === 'system', { what: '"system" in the store' });
      assert.deepEqual(await colours(vemra), { classes: [], ...light });
      await closeSettings(vemra);
    } finally {
      await hidePopup(win, other, hotkey);
    }
  });

  test('a combination recorded with the keyboard shows the popup from then on, and the old one is let go', async () => {
    await showPopup(win, other, hotkey);
    await openSettings(vemra, (state) => state.recorder === 'Ctrl+Shift+V');
    await clickOn(vemra, win, '.settings-modal .hotkey-recorder');
    await waitFor(async () => (await panelState(vemra)).recorder === 'Press any key combo\u2026', {
      what: 'the recorder to listen',
    });
    // The modifiers alone leave it listening; the letter ends the recording.
    await run('xdotool', ['keydown', 'ctrl', 'keydown', 'alt']);
    await run('xdotool', ['key', 'h']);
    await run('xdotool', ['keyup', 'alt', 'keyup', 'ctrl']);
    await waitFor(async () => (await panelState(vemra)).recorder === 'Ctrl+Alt+H', { what: 'the recorder to show Ctrl+Alt+H' });
    await waitFor(async () => (await storedSetting(dir, 'hotkey')) === 'CmdOrCtrl+Alt+H', { what: 'the new hotkey in the store' });
    hotkey = 'ctrl+alt+h';
    await closeSettings(vemra);
    await key('Escape');
    await waitFor(async () => !(await isViewable(win)), { what: 'Escape to hide the popup' });

    // The new combination toggles the popup.
    await showPopup(win, other, hotkey);
    await hidePopup(win, other, hotkey);

    // The old one is free: another program can take it, and its presses go
    // there while the popup stays hidden.
    const grabber = await grabElsewhere('ctrl+shift+v');
    try {
      await activate(other.win);
      await key('ctrl+shift+v');
      await waitFor(() => grabber.pressed() === 1, { what: 'the other program to receive Ctrl+Shift+V' });
      assert.equal(await isViewable(win), false);
    } finally {
      await grabber.stop();
    }
  });

  test('a combination another program holds is refused with the registrar’s message and the previous one stays', async () => {
    // The other program grabbed Ctrl+Alt+J with Num Lock on only: the press
    // without Num Lock reaches the recorder, and the program's grab of every
    // lock variant collides with it.
    const grabber = await grabElsewhere('ctrl+alt+j', { numLockOnly: true });
    try {
      await showPopup(win, other, hotkey);
      await openSettings(vemra, (state) => state.recorder === 'Ctrl+Alt+H');
      // The page's message box is the program's own modal dialog; its texts are kept
      // on the side here, and it is shown and dismissed as usual.
      await vemra.evaluate(`
        window.__alerts = [];
        const shown = window.alert;
        window.alert = (message) => { window.__alerts.push(String(message)); return shown.call(window, message); };
        window.alert.keepsTexts = true;
        return null;
      `);
      await clickOn(vemra, win, '.settings-modal .hotkey-recorder');
      await waitFor(async () => (await panelState(vemra)).recorder === 'Press any key combo\u2026', {
        what: 'the recorder to listen',
      });
      await run('xdotool', ['key', 'ctrl+alt+j']);
      const alerts = await closeMessageBox(vemra, win, 'hotkey-refused.png');
      assert.deepEqual(alerts, [
        'Failed to register hotkey: the key combination Ctrl+Alt+J is already taken by another application',
      ]);
      const state = await panelState(vemra);
      assert.equal(state.recorder, 'Ctrl+Alt+H');
      assert.equal(await storedSetting(dir, 'hotkey'), 'CmdOrCtrl+Alt+H');
      assert.equal(grabber.exit, null, 'the other program keeps its grab');
      await closeSettings(vemra);
      await key('Escape');
      await waitFor(async () => !(await isViewable(win)), { what: 'Escape to hide the popup' });
      // The previous combination still works.
      await showPopup(win, other, hotkey);
      await hidePopup(win, other, hotkey);
    } finally {
      await grabber.stop();
      await leavePopupHidden(vemra, win, other);
    }
  });

  test('while the recorder listens the hotkey is recorded instead of hiding the popup, a combination another program holds is said to be taken, and the hotkey works again after', async () => {
    const grabber = await grabElsewhere('ctrl+alt+l');
    try {
      await showPopup(win, other, hotkey);
      await openSettings(vemra, (state) => state.recorder === 'Ctrl+Alt+H');
      // The message box's texts kept on the side, as above (the page may
      // keep the earlier test's keeper).
      await vemra.evaluate(`
        window.__alerts = [];
        if (!window.alert.keepsTexts) {
          const shown = window.alert;
          window.alert = (message) => { window.__alerts.push(String(message)); return shown.call(window, message); };
          window.alert.keepsTexts = true;
        }
        return null;
      `);
      const listen = async () => {
        await clickOn(vemra, win, '.settings-modal .hotkey-recorder');
        await waitFor(async () => (await panelState(vemra)).recorder === 'Press any key combo\u2026', { what: 'the recorder to listen' });
      };

      // The popup's own hotkey: recorded, and the popup stays.
      await listen();
      await key(hotkey);
      await waitFor(async () => (await panelState(vemra)).recorder === 'Ctrl+Alt+H', { what: 'the recorder to take Ctrl+Alt+H' });
      assert.equal(await isViewable(win), true, 'the popup is still shown');
      assert.equal(await storedSetting(dir, 'hotkey'), 'CmdOrCtrl+Alt+H');

      // Held by another program: the press reaches the recorder, not that
      // program, and the registration says it is taken.
      await listen();
      await key('ctrl+alt+l');
      const alerts = await closeMessageBox(vemra, win);
      assert.deepEqual(alerts, [
        'Failed to register hotkey: the key combination Ctrl+Alt+L is already taken by another application',
      ]);
      assert.equal(grabber.pressed(), 0, 'the other program did not get the press');
      assert.equal((await panelState(vemra)).recorder, 'Ctrl+Alt+H');

      // Recording ended by Escape, then the panel closed and the popup
      // hidden: the hotkey shows and hides it again.
      await listen();
      await key('Escape');
      await waitFor(async () => (await panelState(vemra)).recorder === 'Ctrl+Alt+H', { what: 'Escape to end the recording' });
      await closeSettings(vemra);
      await key('Escape');
      await waitFor(async () => !(await isViewable(win)), { what: 'Escape to hide the popup' });
      await showPopup(win, other, hotkey);
      await hidePopup(win, other, hotkey);
      // The other program still has its combination.
      await activate(other.win);
      await key('ctrl+alt+l');
      await waitFor(() => grabber.pressed() === 1, { what: 'the other program to receive Ctrl+Alt+L' });
    } finally {
      await grabber.stop();
      await leavePopupHidden(vemra, win, other);
    }
  });

  test('the popup hidden while the recorder listens gives the hotkey back', async () => {
    await showPopup(win, other, hotkey);
    try {
      await openSettings(vemra, (state) => state.recorder === 'Ctrl+Alt+H');
      await clickOn(vemra, win, '.settings-modal .hotkey-recorder');
      await waitFor(async () => (await panelState(vemra)).recorder === 'Press any key combo\u2026', { what: 'the recorder to listen' });
      // Hidden from the command line, past the page.
      const hidden = await run(VEMRA_BIN, ['hide'], { env: { ...process.env, VEMRA_DATA_DIR: dir } });
      assert.equal(hidden.code, 0, hidden.stderr);
      await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
      await showPopup(win, other, hotkey);
      await hidePopup(win, other, hotkey);
    } finally {
      await leavePopupHidden(vemra, win, other);
    }
  });

  test('"Launch at login" writes the autostart entry and removes it again; the panel reads it back', async () => {
    const entry = path.join(dir, 'config', 'autostart', 'vemra.desktop');
    await showPopup(win, other, hotkey);
    try {
      await openSettings(vemra, (state) => state.launch === 'false');
      await clickLaunch(vemra, win);
      await waitFor(async () => (await panelState(vemra)).launch === 'true', { what: 'the switch to turn on' });
      const text = await waitFor(() => readFile(entry, 'utf8'), { what: 'the autostart entry' });
      assert.ok(text.startsWith('[Desktop Entry]'), text);
      assert.match(text, /^Exec=.*vemra/m);
      // The `vemra` command, not the program executable it starts.
      assert.ok(!text.includes('/desktop/vemra') && !text.includes('/libexec/'), text);
      assert.match(text, /^Type=Application$/m);

      // A panel opened later shows the switch on, from the entry.
      await closeSettings(vemra);
      await openSettings(vemra, (state) => state.launch === 'true');

      await clickLaunch(vemra, win);
      await waitFor(async () => (await panelState(vemra)).launch === 'false', { what: 'the switch to turn off' });
      await waitFor(async () => (await stat(entry).catch(() => null)) === null, { what: 'the entry to go' });
      await closeSettings(vemra);
    } finally {
      await hidePopup(win, other, hotkey);
    }
  });
});

// Whatever a failed test left open: the panel closed, the popup hidden.
async function leavePopupHidden(vemra, win, other) {
  if (!(await isViewable(win))) return;
  await vemra.evaluate(`
    document.querySelector('.settings-close')?.click();
    const { appWindow } = await import('./src/bridge.js');
    await appWindow.hide();
    return null;
  `);
  await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  await activate(other.win);
}

// The switch in the row labelled "Launch at login".
async function clickLaunch(vemra, win) {
  const id = await vemra.evaluate(`
    const row = [...document.querySelectorAll('.settings-modal .settings-row')].find((r) => r.textContent.includes('Launch at login'));
    return row?.querySelector('.switch')?.id ?? null;
  `);
  assert.ok(id, 'the panel has a "Launch at login" switch');
  await clickOn(vemra, win, `#${id}`);
}

// The button of the open panel with this text.
async function clickButton(vemra, win, text) {
  const id = await vemra.evaluate(`
    const found = [...document.querySelectorAll('.settings-modal button')].find((b) => b.textContent === ${JSON.stringify(text)});
    if (!found) return null;
    found.id ||= 'test-button-' + Date.now();
    return found.id;
  `);
  assert.ok(id, `the panel has a "${text}" button`);
  await clickOn(vemra, win, `#${id}`);
}

// Presses on the footer and drags the popup so that its frame's top-left
// corner ends near (x, y), in small steps as a hand does.
async function dragByFooter(win, x, y) {
  const start = await windowInfo(win);
  const frame = await frameExtents(win);
  const grabX = start.x + 300;
  const grabY = start.y + start.height - 8;
  const dx = x - (start.x - frame.left);
  const dy = y - (start.y - frame.top);
  await run('xdotool', ['mousemove', '--sync', String(grabX), String(grabY)]);
  await run('xdotool', ['mousedown', '1']);
  await holdFor(200, 'a user-like pause before dragging');
  const steps = 12;
  for (let step = 1; step <= steps; step += 1) {
    await run('xdotool', ['mousemove', String(Math.round(grabX + (dx * step) / steps)), String(Math.round(grabY + (dy * step) / steps))]);
    await holdFor(30, 'a user-like drag, one step at a time');
  }
  await run('xdotool', ['mouseup', '1']);
}

// Where the popup's frame is on the screen and how big its page is.
async function placement(win) {
  const info = await windowInfo(win);
  const frame = await frameExtents(win);
  return {
    x: info.x - frame.left,
    y: info.y - frame.top,
    width: info.width,
    height: info.height,
    outerWidth: info.width + frame.left + frame.right,
    outerHeight: info.height + frame.top + frame.bottom,
  };
}

const GEOMETRY_KEYS = ['window_x', 'window_y', 'window_w', 'window_h'];

describe("the popup's place and size, kept across restarts", () => {
  let dir;
  let other;
  let vemra;
  let win;

  async function start() {
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
  }

  // Quits through the tray, as a user does, and starts again.
  async function restart() {
    const tray = await findTray(vemra.pid);
    await tray.click('Quit Vemra').catch((error) => {
      // The program may be gone before its answer reaches the bus.
      if (!/NoReply|disconnected/.test(error.message)) throw error;
    });
    const exit = await Promise.race([vemra.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null }, '"Quit Vemra" ends the program');
    await start();
  }

  async function shown() {
    if (!(await isViewable(win))) await showPopup(win, other);
  }

  // Waits until the popup has settled (the page snaps and saves it a
  // moment after a move): the store holds the place it is at.
  async function settledPlacement() {
    let last;
    try {
      return await waitFor(
        async () => {
          const now = await placement(win);
          const stored = await storedSettings(dir, GEOMETRY_KEYS);
          last = { now, stored };
          const same =
            stored.window_x === String(now.x) &&
            stored.window_y === String(now.y) &&
            stored.window_w === String(now.width) &&
            stored.window_h === String(now.height);
          return same ? now : null;
        },
        { what: 'the popup to settle with its place stored' },
      );
    } catch (error) {
      assert.fail(`${error.message}: ${JSON.stringify(last)}`);
    }
  }

  const centredOn = (screen, p) =>
    Math.abs(p.x + p.outerWidth / 2 - screen.width / 2) <= 1 && Math.abs(p.y + p.outerHeight / 2 - screen.height / 2) <= 1;

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    await fillHistory(dir, HISTORY);
    other = await startTestWindow({ klass: 'Gedit', instance: 'gedit' });
    await start();
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('resized and dragged by its footer near a corner, it snaps to the edges, and a restart shows it there at that size', async () => {
    await shown();
    // The user makes it bigger (through the window manager).
    await run('xdotool', ['windowsize', win, '800', '600']);
    await waitFor(
      async () => {
        const stored = await storedSettings(dir, GEOMETRY_KEYS);
        return stored.window_w === '800' && stored.window_h === '600';
      },
      { what: 'the new size in the store' },
    );

    // Let go 12 px right of the left edge and 9 px below the top.
    await dragByFooter(win, 12, 9);
    const snapped = await waitFor(
      async () => {
        const now = await placement(win);
        return now.x === 0 && now.y === 0 ? now : null;
      },
      { what: 'the popup to snap to the top-left corner' },
    ).catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await placement(win))}`));
    assert.deepEqual([snapped.width, snapped.height], [800, 600]);
    assert.deepEqual(await settledPlacement(), snapped);

    await restart();
    await showPopup(win, other);
    assert.deepEqual(await placement(win), snapped);
    await hidePopup(win, other, 'ctrl+shift+v');
  });

  test('"Reset Position & Size" puts it back at 720 × 560 in the middle, and a restart shows it there', async () => {
    await shown();
    const screen = await screenSize();
    const before = await placement(win);
    assert.ok(!centredOn(screen, before) && before.width !== 720, `the popup starts elsewhere: ${JSON.stringify(before)}`);

    await openSettings(vemra);
    await clickButton(vemra, win, 'Reset Position & Size');
    await waitFor(async () => (await placement(win)).width === 720, { what: 'the popup at 720 × 560' });
    await closeSettings(vemra);
    const reset = await settledPlacement();
    assert.deepEqual([reset.width, reset.height], [720, 560]);
    // In the middle within the snap distance; exactly in the middle is the
    // next test's business.
    assert.ok(
      Math.abs(reset.x + reset.outerWidth / 2 - screen.width / 2) <= 20 &&
        Math.abs(reset.y + reset.outerHeight / 2 - screen.height / 2) <= 20,
      JSON.stringify(reset),
    );

    await restart();
    await showPopup(win, other);
    assert.deepEqual(await placement(win), reset);
    await hidePopup(win, other, 'ctrl+shift+v');
  });

  // Snapping places the window with the window manager's frame (openbox: a
  // 20 px title bar and 5 px of border below): a centred popup stays
  // centred, and one snapped to the bottom or right edge keeps its whole
  // frame on the screen.
  test('the settled popup keeps its whole frame on the screen: centred, and snapped to the bottom-right corner', async () => {
    const screen = await screenSize();
    await shown();
    await openSettings(vemra);
    await clickButton(vemra, win, 'Reset Position & Size');
    await closeSettings(vemra);
    await waitFor(async () => (await placement(win)).width === 720, { what: 'the popup at 720 × 560' });
    const centred = await settledPlacement();
    const corner = { x: screen.width - centred.outerWidth, y: screen.height - centred.outerHeight };
    await dragByFooter(win, corner.x - 9, corner.y - 9);
    await waitFor(async () => (await placement(win)).x !== centred.x, { what: 'the popup to move' });
    const snapped = await settledPlacement();
    try {
      const wrong = [];
      if (!centredOn(screen, centred)) wrong.push(`centred, the frame is at ${centred.x}, ${centred.y}`);
      if (snapped.x !== corner.x || snapped.y !== corner.y) {
        wrong.push(`snapped to ${corner.x}, ${corner.y}, the frame is at ${snapped.x}, ${snapped.y}`);
      }
      assert.deepEqual(wrong, [], `${centred.outerWidth} × ${centred.outerHeight} with its frame on ${screen.width} × ${screen.height}`);
    } finally {
      await hidePopup(win, other, 'ctrl+shift+v');
    }
  });
});
