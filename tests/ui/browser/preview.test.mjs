// The preview panel in Chromium: texts, images and links, metadata that
// arrives late or for an entry no longer shown, very large texts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, imageEntry, read, holdFor } from './harness.mjs';

const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

describe('the preview panel', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  // Answers the held lookup of `url`.
  const answerMeta = (page, url, answer) =>
    page.evaluate(([u, a]) => window.__host.pending.fetch_url_meta.find((call) => call.args.url === u).resolve(a), [url, answer]);

  const panel = (page) =>
    page.evaluate(() => {
      const root = document.querySelector('.preview-panel:not(.leaving)');
      if (!root) return null;
      const text = (selector) => root.querySelector(selector)?.textContent ?? null;
      return {
        title: text('.preview-title'),
        actions: [...root.querySelectorAll('.preview-actions button')].map((b) => b.textContent),
        text: text('.preview-text'),
        site: text('.preview-link-site'),
        linkTitle: text('.preview-link-title'),
        loading: text('.preview-link-loading'),
        desc: text('.preview-link-desc'),
        url: text('.preview-link-url'),
        open: text('.preview-link-open'),
        hero: root.querySelector('.preview-link-hero img')?.getAttribute('src') ?? null,
      };
    });

  test('Space opens and closes it; a text keeps its lines and spaces; the close button closes it', async () => {
    const text = '  indented\n\n    more indented\ttab   and spaces';
    const { page, close } = await openPage(env, { items: [entry(2, text), entry(1, 'second')] });
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-text');
    const shown = await panel(page);
    assert.equal(shown.title, 'Text');
    assert.deepEqual(shown.actions, ['Edit', '\u00d7']);
    assert.equal(shown.text, text);
    assert.equal(await page.$eval('.preview-text', (node) => getComputedStyle(node).whiteSpace), 'pre-wrap');
    assert.equal(await page.locator('.preview-close').getAttribute('title'), 'Close (Space)');
    assert.equal(await page.$eval('.content-area', (area) => area.classList.contains('has-preview')), true);
    // It follows the selection.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'second');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.querySelector('.preview-panel'));
    await page.keyboard.press('Space');
    await page.locator('.preview-close').click();
    await page.waitForFunction(() => !document.querySelector('.preview-panel'));
    // Texts the page loaded itself were whole already: nothing was asked for.
    assert.deepEqual(await read.calls(page, 'get_item_text'), []);
    await close();
  });

  test('an image shows /items/<id>/image once loaded, without an Edit button', async () => {
    const { page, close } = await openPage(env, { items: [imageEntry(5, '960x600')] });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => {
      const img = document.querySelector('.preview-image img');
      return img && !img.hidden && img.naturalWidth === 960;
    });
    assert.equal(await page.$eval('.preview-image img', (img) => [img.getAttribute('src'), img.alt].join(' ')), '/items/5/image preview');
    assert.deepEqual((await panel(page)).actions, ['\u00d7']);
    assert.deepEqual(await read.calls(page, 'get_item_image'), []);
    await close();
  });

  test('links: site row with favicon and site name or host name, none without favicon; title, description, address, Open in Window', async () => {
    const meta = {
      'https://full.example/a': { title: 'Full title', description: 'Full description', image: '/test-assets/og.png', site_name: 'Full Site', favicon: '/test-assets/favicon.png' },
      'https://nosite.example/b': { title: 'No site name', description: null, image: '/test-assets/og.png', site_name: '', favicon: '/test-assets/favicon.png' },
      'https://nofavicon.example/c': { title: 'No favicon', description: 'desc', image: null, site_name: 'Has A Name', favicon: null },
      'https://broken.example/d': { title: null, description: null, image: '/test-assets/missing.png', site_name: null, favicon: '/test-assets/missing-icon.png' },
    };
    const { page, close } = await openPage(env, {
      items: [
        entry(4, '  https://full.example/a  '),
        entry(3, 'https://nosite.example/b'),
        entry(2, 'https://nofavicon.example/c'),
        entry(1, 'https://broken.example/d'),
      ],
      meta,
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.preview-link-title'));
    assert.deepEqual(await panel(page), {
      title: 'Link', actions: ['Edit', '\u00d7'], text: null, site: 'Full Site', linkTitle: 'Full title', loading: null,
      desc: 'Full description', url: '  https://full.example/a  ', open: 'Open in Window', hero: '/test-assets/og.png',
    });
    await page.locator('.preview-link-open').click();
    assert.deepEqual(await read.calls(page, 'open_preview'), [{ url: 'https://full.example/a' }]);

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'No site name');
    assert.equal((await panel(page)).site, 'nosite.example');

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'No favicon');
    const third = await panel(page);
    assert.equal(third.site, null);
    assert.equal(third.hero, null);

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-link-url')?.textContent === 'https://broken.example/d');
    // Images that fail to load are hidden; the hero box stays.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.preview-link-hero img, .preview-link-site img')].every((img) => img.hidden));
    assert.equal(await page.locator('.preview-link-hero').count(), 1);
    assert.deepEqual(
      (await read.calls(page, 'fetch_url_meta')).map((args) => args.url),
      ['https://full.example/a', 'https://nosite.example/b', 'https://nofavicon.example/c', 'https://broken.example/d'],
    );
    await close();
  });

  test('while metadata loads: Loading…, the address and the button; once answered it is kept, a failure too', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(3, 'https://slow.example/'), entry(2, 'https://fails.example/'), entry(1, 'text')],
      // Held from the start: the cards ask as they are made.
      hold: ['fetch_url_meta'],
    });
    await page.waitForFunction(() => window.__host.pending.fetch_url_meta.length === 2);
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-link-loading');
    const loading = await panel(page);
    assert.equal(loading.loading, 'Loading…');
    assert.equal(loading.linkTitle, null);
    assert.equal(loading.url, 'https://slow.example/');
    assert.equal(loading.open, 'Open in Window');
    await answerMeta(page, 'https://slow.example/', { title: 'Slow page', description: null, image: null, site_name: null, favicon: null });
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'Slow page');
    assert.equal((await panel(page)).loading, null);

    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.preview-link-loading');
    await page.evaluate(() => window.__host.pending.fetch_url_meta.find((call) => call.args.url === 'https://fails.example/').reject('error sending request'));
    await page.waitForFunction(() => !document.querySelector('.preview-link-loading'));
    const failed = await panel(page);
    assert.equal(failed.linkTitle, null);
    assert.equal(failed.url, 'https://fails.example/');

    // Back to the first: shown at once from what the page keeps; the failed
    // one is not asked for again either.
    await page.keyboard.press('ArrowLeft');
    assert.equal((await panel(page)).linkTitle, 'Slow page');
    await page.keyboard.press('ArrowRight');
    assert.equal((await panel(page)).url, 'https://fails.example/');
    assert.equal((await panel(page)).loading, null);
    await holdFor(page, 100, 'to see that the failed link is not asked for again');
    assert.deepEqual(
      (await read.calls(page, 'fetch_url_meta')).map((args) => args.url),
      ['https://slow.example/', 'https://fails.example/'],
    );
    await close();
  });

  test('metadata that arrives after the panel moved on is not shown for the other entry', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(2, 'https://first.example/'), entry(1, 'https://second.example/')],
      hold: ['fetch_url_meta'],
    });
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-link-loading');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => window.__host.pending.fetch_url_meta.length === 2);
    await answerMeta(page, 'https://first.example/', { title: 'First page', description: 'first', image: null, site_name: null, favicon: null });
    await holdFor(page, 100, 'to see that the stale answer does not show');
    const shown = await panel(page);
    assert.equal(shown.url, 'https://second.example/');
    assert.equal(shown.linkTitle, null);
    assert.equal(shown.loading, 'Loading…');
    await answerMeta(page, 'https://second.example/', { title: 'Second page', description: null, image: null, site_name: null, favicon: null });
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'Second page');
    // The late answer was still kept for its own link.
    await page.keyboard.press('ArrowLeft');
    assert.equal((await panel(page)).linkTitle, 'First page');
    assert.equal((await read.calls(page, 'fetch_url_meta')).length, 2);
    await close();
  });

  test('a link longer than the listed texts is a link, looked up by its whole address', async () => {
    const long = `https://long.example/${'segment/'.repeat(400)}end`;
    const { page, close } = await openPage(env, {
      items: [entry(1, long)],
      meta: { [long]: { title: 'Long page', description: null, image: '/link-images/long_1', site_name: null, favicon: null } },
    });
    assert.equal(await page.locator('.card-badge').textContent(), 'URL');
    await page.waitForFunction(() => document.querySelector('.card-og')?.hidden === false);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'Long page');
    assert.equal(await page.locator('.preview-link-url').textContent(), long);
    // One lookup serves the card and the panel.
    assert.deepEqual(await read.calls(page, 'fetch_og_image'), []);
    assert.deepEqual(await read.calls(page, 'fetch_url_meta'), [{ url: long }]);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 1 }, { id: 1 }]);
    await close();
  });

  test('entry text and metadata are shown as text, never as markup', async () => {
    const url = 'https://evil.example/';
    const { page, close, violations } = await openPage(env, {
      items: [entry(2, url), entry(1, hostile)],
      meta: { [url]: { title: hostile, description: hostile, image: 'javascript:window.__pwned=3', site_name: hostile, favicon: '/test-assets/favicon.png' } },
      og: { [url]: 'javascript:window.__pwned=4' },
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.preview-link-title'));
    const shown = await panel(page);
    assert.equal(shown.linkTitle, hostile);
    assert.equal(shown.desc, hostile);
    assert.equal(shown.site, hostile);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((text) => document.querySelector('.preview-text')?.textContent === text, hostile);
    assert.equal(await page.locator('.card-preview', { hasText: 'onerror' }).textContent(), hostile);
    assert.equal(await page.locator('script:not([src])').count(), 0);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    await holdFor(page, 100, 'to see that no script runs');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.ok(violations.every((v) => !v.startsWith('script-src')), violations.join('\n'));
    await close();
  });

  test('a 50 MB text: the list gets 2,000 characters, the card lays out a few hundred, the panel the first 100,000 with the size, and more on request', async () => {
    const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor.\n';
    const times = Math.ceil((50 * 1024 * 1024) / line.length);
    const total = times * line.length;
    const { page, close } = await openPage(env, {
      items: [entry(2, 'x'), entry(1, 'small one')],
      bigTexts: [{ id: 2, repeat: line, times }],
    });
    assert.deepEqual(await read.calls(page, 'get_clipboard_items'), [{ chars: 2000 }]);
    const cardText = (await read.cardTexts(page))[0];
    assert.ok(cardText.length >= 400 && cardText.length < 500, String(cardText.length));
    assert.ok(line.repeat(6).startsWith(cardText));
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent.length === 100_000);
    const status = await page.locator('.preview-more-text').textContent();
    assert.equal(status, `Showing the first 100,000 of ${total.toLocaleString('en-US')} characters`);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 2, chars: 100_000 }]);
    // The page still answers at once: keys move the selection and back.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'small one');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent.length === 100_000);
    await page.getByRole('button', { name: 'Show more' }).click();
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent.length === 400_000);
    assert.equal(
      await page.locator('.preview-more-text').textContent(),
      `Showing the first 400,000 of ${total.toLocaleString('en-US')} characters`,
    );
    // Never all of it: that many characters would make the panel crawl.
    assert.equal(await page.getByRole('button', { name: 'Show all' }).count(), 0);
    // Editing is refused with the reason.
    await page.getByRole('button', { name: 'Edit' }).click();
    const notice = await page.locator('.preview-notice').textContent();
    assert.match(notice, new RegExp(`^This text is too large to edit here: it has ${total.toLocaleString('en-US')} characters, and the editor takes at most [\\d,]+\\.$`));
    assert.equal(await page.locator('.preview-editor').count(), 0);
    const asked = await read.calls(page, 'get_item_text');
    assert.ok(asked.every((args) => typeof args.chars === 'number' && args.chars <= 400_000), JSON.stringify(asked));
    await close();
  });

  test('a cut text of a size the panel can show whole offers "Show all"', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(1, 'x')],
      bigTexts: [{ id: 1, repeat: 'twelve chars', times: 12_500 }],
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent.length === 100_000);
    assert.equal(await page.locator('.preview-more-text').textContent(), 'Showing the first 100,000 of 150,000 characters');
    await page.getByRole('button', { name: 'Show all' }).click();
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent.length === 150_000);
    assert.equal(await page.locator('.preview-more').count(), 0);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 1, chars: 100_000 }, { id: 1 }]);
    await close();
  });

  test('a text answer that arrives after the panel moved on is dropped', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(2, 'x'), entry(1, 'the other one')],
      bigTexts: [{ id: 2, repeat: 'long text ', times: 1000 }],
    });
    await page.evaluate(() => window.__host.hold('get_item_text'));
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__host.pending.get_item_text?.length === 1);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'the other one');
    await page.evaluate(() => window.__host.pending.get_item_text[0].resolve('long text '.repeat(1000)));
    await holdFor(page, 100, 'to see that the stale text does not show');
    assert.equal(await page.locator('.preview-text').textContent(), 'the other one');
    await close();
  });
});
