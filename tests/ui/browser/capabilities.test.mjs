// The page on desktops that cannot do everything, in Chromium against the
// fake host: what it asks of get_capabilities, and what it then leaves out
// (the window's place, the application to re-activate, the application in
// front) or tells the user instead (a hotkey the desktop confirms later).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read, holdFor } from './harness.mjs';

const items = [entry(2, 'second'), entry(1, 'first')];
const panel = (page) => page.getByRole('dialog', { name: 'Settings' });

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
    const { page, close } = await openPage(env, {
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
    await page.waitForFunction(() => window.__host.settings.window_h === '600');
    const stored = () => page.evaluate(() => ['window_x', 'window_y', 'window_w', 'window_h'].map((k) => window.__host.settings[k]));
    assert.deepEqual(await stored(), ['30', '40', '800', '600']);
    log = await read.log(page);
    assert.ok(!log.includes('window.outerPosition') && !log.includes('window.setPosition'), log.join(','));

    await openSettings(page);
    assert.equal(await panel(page).getByRole('button', { name: 'Reset Position & Size' }).count(), 0);
    await panel(page).getByRole('button', { name: 'Reset Size' }).click();
    await page.waitForFunction(() => window.__host.calls('window.center').length === 1);
    await page.clock.runFor(250);
    await page.waitForFunction(() => window.__host.settings.window_h === '560');
    assert.deepEqual(await stored(), ['', '', '720', '560']);
    await close();
  });

  test('without activation: a paste hides the popup and leaves the entry on the clipboard, re-activating nothing', async () => {
    const { page, close } = await openPage(env, { items, capabilities: { activation: false } });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.log.some((e) => e.name === 'window.hide'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__host.calls('window.hide').length === 2);
    await holdFor(page, 100, 'to see that no re-activation is asked for after the hiding');
    const log = await read.log(page);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'window.hide']);
    await close();
  });

  test('without front-application tracking: no button offers the application in front', async () => {
    for (const [capabilities, shown] of [[{}, 1], [{ frontAppTracking: false }, 0]]) {
      const { page, close } = await openPage(env, { items, capabilities, frontmost: 'org.example.Editor' });
      await openSettings(page);
      assert.equal(await panel(page).getByRole('button', { name: 'Add Current Frontmost App' }).count(), shown, JSON.stringify(capabilities));
      // The typed way stays.
      assert.equal(await panel(page).getByRole('textbox', { name: 'Application to ignore' }).count(), 1);
      await close();
    }
  });

  test('without a hotkey grab that answers at once: a new hotkey is registered and the desktop confirms it later', async () => {
    const { page, dialogs, close } = await openPage(env, { items, capabilities: { syncHotkeyGrab: false } });
    await openSettings(page);
    const pending = page.getByText('Registered; the desktop confirms it later.');
    assert.equal(await pending.isVisible(), false);
    await page.locator('.hotkey-recorder').click();
    await page.keyboard.press('Control+Alt+J');
    await page.waitForFunction(() => window.__host.calls('update_hotkey').length === 1);
    await pending.waitFor({ state: 'visible' });
    assert.equal(await page.locator('.hotkey-recorder').textContent(), 'Ctrl+Alt+J');
    const described = await page.locator('.hotkey-recorder').getAttribute('aria-describedby');
    assert.ok(described.split(' ').includes(await pending.getAttribute('id')), described);
    assert.deepEqual(dialogs, [], 'nothing says it is taken');
    await close();
  });
});
