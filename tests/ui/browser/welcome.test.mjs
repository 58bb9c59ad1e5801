// The first start's welcome line in Chromium: above the grid, read out as
// a status, dismissed from the keyboard; a page without a welcome to take
// (every later start, a page loaded again) shows none.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read } from './harness.mjs';

describe('the welcome line', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('shows how to open the popup, above the grid, and goes with its button from the keyboard', async () => {
    for (const key of ['Enter', 'Space']) {
      const { page, errors, close } = await openPage(env, { items: [entry(1, 'words')], settings: { hotkey: 'CmdOrCtrl+Alt+H' }, welcome: true });
      try {
        const line = page.locator('.welcome');
        await line.waitFor();
        assert.equal(await line.getAttribute('role'), 'status');
        assert.match(await line.locator('.welcome-text').textContent(), /^Press Ctrl\+Alt\+H to open Vemra at any time; .*tray/);
        // Above the grid, in the window's column.
        const order = await page.evaluate(() => {
          const welcome = document.querySelector('.welcome');
          const grid = document.querySelector('.content-area');
          return welcome.parentElement === grid.parentElement && (welcome.compareDocumentPosition(grid) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
        });
        assert.equal(order, true);
        const dismiss = page.getByRole('button', { name: 'Dismiss the welcome' });
        await dismiss.focus();
        await page.keyboard.press(key);
        await line.waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'history-grid');
        assert.equal((await read.calls(page, 'take_welcome')).length, 1);
        // The key only pressed the button: nothing was pasted.
        assert.equal((await read.calls(page, 'paste_item')).length, 0, key);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    }
  });

  test('without a welcome to take the page shows none', async () => {
    const { page, errors, close } = await openPage(env, { items: [entry(1, 'words')] });
    try {
      assert.equal((await read.calls(page, 'take_welcome')).length, 1);
      assert.equal(await page.locator('.welcome').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
