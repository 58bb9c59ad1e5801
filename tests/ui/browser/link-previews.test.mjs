// Link previews in Chromium: a link the core holds back (single-use, or
// previews off) shows its address and "Load preview" on its card and in the
// preview panel, the card and the panel share one lookup per link, "Load
// preview" asks once with load: true, by mouse, by keyboard and from the
// context menu, and the Link previews setting's three choices.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read, holdFor } from './harness.mjs';

const RESET = 'https://example.com/reset?token=abc123';
const SIGN_IN = 'https://accounts.example.org/magic?code=9f8e7d';
const ARTICLE = 'https://news.example.net/story';
const pageOf = (title, token) => ({ title, description: null, image: `/link-images/${token}`, site_name: null, favicon: null });
const meta = {
  [RESET]: pageOf('Reset your password', 'tok_reset'),
  [SIGN_IN]: pageOf('Signed in', 'tok_signin'),
  [ARTICLE]: pageOf('A story', 'tok_story'),
};

// What a link card shows: its address, whether "Load preview" is there (and
// a tab stop), and its image once loaded.
const cardOf = (page, id) =>
  page.evaluate((cardId) => {
    const card = document.getElementById(`card-${cardId}`);
    const load = card.querySelector('.card-load');
    const img = card.querySelector('.card-og');
    return {
      url: card.querySelector('.card-url-text').textContent,
      load: load && !load.hidden ? { text: load.textContent, tabIndex: load.tabIndex } : null,
      image: img.hidden || !img.complete || img.naturalWidth === 0 ? null : img.getAttribute('src'),
    };
  }, id);

// What the preview panel shows of a link.
const panelOf = (page) =>
  page.evaluate(() => {
    const root = document.querySelector('.preview-panel:not(.leaving)');
    if (!root) return null;
    const text = (selector) => root.querySelector(selector)?.textContent ?? null;
    const hero = root.querySelector('.preview-link-hero img');
    return {
      url: text('.preview-link-url'),
      title: text('.preview-link-title'),
      loading: text('.preview-link-loading'),
      why: text('.preview-link-deferred'),
      load: text('.preview-link-load'),
      hero: hero && !hero.hidden && hero.complete && hero.naturalWidth > 0 ? hero.getAttribute('src') : null,
    };
  });

const lookups = async (page) => (await read.calls(page, 'fetch_url_meta')).map((args) => (args.load ? [args.url, 'load'] : [args.url]));
const waitForLookups = (page, count) => page.waitForFunction((n) => window.__host.calls('fetch_url_meta').length >= n, count);
const waitForCardImage = (page, id) =>
  page.waitForFunction((cardId) => {
    const img = document.querySelector(`#card-${cardId} .card-og`);
    return img && !img.hidden && img.complete && img.naturalWidth > 0;
  }, id);

