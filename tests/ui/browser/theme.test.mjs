// Themes and motion in Chromium: the two theme classes, the desktop's
// light or dark preference when neither is set, and less motion on request.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry } from './harness.mjs';

const LIGHT = { window: 'rgb(250, 250, 250)', card: 'rgb(255, 255, 255)', text: 'rgb(24, 24, 27)' };
const DARK = { window: 'rgb(9, 9, 11)', card: 'rgb(24, 24, 27)', text: 'rgb(250, 250, 250)' };

const colours = (page) =>
  page.evaluate(() => ({
    window: getComputedStyle(document.body).backgroundColor,
    card: getComputedStyle(document.querySelector('.card')).backgroundColor,
    text: getComputedStyle(document.querySelector('.card-preview')).color,
  }));

describe('themes', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('without a theme class the page follows the system preference, live, both ways', async () => {
    for (const [first, second] of [['dark', 'light'], ['light', 'dark']]) {
      const { page, close } = await openPage(env, { items: [entry(1, 'words')], colorScheme: first, settings: { theme: 'system' } });
      assert.equal(await page.evaluate(() => document.documentElement.className), '');
      assert.deepEqual(await colours(page), first === 'dark' ? DARK : LIGHT);
      await page.emulateMedia({ colorScheme: second });
      assert.deepEqual(await colours(page), second === 'dark' ? DARK : LIGHT);
      await close();
    }
  });

  test('theme-light and theme-dark hold against the system preference', async () => {
    const cases = [
      ['light', 'dark', 'theme-light', LIGHT],
      ['dark', 'light', 'theme-dark', DARK],
    ];
    for (const [theme, system, className, expected] of cases) {
      const { page, close } = await openPage(env, { items: [entry(1, 'words')], colorScheme: system, settings: { theme } });
      assert.equal(await page.evaluate(() => document.documentElement.className), className);
      assert.deepEqual(await colours(page), expected);
      await close();
    }
  });

  test('"theme-changed" switches the classes; an empty setting leaves the system in charge', async () => {
    const { page, core, close } = await openPage(env, { items: [entry(1, 'words')], colorScheme: 'dark', settings: { theme: '' } });
    // The core's set_theme tells the page; a value it never sends is sent by hand.
    const classAfter = async (theme) => {
      if (typeof theme === 'string') await core.must('set_theme', { theme });
      else await page.evaluate((value) => window.__vemraEvent('theme-changed', value), theme);
      return page.evaluate(() => document.documentElement.className);
    };
    assert.equal(await page.evaluate(() => document.documentElement.className), '');
    assert.equal(await classAfter('light'), 'theme-light');
    assert.deepEqual(await colours(page), LIGHT);
    assert.equal(await classAfter('dark'), 'theme-dark');
    assert.equal(await classAfter('system'), '');
    assert.deepEqual(await colours(page), DARK);
    assert.equal(await classAfter('light'), 'theme-light');
    assert.equal(await classAfter({ not: 'a theme' }), '');
    await close();
  });

  test('the selected card is drawn heavier than a hovered one and shows its delete button', async () => {
    const { page, close } = await openPage(env, { items: [entry(2, 'a'), entry(1, 'b')] });
    await page.locator('#card-1').hover();
    const look = await page.evaluate(() =>
      ['card-2', 'card-1'].map((id) => {
        const card = document.getElementById(id);
        const style = getComputedStyle(card);
        return {
          ring: style.boxShadow.includes('0px 0px 0px 1px'),
          border: style.borderTopColor,
          deleteShown: getComputedStyle(card.querySelector('.card-delete')).opacity,
        };
      }),
    );
    assert.deepEqual(look, [
      { ring: true, border: 'rgb(24, 24, 27)', deleteShown: '1' },
      { ring: false, border: 'rgba(0, 0, 0, 0.06)', deleteShown: '1' },
    ]);
    await page.mouse.move(700, 20);
    assert.equal(await page.$eval('#card-1 .card-delete', (b) => getComputedStyle(b).opacity), '0');
    await close();
  });

  test('fonts: the interface font list puts the Linux desktop fonts before the generic family', async () => {
    const { page, close } = await openPage(env, { items: [entry(1, 'words')] });
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    const names = family.split(',').map((name) => name.trim().replace(/"/g, ''));
    assert.equal(names[0], 'Geist');
    assert.equal(names.at(-1), 'sans-serif');
    for (const name of ['system-ui', 'Cantarell', 'Ubuntu', 'Noto Sans', 'DejaVu Sans']) {
      assert.ok(names.indexOf(name) > 0 && names.indexOf(name) < names.length - 1, family);
    }
    assert.ok(names.indexOf('system-ui') < names.indexOf('Cantarell'), family);
    await close();
  });

  test('animations run normally and are off when less motion is asked for', async () => {
    for (const [motion, grid, panel] of [['no-preference', '0.22s', 'panel-in'], ['reduce', '0s', 'none']]) {
      const { page, close } = await openPage(env, { items: [entry(1, 'words')], motion });
      await page.keyboard.press('Space');
      await page.waitForSelector('.preview-panel');
      const seen = await page.evaluate(() => ({
        grid: getComputedStyle(document.querySelector('.grid')).transitionDuration.split(',')[0],
        panel: getComputedStyle(document.querySelector('.preview-panel')).animationName,
      }));
      assert.deepEqual(seen, { grid, panel }, motion);
      // The panel leaves and is gone in both cases.
      await page.keyboard.press('Space');
      await page.waitForFunction(() => !document.querySelector('.preview-panel'));
      await close();
    }
  });

  test('while the window is hidden nothing moves, and a showing starts still until the user does something', async () => {
    const { page, core, close } = await openPage(env, { items: [entry(2, 'two'), entry(1, 'one')], motion: 'no-preference' });
    // The window hides and shows as WebKit tells the page: its visibility.
    await page.evaluate(() => {
      window.__hidden = false;
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
    });
    const setHidden = (hidden) =>
      page.evaluate((value) => {
        window.__hidden = value;
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.transitionProperty ?? a.animationName));
    // Let the start's own motion end.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

    await setHidden(true);
    // Copies while hidden: new cards, the selection moving to the newest.
    for (const id of [3, 4, 5]) {
      assert.equal(await core.copy(entry(undefined, `copy ${id}`)), id);
      await page.waitForSelector(`#card-${id}`);
      await page.evaluate(() => document.body.offsetWidth);
      assert.deepEqual(await running(), [], `nothing moves while hidden (copy ${id})`);
    }
    assert.equal(await page.locator('.card-enter').count(), 0, 'no card is left to slide in');

    await setHidden(false);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await running(), [], 'nothing moves at the showing');
    // The pointer resting where the window appeared moves nothing yet.
    await page.mouse.move(300, 100);
    assert.deepEqual(await running(), [], 'nothing moves for the pointer where it was');
    const cardTransition = () => page.$eval('.card', (card) => getComputedStyle(card).transitionDuration.split(',')[0]);
    assert.equal(await cardTransition(), '0s');
    // The user's first key: motion again (the selection's border eases).
    await page.keyboard.press('ArrowRight');
    assert.equal(await cardTransition(), '0.15s');
    await close();
  });
});
