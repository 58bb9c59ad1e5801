// The page on desktops that cannot do everything, in Chromium over the real
// core told what the desktop can do: what the core answers then, and what
// the page leaves out (the window's place, the application to re-activate,
// the application in front) or tells the user instead (a hotkey the
// desktop confirms later).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read, holdFor } from './harness.mjs';

const items = [entry(2, 'second'), entry(1, 'first')];
const panel = (page) => page.getByRole('dialog', { name: 'Settings' });
const geometry = ['window_x', 'window_y', 'window_w', 'window_h'];

// The stored geometry once the core has taken the page's writes up to
// window_h = `height` (each write waits for the answer to the one before).
async function storedOnceHeight(page, core, height) {
  let stored;
  while ((stored = await core.settings(geometry)).window_h !== height) await holdFor(page, 20, 'polling the store');
  return geometry.map((key) => stored[key]);
}

async function openSettings(page) {
  await page.locator('.footer-settings').click();
  await panel(page).waitFor();
  await page.waitForFunction(() => window.__host.log.some((e) => e.name === 'get_setting' && e.args.key === 'ignored_apps'));
}

describe('the page asks what the desktop can do', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('without window positions: only the size is restored and kept, and the reset says so', async () => {
    const { page, core, close } = await openPage(env, {
      items,
      clock: true,
      capabilities: { windowPositions: false },
      settings: { window_x: '30', window_y: '40', window_w: '900', window_h: '700' },
    });
    let log = await read.log(page);
    assert.ok(log.includes('window.setSize'), log.join(','));
    assert.ok(!log.includes('window.setPosition'), log.join(','));
    assert.deepEqual(await page.evaluate(() => window.__host.window), { x: 100, y: 80, width: 900, height: 700 });

    // A move is not snapped nor saved; a resize saves the size alone.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.evaluate(() => window.__vemraEvent('vemra://window-moved', { x: 5, y: 300 }));
    await page.evaluate(() => {
      Object.assign(window.__host.window, { width: 800, height: 600 });
      window.__vemraEvent('vemra://window-resized', { width: 800, height: 600 });
    });
    await page.clock.runFor(250);
    assert.deepEqual(await storedOnceHeight(page, core, '600'), ['30', '40', '800', '600']);
    log = await read.log(page);
    assert.ok(!log.includes('window.outerPosition') && !log.includes('window.setPosition'), log.join(','));

    await openSettings(page);
    assert.equal(await panel(page).getByRole('button', { name: 'Reset Position & Size' }).count(), 0);
    await panel(page).getByRole('button', { name: 'Reset Size' }).click();
    await page.waitForFunction(() => window.__host.calls('window.center').length === 1);
    await page.clock.runFor(250);
    assert.deepEqual(await storedOnceHeight(page, core, '560'), ['', '', '720', '560']);
    await close();
  });

  test('without activation: a paste hides the popup and leaves the entry on the clipboard, re-activating nothing', async () => {
    const { page, core, close } = await openPage(env, { items, capabilities: { activation: false } });
    assert.deepEqual(await core.must('get_capabilities', {}), {
      windowPositions: true, frontAppTracking: true, activation: false, syncHotkeyGrab: true, focusServerTime: true,
      hotkeyMode: 'grab', backend: 'x11', desktop: '', notes: [],
    });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.log.some((e) => e.name === 'window.hide'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__host.calls('window.hide').length === 2);
    await holdFor(page, 100, 'to see that no re-activation is asked for after the hiding');
    const log = await read.log(page);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'window.hide']);
    assert.equal(await core.must('test.clipboard', {}), 'second');
    await close();
  });

  test('without front-application tracking: no button offers the application in front', async () => {
    for (const [capabilities, shown, told] of [[{}, 1, 'org.example.Editor'], [{ frontAppTracking: false }, 0, null]]) {
      const { page, core, close } = await openPage(env, { items, capabilities, frontmost: 'org.example.Editor' });
      // The core names the application in front only where it knows it.
      assert.equal(await core.must('get_frontmost_app', {}), told, JSON.stringify(capabilities));
      await openSettings(page);
      assert.equal(await panel(page).getByRole('button', { name: 'Add Current Frontmost App' }).count(), shown, JSON.stringify(capabilities));
      // The typed way stays, and the panel says why the button is missing.
      assert.equal(await panel(page).getByRole('textbox', { name: 'Application to ignore' }).count(), 1);
      assert.equal(await panel(page).getByText('does not tell Vemra which application is in front').count(), 1 - shown);
      await close();
    }
  });

  test('without a hotkey grab that answers at once: a new hotkey is registered and the desktop confirms it later', async () => {
    const cases = [
      // The start-up's hotkey waits for the desktop as well.
      ['the default in force', undefined, true, () => document.querySelector('.hotkey-recorder').textContent === 'Ctrl+Shift+V'],
      // Nothing in force, so nothing waits: the note comes from the new one's registration.
      ['none in force', { hotkey: null, problem: 'it could not be registered again: taken' }, false,
        () => !document.querySelector('.settings-warning').hidden],
    ];
    for (const [what, hotkeyInForce, pendingAtOpen, shown] of cases) {
      const { page, core, dialogs, close } = await openPage(env, { items, capabilities: { syncHotkeyGrab: false }, hotkeyInForce });
      await openSettings(page);
      await page.waitForFunction(shown);
      const pending = page.getByText('Registered; the desktop confirms it later.');
      if (pendingAtOpen) await pending.waitFor({ state: 'visible' });
      assert.equal(await pending.isVisible(), pendingAtOpen, what);
      await page.locator('.hotkey-recorder').click();
      await pending.waitFor({ state: 'hidden' });
      await page.keyboard.press('Control+Alt+J');
      await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 1);
      await pending.waitFor({ state: 'visible' });
      assert.equal(await page.locator('.hotkey-recorder').textContent(), 'Ctrl+Alt+J', what);
      assert.equal(await page.locator('.settings-warning').isVisible(), false, what);
      const described = await page.locator('.hotkey-recorder').getAttribute('aria-describedby');
      assert.ok(described.split(' ').includes(await pending.getAttribute('id')), described);
      assert.deepEqual(dialogs, [], 'nothing says it is taken');
      // The core keeps it, and tells again that the desktop has yet to confirm it.
      assert.deepEqual(await core.must('get_hotkey', {}),
        { hotkey: 'CmdOrCtrl+Alt+J', stored: 'CmdOrCtrl+Alt+J', problem: null, confirmsLater: true }, what);
      await close();
    }
  });

  test('through the portal: the desktop\'s later answers show in the open panel as they come', async () => {
    const { page, errors, close, core } = await openPage(env, {
      items,
      capabilities: { syncHotkeyGrab: false, hotkeyMode: 'portal' },
    });
    await openSettings(page);
    const recorder = page.locator('.hotkey-recorder');
    const warning = page.locator('.settings-warning');
    const pending = page.getByText('Registered; the desktop confirms it later.');
    await pending.waitFor({ state: 'visible' });
    const steps = [
      [{ kind: 'bound', trigger: 'CTRL+SHIFT+v' }, 'Ctrl+Shift+V', 'The desktop binds it as CTRL+SHIFT+v.', null],
      [{ kind: 'changed', trigger: 'Super+Insert' }, 'Ctrl+Shift+V', 'The desktop binds it as Super+Insert.', null],
      [{ kind: 'lost', refusal: 'the desktop ended the program\'s global shortcuts' }, 'None', null,
        /cannot be used \(the desktop ended the program's global shortcuts\)\. No hotkey opens Vemra now/],
      [{ kind: 'bound' }, 'Ctrl+Shift+V', null, null],
    ];
    for (const [report, shown, trigger, problem] of steps) {
      const what = JSON.stringify(report);
      await core.must('test.hotkey_report', { hotkey: 'CmdOrCtrl+Shift+V', ...report });
      await page.waitForFunction(([text, told]) => {
        const hint = [...document.querySelectorAll('.settings-hint')].find((node) => node.id.includes('hotkey-trigger'));
        return document.querySelector('.hotkey-recorder').textContent === text &&
          (told === null ? hint.hidden : !hint.hidden && hint.textContent === told);
      }, [shown, trigger]);
      assert.equal(await warning.isVisible(), problem !== null, what);
      if (problem) assert.match(await warning.textContent(), problem, what);
      // The trigger told is the desktop's confirmation.
      assert.equal(await pending.isVisible(), trigger === null && problem === null, what);
      if (trigger) {
        const described = (await recorder.getAttribute('aria-describedby')).split(' ');
        assert.ok(described.includes(await page.getByText(trigger).getAttribute('id')), what);
      }
    }
    assert.deepEqual(errors, []);
    await close();
  });

  test('where the desktop binds shortcuts itself: the line to bind vemra toggle instead of the recorder, and the notes', async () => {
    const note = 'Vemra cannot tell which application is in front here; the source of an entry is unknown.';
    const cases = [
      ['sway', 'bindsym Ctrl+Mod1+k exec vemra toggle', /~\/\.config\/sway\/config/],
      ['Hyprland', 'bind = CTRL ALT, K, exec, vemra toggle', /hyprland\.conf/],
      ['GNOME', /binding '<Control><Alt>k'$/, /Settings → Keyboard → .*Custom Shortcuts/],
      ['KDE', null, /System Settings → Shortcuts → Custom Shortcuts.*vemra toggle.*Ctrl\+Alt\+K/],
      ['', null, /Bind the command vemra toggle to a key \(such as Ctrl\+Alt\+K\)/],
    ];
    for (const [desktop, line, steps] of cases) {
      const { page, dialogs, errors, close, core } = await openPage(env, {
        items,
        settings: { hotkey: 'CmdOrCtrl+Alt+K' },
        capabilities: { syncHotkeyGrab: false, hotkeyMode: 'desktop', backend: 'wayland', desktop, notes: [note] },
      });
      await openSettings(page);
      const dialog = panel(page);
      assert.equal(await page.locator('.hotkey-recorder').count(), 0, desktop);
      await dialog.getByText('This desktop binds its shortcuts itself').waitFor();
      // Written with the stored hotkey (read before the ignored apps that openSettings waits for).
      assert.match(await dialog.getByText(steps).textContent(), steps, desktop);
      const lineNode = dialog.getByRole('region', { name: 'Global Hotkey' }).locator('.binding-line');
      const copy = dialog.getByRole('button', { name: 'Copy line' });
      if (line === null) {
        assert.equal(await lineNode.isVisible(), false, desktop);
        assert.equal(await copy.isVisible(), false, desktop);
      } else {
        const text = await lineNode.textContent();
        if (typeof line === 'string') assert.equal(text, line, desktop);
        else assert.match(text, line, desktop);
        await copy.click();
        await page.waitForFunction(() => window.__host.clipboard !== null);
        assert.equal(await page.evaluate(() => window.__host.clipboard), text, desktop);
        await dialog.getByRole('status').filter({ hasText: 'Copied!' }).waitFor({ state: 'attached' });
      }
      // The backend's notes on what does not work here.
      const notes = dialog.getByRole('region', { name: 'On this desktop' });
      assert.deepEqual(await notes.getByRole('listitem').allTextContents(), [note], desktop);
      // The core keeps the stored text and registers nothing.
      assert.deepEqual(await core.must('get_hotkey', {}),
        { hotkey: null, stored: 'CmdOrCtrl+Alt+K', problem: 'it could not be registered' }, desktop);
      const refused = await core.request('update_hotkey', { hotkey: 'Ctrl+Alt+J' });
      assert.match(refused.error, /this desktop binds its shortcuts itself/, desktop);
      assert.deepEqual(dialogs, []);
      assert.deepEqual(errors, []);
      await close();
    }
  });
});
