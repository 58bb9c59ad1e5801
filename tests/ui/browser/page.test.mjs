// The page in Debian's Chromium, under the program's content security
// policy, with the real core and a scripted shell behind the bridge's
// message channel: safe
// rendering, the start-up sequence, events, paste and Escape.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, imageEntry, read, holdFor } from './harness.mjs';

const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const items = [
  entry(3, hostile, { sourceApp: 'org.example.Editor' }),
  imageEntry(2, '800x600'),
  entry(1, 'plain words'),
];

describe('the page in Chromium', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('lists the history newest first and shows entry text as text, never as markup', async () => {
    const { page, violations, close } = await openPage(env, { items });
    assert.deepEqual(await read.cardTexts(page), [hostile, null, 'plain words']);
    assert.equal(await page.locator('.card-meta').first().textContent(), 'Editor · just now');
    assert.equal(await page.locator('.grid script, .grid img:not(.card-preview):not(.card-og)').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await read.counter(page), '1/3 items');
    assert.deepEqual(violations, []);
    await close();
  });

  test('runs under the program policy without a violation, and the policy blocks what it should', async () => {
    const { page, violations, close } = await openPage(env, { items });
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
    // The violation reports come after the loads they are about.
    const reported = () =>
      violations.some((v) => v.startsWith('img-src') && v.includes('http://example.invalid')) && violations.some((v) => v.startsWith('script-src'));
    for (const giveUp = Date.now() + 5000; !reported() && Date.now() < giveUp; ) await new Promise((r) => setTimeout(r, 20));
    assert.ok(violations.some((v) => v.startsWith('img-src') && v.includes('http://example.invalid')), violations.join('\n'));
    assert.ok(violations.some((v) => v.startsWith('script-src')), violations.join('\n'));
    await close();
  });

  test('starts in order: theme, what the desktop can do, the window geometry, the link previews setting, the list, then the events; the list asks for shortened texts', async () => {
    const { page, close } = await openPage(env, { items, settings: { theme: 'dark' } });
    const log = await page.evaluate(() => window.__host.log);
    assert.deepEqual(log.slice(0, 8), [
      { name: 'get_setting', args: { key: 'theme' } },
      { name: 'get_capabilities', args: {} },
      { name: 'get_setting', args: { key: 'window_x' } },
      { name: 'get_setting', args: { key: 'window_y' } },
      { name: 'get_setting', args: { key: 'window_w' } },
      { name: 'get_setting', args: { key: 'window_h' } },
      { name: 'get_setting', args: { key: 'link_previews' } },
      { name: 'get_clipboard_items', args: { chars: 2000 } },
    ]);
    assert.equal(await page.evaluate(() => document.documentElement.className), 'theme-dark');
    await close();
  });

  test('a failing start-up step is reported with "App initialization failed:" and stops the steps after it', async () => {
    for (const failing of ['get_setting', 'get_clipboard_items']) {
      const { page, errors, close } = await openPage(env, { items, ready: false, fail: { [failing]: 'database is locked' } });
      await page.waitForFunction(() => document.documentElement.dataset.ready === 'failed');
      assert.ok(errors.some((line) => line.startsWith('App initialization failed:') && line.includes('database is locked')), errors.join('\n'));
      // No event was subscribed to: the core's events change nothing.
      await page.evaluate(() => window.__vemraEvent('theme-changed', 'dark'));
      assert.equal(await page.evaluate(() => document.documentElement.className), '', failing);
      if (failing === 'get_setting') assert.deepEqual(await read.calls(page, 'get_clipboard_items'), []);
      await close();
    }
  });

  test('an event from the core reloads the list', async () => {
    const { page, core, close } = await openPage(env, { items });
    // Deleted elsewhere (the command line), then a new copy.
    await core.must('delete_item', { id: 3 });
    await core.must('delete_item', { id: 2 });
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 1);
    await core.copy(entry(undefined, 'fresh'));
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    assert.deepEqual(await read.cardTexts(page), ['fresh', 'plain words']);
    await close();
  });

  test('a copy the core tells of takes its place at the top without the list being asked for again; other changes load it', async () => {
    const { page, core, close } = await openPage(env, {
      items: [entry(4, 'newer'), entry(3, 'pinned one'), entry(2, 'older'), entry(1, 'oldest')],
      pins: [3],
      settings: { max_items: '3' },
    });
    assert.deepEqual(await read.cardTexts(page), ['pinned one', 'newer', 'older', 'oldest']);
    const loads = async () => (await read.calls(page, 'get_clipboard_items')).length;
    const loadedAtStart = await loads();
    const tell = (change) => page.evaluate((c) => window.__vemraEvent('clipboard-changed', c), change);

    // New content, with the entry the history limit (3) trimmed: below the pins.
    await core.copy(entry(undefined, 'just copied'));
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 4 && document.querySelector('.card:nth-child(2)')?.textContent.includes('just copied'));
    assert.deepEqual(await read.cardTexts(page), ['pinned one', 'just copied', 'newer', 'older']);
    // Content copied again moves up; a pinned one keeps its place.
    await core.copy(entry(undefined, 'older'));
    await page.waitForFunction(() => document.querySelector('.card:nth-child(2)')?.textContent.includes('older'));
    await core.copy(entry(undefined, 'pinned one'));
    assert.deepEqual(await read.cardTexts(page), ['pinned one', 'older', 'just copied', 'newer']);
    assert.equal(await loads(), loadedAtStart);

    // Anything else, or a copy without its entry, loads the list.
    const reloads = async (change) => {
      const before = await loads();
      await change();
      await page.waitForFunction((n) => window.__host.calls('get_clipboard_items').length === n + 1, before);
    };
    await reloads(() => core.must('delete_item', { id: 4 }));
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 3);
    await reloads(() => tell({ kind: 'added', ids: [9], removed: [] }));
    await reloads(() => tell(null));
    await close();
  });

  test('picking an entry pastes it, then hides the window, then restores the previous application', async () => {
    const { page, core, close } = await openPage(env, { items });
    await page.locator('.card', { hasText: 'plain words' }).dblclick();
    await page.waitForFunction(() => window.__host.log.some((e) => e.name === 'restore_previous_app'));
    const log = await read.log(page);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'restore_previous_app']);
    assert.equal(await core.must('test.clipboard', {}), 'plain words', 'the core put the entry on the clipboard');
    // Enter pastes the selected entry the same way.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.calls('paste_item').length === 2);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 1 }, { id: 2 }]);
    await close();
  });

  test('a failed paste leaves the window open and the previous application alone', async () => {
    const { page, errors, core, close } = await openPage(env, { items: [entry(404, 'gone meanwhile')] });
    await core.must('test.forget', { id: 404 });
    await page.locator('.card').dblclick();
    await page.waitForFunction(() => window.__host.calls('paste_item').length > 0);
    await holdFor(page, 100, 'to see that the popup neither hides nor gives the focus back');
    const log = await read.log(page);
    assert.ok(!log.includes('window.hide') && !log.includes('restore_previous_app'), log.join(','));
    assert.ok(errors.some((e) => e.includes('Item not found')), errors.join('\n'));
    await close();
  });

  test('Escape hides the window and restores the previous application without pasting', async () => {
    const { page, close } = await openPage(env, { items });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__host.log.some((e) => e.name === 'restore_previous_app'));
    const log = await read.log(page);
    assert.ok(log.includes('window.hide'));
    assert.ok(!log.includes('paste_item'));
    await close();
  });

  test('the settings open from the footer button, Ctrl+"," and the "open-settings" event, once; the history waits behind them', async () => {
    const { page, errors, close } = await openPage(env, { items });
    const dialogs = () => page.locator('[role="dialog"]:not(.leaving)').count();
    for (const open of [
      () => page.locator('.footer-settings').click(),
      () => page.keyboard.press('Control+Comma'),
      () => page.evaluate(() => window.__vemraEvent('open-settings', null)),
    ]) {
      await open();
      assert.equal(await dialogs(), 1);
      // Opening again changes nothing.
      await page.keyboard.press('Control+Comma');
      await page.evaluate(() => window.__vemraEvent('open-settings', null));
      assert.equal(await dialogs(), 1);
      // History keys do not reach the grid while the panel is open.
      await page.keyboard.press('ArrowRight');
      assert.equal(await read.selectedIndex(page), 0);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.settings-backdrop'));
    }
    await page.keyboard.press('ArrowRight');
    assert.equal(await read.selectedIndex(page), 1);
    assert.ok(!(await read.log(page)).includes('window.hide'), 'Escape closed the panel, not the window');
    assert.deepEqual(errors, []);
    await close();
  });
});
