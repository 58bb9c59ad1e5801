// The page in Debian's Chromium, under the program's content security
// policy, with a scripted host behind the bridge's message channel.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startPageServer } from './page-server.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

// Installed before the page's own scripts: answers commands from a table
// and records every message the page sends.
function scriptedHost(items) {
  window.__hostLog = [];
  window.__hostItems = items;
  window.webkit = {
    messageHandlers: {
      vemra: {
        postMessage(message) {
          window.__hostLog.push(message.cmd ?? message.op);
          if (message.cmd === 'get_clipboard_items') return Promise.resolve(window.__hostItems);
          if (message.cmd === 'paste_item' && message.args.id === 404) return Promise.reject(new Error('Item not found'));
          return Promise.resolve(null);
        },
      },
    },
  };
}

const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const items = [
  { id: 3, contentType: 'text', contentText: hostile, contentBlob: null, sourceApp: 'org.example.Editor', hash: 'a', createdAt: 1, byteSize: 70 },
  { id: 2, contentType: 'image', contentText: '800x600', contentBlob: null, sourceApp: null, hash: 'b', createdAt: 1, byteSize: 4000 },
  { id: 1, contentType: 'text', contentText: 'plain words', contentBlob: null, sourceApp: null, hash: 'c', createdAt: 1, byteSize: 11 },
];

describe('the page in Chromium', () => {
  let server;
  let browser;
  before(async () => {
    server = await startPageServer();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openPage(pageItems = items) {
    const page = await browser.newPage();
    const violations = [];
    const errors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    await page.exposeFunction('__violation', (v) => violations.push(v));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => window.__violation(`${e.violatedDirective} ${e.blockedURI}`));
    });
    await page.addInitScript(scriptedHost, pageItems);
    await page.goto(server.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    return { page, violations, errors };
  }

  test('lists the history newest first and shows entry text as text, never as markup', async () => {
    const { page, violations } = await openPage();
    const texts = await page.locator('.history-item .history-text').allTextContents();
    assert.deepEqual(texts, [hostile, '800x600', 'plain words']);
    assert.equal(await page.locator('.history-list img, .history-list script').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.footer-counter').textContent(), '3 items');
    assert.deepEqual(violations, []);
    await page.close();
  });

  test('runs under the program policy without a violation, and the policy blocks what it should', async () => {
    const { page, violations } = await openPage();
    assert.deepEqual(violations, [], 'the page itself needs nothing the policy forbids');
    // What a hostile entry could try if markup ever reached the DOM:
    await page.evaluate(() => {
      const img = document.createElement('img');
      img.src = 'http://example.invalid/x.png';
      document.body.append(img);
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.body.append(inline);
      const ok = document.createElement('img');
      ok.id = 'data-image';
      ok.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      document.body.append(ok);
    });
    await page.waitForFunction(() => document.getElementById('data-image').complete);
    assert.equal(await page.evaluate(() => document.getElementById('data-image').naturalWidth), 1);
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
    await page.waitForTimeout(100);
    assert.ok(violations.some((v) => v.startsWith('img-src') && v.includes('http://example.invalid')), violations.join('\n'));
    assert.ok(violations.some((v) => v.startsWith('script-src')), violations.join('\n'));
    await page.close();
  });

  test('an event from the core reloads the list', async () => {
    const { page } = await openPage();
    await page.evaluate(() => {
      window.__hostItems = [{ id: 9, contentType: 'text', contentText: 'fresh', contentBlob: null, sourceApp: null, hash: 'z', createdAt: 2, byteSize: 5 }];
      window.__vemraEvent('clipboard-changed', null);
    });
    await page.waitForFunction(() => document.querySelectorAll('.history-item').length === 1);
    assert.deepEqual(await page.locator('.history-item .history-text').allTextContents(), ['fresh']);
    await page.close();
  });

  test('picking an entry pastes it, then hides the window, then restores the previous application', async () => {
    const { page } = await openPage();
    await page.locator('.history-item', { hasText: 'plain words' }).dblclick();
    await page.waitForFunction(() => window.__hostLog.includes('restore_previous_app'));
    const log = await page.evaluate(() => window.__hostLog);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'restore_previous_app']);
    await page.close();
  });

  test('a failed paste leaves the window open and the previous application alone', async () => {
    const { page, errors } = await openPage([{ ...items[2], id: 404 }]);
    await page.locator('.history-item').dblclick();
    await page.waitForFunction(() => window.__hostLog.includes('paste_item'));
    await page.waitForTimeout(100);
    const log = await page.evaluate(() => window.__hostLog);
    assert.ok(!log.includes('window.hide') && !log.includes('restore_previous_app'), log.join(','));
    assert.ok(errors.some((e) => e.includes('Item not found')), errors.join('\n'));
    await page.close();
  });

  test('Escape hides the window and restores the previous application without pasting', async () => {
    const { page } = await openPage();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__hostLog.includes('restore_previous_app'));
    const log = await page.evaluate(() => window.__hostLog);
    assert.ok(log.includes('window.hide'));
    assert.ok(!log.includes('paste_item'));
    await page.close();
  });
});