describe('link previews', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('a single-use link: the card shows its address and "Load preview", asked once; Space opens the panel unasked; "Load preview" asks once with load: true and both show the image', async () => {
    const { page, close, errors, violations } = await openPage(env, {
      items: [entry(2, RESET), entry(1, ARTICLE)],
      meta,
      singleUse: [RESET],
    });
    await page.waitForSelector('#card-2 .card-load:not([hidden])');
    await waitForCardImage(page, 1);
    assert.deepEqual(await cardOf(page, 2), { url: RESET, load: { text: 'Load preview', tabIndex: 0 }, image: null });
    assert.deepEqual(await cardOf(page, 1), { url: ARTICLE, load: null, image: '/link-images/tok_story' });
    // The held-back answer never became an image address.
    assert.equal(await page.$eval('#card-2 .card-og', (img) => img.getAttribute('src')), null);
    assert.deepEqual(await lookups(page), [[RESET], [ARTICLE]]);

    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-link-load');
    assert.deepEqual(await panelOf(page), {
      url: RESET,
      title: null,
      loading: null,
      why: 'This link looks like a single-use link, so its page was not opened.',
      load: 'Load preview',
      hero: null,
    });
    assert.equal(await page.getByRole('button', { name: 'Load preview' }).count(), 2);
    await holdFor(page, 100, 'to see that opening the panel asks nothing');
    assert.deepEqual(await lookups(page), [[RESET], [ARTICLE]]);

    // Pressed in the panel, and then (while it loads) on the card: one ask.
    await page.evaluate(() => window.__host.hold('fetch_url_meta'));
    await page.locator('.preview-link-load').click();
    await page.waitForFunction(() => window.__host.pending.fetch_url_meta.length === 1);
    assert.equal((await panelOf(page)).loading, 'Loading…');
    assert.deepEqual((await cardOf(page, 2)).load, { text: 'Loading preview\u2026', tabIndex: 0 });
    // (Marked disabled while it loads: pressed anyway.)
    await page.locator('#card-2 .card-load').click({ force: true });
    await page.evaluate(() => window.__host.pending.fetch_url_meta[0].release());
    await waitForCardImage(page, 2);
    await page.waitForFunction(() => document.querySelector('.preview-link-hero img')?.naturalWidth > 0);
    assert.deepEqual(await cardOf(page, 2), { url: RESET, load: null, image: '/link-images/tok_reset' });
    assert.deepEqual(await panelOf(page), {
      url: RESET, title: 'Reset your password', loading: null, why: null, load: null, hero: '/link-images/tok_reset',
    });
    assert.deepEqual(await lookups(page), [[RESET], [ARTICLE], [RESET, 'load']]);
    // The panel on the other link and back: nothing asked again.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'A story');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'Reset your password');
    assert.equal((await read.calls(page, 'fetch_url_meta')).length, 3);
    assert.deepEqual(await read.calls(page, 'fetch_og_image'), []);
    assert.deepEqual(violations, []);
    assert.deepEqual(errors, []);
    await close();
  });

  test('by keyboard: the selected card\'s "Load preview" is the next Tab stop; Enter or Space on it loads, Enter on the card still pastes', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(3, RESET), entry(2, SIGN_IN), entry(1, 'plain text')],
      meta,
      singleUse: [RESET, SIGN_IN],
    });
    await page.waitForFunction(() => document.querySelectorAll('.card-load:not([hidden])').length === 2);
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      return node.classList.contains('card-load') ? `load of ${node.closest('.card').id}` : node.className;
    });
    // One tab stop, on the selected card; it moves with the selection.
    const stops = () => page.$$eval('.card-load', (buttons) => buttons.map((b) => [b.closest('.card').id, b.tabIndex]));
    assert.deepEqual(await stops(), [['card-3', 0], ['card-2', -1]]);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await stops(), [['card-3', -1], ['card-2', 0]]);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'load of card-2');
    const named = page.getByRole('option', { name: /magic\?code/ }).getByRole('button', { name: 'Load preview' });
    assert.equal(await named.evaluate((node) => node === document.activeElement), true);
    // A reader meets it apart from its card (an option's children are not
    // its to see): the listbox owns it, and it names its link.
    const owned = () => page.$eval('.grid', (grid) => {
      const id = grid.getAttribute('aria-owns');
      const button = id ? document.getElementById(id) : null;
      return button ? [button.closest('.card').id, document.getElementById(button.getAttribute('aria-describedby')).textContent] : null;
    });
    assert.deepEqual(await owned(), ['card-2', SIGN_IN]);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'grid');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await waitForCardImage(page, 2);
    // The button went with the preview: the keyboard is back on the grid.
    await page.waitForFunction(() => document.activeElement?.className === 'grid');
    assert.deepEqual(await cardOf(page, 2), { url: SIGN_IN, load: null, image: '/link-images/tok_signin' });
    assert.equal(await owned(), null);

    // Space on the button loads too, and opens no panel.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'load of card-3');
    await page.keyboard.press('Space');
    await waitForCardImage(page, 3);
    assert.equal(await page.locator('.preview-panel').count(), 0);
    assert.deepEqual(await read.calls(page, 'paste_item'), []);
    assert.deepEqual(await lookups(page), [[RESET], [SIGN_IN], [SIGN_IN, 'load'], [RESET, 'load']]);

    // Enter on the grid pastes the selected card, as on any card.
    await page.waitForFunction(() => document.activeElement?.className === 'grid');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.calls('paste_item').length === 1);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 3 }]);
    await close();
  });

  test('the setting\'s three choices: always looks every link up, the default holds single-use ones back, never asks nothing until "Load preview"', async () => {
    // [stored value (none: the default), the single-use card, the other card, lookups]
    const cases = [
      ['always', { load: null, image: '/link-images/tok_reset' }, { load: null, image: '/link-images/tok_story' }, [[RESET], [ARTICLE]]],
      ['except_single_use', { load: 'Load preview', image: null }, { load: null, image: '/link-images/tok_story' }, [[RESET], [ARTICLE]]],
      [null, { load: 'Load preview', image: null }, { load: null, image: '/link-images/tok_story' }, [[RESET], [ARTICLE]]],
      ['never', { load: 'Load preview', image: null }, { load: 'Load preview', image: null }, []],
    ];
    for (const [value, held, other, asked] of cases) {
      const { page, close } = await openPage(env, {
        items: [entry(2, RESET), entry(1, ARTICLE)],
        meta,
        singleUse: [RESET],
        settings: value === null ? {} : { link_previews: value },
      });
      const settled = (card) => page.waitForFunction(({ id, load }) => {
        const node = document.getElementById(`card-${id}`);
        const button = node.querySelector('.card-load');
        const img = node.querySelector('.card-og');
        return load ? !button.hidden : img.naturalWidth > 0 && !img.hidden;
      }, card);
      await settled({ id: 2, load: held.load !== null });
      await settled({ id: 1, load: other.load !== null });
      const shown = async (id) => {
        const card = await cardOf(page, id);
        return { load: card.load?.text ?? null, image: card.image };
      };
      assert.deepEqual(await shown(2), held, `${value}: the single-use link`);
      assert.deepEqual(await shown(1), other, `${value}: the other link`);
      await holdFor(page, 100, 'to see that nothing more is asked');
      assert.deepEqual(await lookups(page), asked, String(value));
      if (value === 'never') {
        // The panel says why; its "Load preview" still works.
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Space');
        await page.waitForSelector('.preview-link-load');
        assert.equal((await panelOf(page)).why, 'Link previews are off.');
        // Pressed from the keyboard: Enter is the button's, not the grid's.
        await page.locator('.preview-link-load').focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'A story');
        await waitForCardImage(page, 1);
        assert.deepEqual(await read.calls(page, 'paste_item'), []);
        assert.equal(await page.evaluate(() => document.activeElement.className), 'grid');
        // And the context menu offers it for the other card.
        await page.locator('#card-2').click({ button: 'right' });
        await page.getByRole('menuitem', { name: 'Load preview' }).click();
        await waitForCardImage(page, 2);
        assert.deepEqual(await lookups(page), [[ARTICLE, 'load'], [RESET, 'load']]);
        await page.locator('#card-1').click({ button: 'right' });
        assert.equal(await page.getByRole('menuitem', { name: 'Load preview' }).count(), 0);
      }
      await close();
    }
  });

  test('choosing in the settings panel: stored, and the cards and the panel follow at once', async () => {
    const { page, core, close } = await openPage(env, {
      items: [entry(3, RESET), entry(2, SIGN_IN), entry(1, ARTICLE)],
      meta,
      singleUse: [RESET, SIGN_IN],
      settings: { link_previews: 'never' },
    });
    assert.ok(!('error' in (await core.request('set_setting', { key: 'link_previews', value: 'never' }))));
    await page.waitForFunction(() => document.querySelectorAll('.card-load:not([hidden])').length === 3);
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-link-load');
    const choose = async (label) => {
      await page.locator('.footer-settings').click();
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.waitFor();
      await page.waitForFunction(() => window.__host.calls('get_setting').some((c) => c.key === 'link_previews') &&
        document.querySelector('.settings-backdrop select[id^="settings-link-previews"]'));
      const select = dialog.getByRole('combobox', { name: 'Link previews' });
      await select.selectOption({ label });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.settings-backdrop:not(.leaving)'));
    };
    const stored = async () => (await core.settings(['link_previews'])).link_previews;

    // "Not for single-use links": the other link is looked up by itself.
    await choose('Not for single-use links');
    await waitForCardImage(page, 1);
    assert.equal(await stored(), 'except_single_use');
    assert.equal((await panelOf(page)).why, 'This link looks like a single-use link, so its page was not opened.');
    assert.deepEqual(await lookups(page), [[RESET], [SIGN_IN], [ARTICLE]]);
    // "Always": the single-use ones too, the panel's with them.
    await choose('Always');
    await waitForCardImage(page, 3);
    await waitForCardImage(page, 2);
    await page.waitForFunction(() => document.querySelector('.preview-link-title')?.textContent === 'Reset your password');
    assert.equal(await stored(), 'always');
    // "Never" again: what was loaded stays; nothing is asked.
    await choose('Never');
    assert.equal(await stored(), 'never');
    assert.deepEqual(await cardOf(page, 3), { url: RESET, load: null, image: '/link-images/tok_reset' });
    assert.deepEqual(await lookups(page), [[RESET], [SIGN_IN], [ARTICLE], [RESET], [SIGN_IN]]);
    await close();
  });
});
