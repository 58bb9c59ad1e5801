// What the page keeps in memory: nothing of a deleted entry once its undo
// offer has ended, and nothing of the entries that left the list after
// many copies, found by searching the page's heap (Chromium's heap
// snapshot, taken after a garbage collection) for texts only those entries
// held. The fake host's record of calls is emptied first: it is the test's,
// not the page's. And a hidden page's copies do not rewrite every card's
// place for the accessible tree, which WebKit keeps until the next frame.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry } from './harness.mjs';

// The page's heap strings that contain `marker`, after a collection.
async function heapStringsWith(page, marker) {
  await page.evaluate(() => {
    window.__host.log = [];
  });
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    const chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    return JSON.parse(chunks.join('')).strings.filter((text) => text.includes(marker));
  } finally {
    await cdp.detach();
  }
}

const link = (id, marker) => entry(id, `https://${marker}.example/page`);

describe('memory of the page', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('a deleted link and text leave the page once the offer to undo them ends', async () => {
    const marker = `deleted-marker-${process.pid}`;
    const { page, close } = await openPage(env, {
      items: [link(4, `${marker}-link`), entry(3, `${marker}-text and more words`), entry(2, 'kept one'), entry(1, 'kept two')],
      clock: true,
    });
    await page.clock.pauseAt(Date.now() + 1000);
    // The link's card asked for its image, and the page holds both texts.
    await page.waitForFunction(() => window.__host.calls('fetch_url_meta').length === 1);
    assert.notDeepEqual(await heapStringsWith(page, marker), []);

    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 3);
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    await page.waitForFunction(() => document.querySelector('.footer-undo').textContent === 'Deleted · Undo');
    await page.clock.runFor(8100);
    await page.waitForFunction(() => document.querySelector('.footer-undo').textContent === '');
    assert.deepEqual(await heapStringsWith(page, marker), []);
    await close();
  });

  test('after many copies the page holds the listed entries only', async () => {
    const { page, close, core } = await openPage(env, {});
    const left = `left-marker-${process.pid}`;
    const kept = `kept-marker-${process.pid}`;
    const copies = 260;
    const listed = 200;
    // Links, so that each card looks up its image as well; the first 60
    // leave the list of 200 as the others come.
    for (let n = 1; n <= copies; n += 1) {
      await core.copy(link(n, `${n <= copies - listed ? left : kept}-${n}`));
    }
    await page.waitForFunction(
      ([count, newest]) => {
        const cards = document.querySelectorAll('.card');
        return cards.length === count && cards[0].textContent.includes(newest);
      },
      [listed, `${kept}-${copies}`],
    );
    await page.waitForFunction((count) => window.__host.calls('fetch_url_meta').length >= count, copies);
    assert.notDeepEqual(await heapStringsWith(page, kept), []);
    assert.deepEqual(await heapStringsWith(page, left), []);
    await close();
  });
  test('copies while the page is hidden leave what the cards tell assistive technology alone until it shows', async () => {
    const { page, close, core } = await openPage(env, { items: [entry(2, 'second'), entry(1, 'first')] });
    const told = () => page.$$eval('.card', (cards) => cards.map((card) => ['aria-posinset', 'aria-setsize', 'aria-keyshortcuts', 'aria-selected'].map((name) => card.getAttribute(name))));
    const active = () => page.$eval('.grid', (grid) => grid.getAttribute('aria-activedescendant'));
    assert.deepEqual(await told(), [['1', '2', 'Control+1', 'true'], ['2', '2', 'Control+2', 'false']]);
    const setVisibility = (hidden) => page.evaluate((value) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setVisibility(true);
    await page.evaluate(() => {
      window.__placeChanges = 0;
      new MutationObserver((records) => {
        window.__placeChanges += records.length;
      }).observe(document.querySelector('.grid'), {
        subtree: true,
        attributeFilter: ['aria-posinset', 'aria-setsize', 'aria-keyshortcuts', 'aria-selected', 'aria-activedescendant'],
      });
    });
    for (let n = 3; n <= 12; n += 1) await core.copy(entry(n, `copy ${n}`));
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 12);
    // Nothing changed on the cards already there; the new ones are told
    // at the showing.
    assert.equal(await page.evaluate(() => window.__placeChanges), 0);

    await setVisibility(false);
    assert.deepEqual(await told(), Array.from({ length: 12 }, (_, i) => [
      String(i + 1), '12', i < 9 ? `Control+${i + 1}` : null, i === 0 ? 'true' : 'false',
    ]));
    assert.equal(await active(), 'card-12');
    await close();
  });
});
