// The history grid in Chromium: columns, keyboard and mouse, the context
// menu, deleting, reloads that keep unchanged cards, thumbnails.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, imageEntry, read, holdFor } from './harness.mjs';

const ids = (page) => page.$$eval('.card', (cards) => cards.map((card) => Number(card.dataset.id)));
const texts = (count) => Array.from({ length: count }, (_, i) => entry(count - i, `entry ${count - i}`));

describe('the history grid', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('as many columns as fit: 2 at 480, 3 at 720, 4 at 960 wide, 1 beside the preview panel', async () => {
    for (const [width, columns] of [[480, 2], [720, 3], [960, 4]]) {
      const { page, close } = await openPage(env, { items: texts(9), width });
      assert.equal(await read.columns(page), columns, `${width} wide`);
      await page.keyboard.press('Space');
      await page.waitForSelector('.preview-panel');
      assert.equal(await read.columns(page), 1, `${width} wide, beside the panel`);
      assert.equal(await page.$eval('.grid', (grid) => grid.getBoundingClientRect().width), 240);
      await close();
    }
  });

  test('arrow keys move by one card sideways and by a row up and down, never out of the list', async () => {
    const { page, close } = await openPage(env, { items: texts(7) });
    // [key, selected index after]; 3 columns, 7 entries.
    const steps = [
      ['ArrowLeft', 0], ['ArrowUp', 0], ['ArrowRight', 1], ['ArrowDown', 4], ['ArrowRight', 5],
      ['ArrowDown', 6], ['ArrowRight', 6], ['ArrowDown', 6], ['ArrowUp', 3], ['ArrowUp', 0],
    ];
    for (const [key, index] of steps) {
      await page.keyboard.press(key);
      assert.equal(await read.selectedIndex(page), index, `after ${key}`);
      assert.equal(await read.counter(page), `${index + 1}/7 items`);
    }
    // Beside the panel there is one column: up and down move by one.
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-panel');
    for (const [key, index] of [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1]]) {
      await page.keyboard.press(key);
      assert.equal(await read.selectedIndex(page), index, `beside the panel, after ${key}`);
    }
    await close();
  });

  test('the grid is a listbox whose options tell their kind, text, source, age and selection', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(2, 'hello there', { sourceApp: 'org.gnome.TextEditor' }), imageEntry(1, '1440x900')],
    });
    const grid = page.getByRole('listbox', { name: 'Clipboard history' });
    const options = grid.getByRole('option');
    assert.equal(await options.count(), 2);
    assert.equal(await options.nth(0).getAttribute('aria-label'), 'Text, hello there, TextEditor, just now');
    assert.equal(await options.nth(1).getAttribute('aria-label'), 'Image, 1440 by 900 pixels, just now');
    assert.deepEqual(
      await page.$$eval('.card', (cards) => cards.map((card) => card.getAttribute('aria-selected'))),
      ['true', 'false'],
    );
    assert.equal(await page.$eval('.grid', (g) => g.getAttribute('aria-activedescendant')), 'card-2');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'grid');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('.grid', (g) => g.getAttribute('aria-activedescendant')), 'card-1');
    assert.equal(await page.locator('.footer-position').textContent(), 'Item 2 of 2');
    assert.equal(await page.locator('.footer-position').getAttribute('aria-live'), 'polite');
    await close();
  });

  test('the cards: badge, body and meta line by kind, the footer with its hints and counter', async () => {
    const now = Math.floor(Date.now() / 1000);
    const { page, close } = await openPage(env, {
      items: [
        entry(4, 'line one\nline two', { sourceApp: 'com.apple.Safari', createdAt: now - 30 }),
        imageEntry(1, '640x480', { sourceApp: 'org.gnome.Screenshot', createdAt: now - 60 }),
        entry(3, '  HTTPS://Example.com/page  ', { createdAt: now - 3600 }),
        entry(2, 'https://example.com/with space', { createdAt: now - 86400 }),
      ],
    });
    const cards = await page.$$eval('.card', (list) =>
      list.map((card) => ({
        badge: card.querySelector('.card-badge').className,
        badgeShown: getComputedStyle(card.querySelector('.card-badge')).textTransform,
        body: card.querySelector('.card-preview:not(img), .card-url-text')?.textContent ?? card.querySelector('img.card-preview')?.alt,
        meta: card.querySelector('.card-meta').textContent,
      })),
    );
    assert.deepEqual(cards, [
      { badge: 'card-badge text', badgeShown: 'uppercase', body: 'line one\nline two', meta: 'Safari · just now' },
      { badge: 'card-badge image', badgeShown: 'uppercase', body: 'clipboard image', meta: 'Screenshot · 1m ago' },
      { badge: 'card-badge url', badgeShown: 'uppercase', body: '  HTTPS://Example.com/page  ', meta: '1h ago' },
      { badge: 'card-badge text', badgeShown: 'uppercase', body: 'https://example.com/with space', meta: '1d ago' },
    ]);
    assert.equal(await page.locator('.card-delete').first().getAttribute('title'), 'Delete (Backspace)');
    assert.equal(await page.locator('.card-delete').first().textContent(), '\u00d7');
    assert.equal(await page.locator('.footer-hints').textContent(), '↑↓←→ Nav \u00a0 ⏎ Paste \u00a0 Space Preview \u00a0 ⌫ Del \u00a0 Esc Close');
    assert.equal(await page.locator('.footer-settings').getAttribute('aria-label'), 'Settings');
    assert.equal(await read.counter(page), '1/4 items');
    // The link's page is asked for with the trimmed text; the other text is no link.
    assert.deepEqual(await read.calls(page, 'fetch_url_meta'), [{ url: 'HTTPS://Example.com/page' }]);
    assert.deepEqual(await read.calls(page, 'fetch_og_image'), []);
    await close();
  });

  test('an image card shows its thumbnail from /items/<id>/thumbnail; a missing one leaves no body', async () => {
    const { page, close, violations } = await openPage(env, { items: [imageEntry(7, '1280x800'), imageEntry(9001, '10x10', { broken: true })] });
    await page.waitForFunction(() => {
      const img = document.querySelector('#card-7 img.card-preview');
      return img && img.complete && img.naturalWidth > 0 && !img.classList.contains('loading');
    });
    const img = await page.$eval('#card-7 img.card-preview', (node) => ({
      src: node.getAttribute('src'),
      loading: node.loading,
      decoding: node.decoding,
      width: node.naturalWidth,
    }));
    // A card the showing draws has its thumbnail loaded and decoded at once.
    // Made by the core, within 640 × 360.
    assert.deepEqual(img, { src: '/items/7/thumbnail', loading: 'eager', decoding: 'sync', width: 576 });
    await page.waitForFunction(() => document.querySelector('#card-9001 img') === null);
    assert.equal(await page.locator('#card-9001 .card-meta').count(), 1);
    assert.deepEqual(await read.calls(page, 'get_item_image'), []);
    assert.deepEqual(violations, []);
    await close();
  });

  test('a thumbnail of a card far down loads lazily; one whose card moves to the top loads at once', async () => {
    const items = [...texts(80).map((item) => ({ ...item, id: item.id + 1 })), imageEntry(1, '1280x800')];
    const { page, core, close } = await openPage(env, { items });
    await page.waitForSelector('#card-1 img.card-preview', { state: 'attached' });
    const mode = () => page.$eval('#card-1 img.card-preview', (node) => [node.loading, node.decoding]);
    assert.deepEqual(await mode(), ['lazy', 'async']);
    // Copied again: the same card comes first.
    assert.equal(await core.copy(imageEntry(undefined, '1280x800', { picture: 1 })), 1);
    await page.waitForFunction(() => document.querySelector('.grid .card')?.id === 'card-1');
    assert.deepEqual(await mode(), ['eager', 'sync']);
    await page.waitForFunction(() => {
      const img = document.querySelector('#card-1 img.card-preview');
      return img.complete && img.naturalWidth > 0;
    });
    await close();
  });

  test('an empty history says so; keys do nothing but Escape, which still hides the window', async () => {
    const { page, close } = await openPage(env, { items: [] });
    assert.equal(await page.locator('.empty-state').textContent(), 'No clipboard history yet');
    assert.equal(await page.locator('.empty-state').isVisible(), true);
    assert.equal(await page.locator('.grid').isVisible(), false);
    assert.equal(await read.counter(page), '0 items');
    for (const key of ['ArrowDown', 'ArrowRight', 'Enter', 'Backspace', 'Space']) await page.keyboard.press(key);
    assert.equal(await page.locator('.preview-panel').count(), 0);
    const log = await read.log(page);
    assert.ok(!log.includes('paste_item') && !log.includes('delete_item'), log.join(','));
    await page.keyboard.press('Escape');
    assert.deepEqual((await read.log(page)).slice(-2), ['window.hide', 'restore_previous_app']);
    await close();
  });

  test('the context menu: items by kind, arrows close it and move, Escape closes it before hiding', async () => {
    const { page, close } = await openPage(env, { items: [entry(3, 'three'), imageEntry(2), entry(1, 'one')] });
    const menuItems = () => page.$$eval('.context-menu:not(.closing) .context-menu-label', (items) => items.map((item) => item.textContent));

    await page.locator('#card-2').click({ button: 'right' });
    assert.deepEqual(await menuItems(), ['Paste', 'Preview', 'Pin', 'Delete']);
    assert.equal(await read.selectedIndex(page), 1);
    const box = await page.$eval('.context-menu', (menu) => [menu.style.left, menu.style.top]);
    assert.ok(box.every((value) => /^\d+(\.\d+)?px$/.test(value)), box.join());

    // An arrow key closes the menu and moves the selection.
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await menuItems(), []);
    assert.equal(await read.selectedIndex(page), 2);

    // Escape with the menu open only closes it; the next Escape hides.
    await page.locator('#card-3').click({ button: 'right' });
    assert.deepEqual(await menuItems(), ['Paste', 'Preview', 'Edit', 'Pin', 'Delete']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await menuItems(), []);
    assert.ok(!(await read.log(page)).includes('window.hide'));
    await page.keyboard.press('Escape');
    assert.ok((await read.log(page)).includes('window.hide'));
    await close();
  });

  test('a click beside the open menu only closes it; a right-click elsewhere closes it too', async () => {
    const { page, close } = await openPage(env, { items: texts(3) });
    await page.locator('#card-3').click({ button: 'right' });
    // The click lands on the catching layer, not on the card below it.
    await page.locator('#card-1').click({ force: true });
    assert.equal(await page.locator('.context-menu:not(.closing)').count(), 0);
    assert.equal(await read.selectedIndex(page), 0);
    await page.locator('#card-3').click({ button: 'right' });
    await page.mouse.click(700, 450, { button: 'right' });
    assert.equal(await page.locator('.context-menu:not(.closing)').count(), 0);
    // Choosing an item runs it.
    await page.locator('#card-2').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Preview' }).click();
    await page.waitForSelector('.preview-panel .preview-text');
    assert.equal(await page.locator('.preview-text').textContent(), 'entry 2');
    await page.locator('#card-1').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    assert.deepEqual(await read.calls(page, 'delete_item'), [{ id: 1 }]);
    await close();
  });

  test('mouse: click selects, double-click pastes then hides, the × deletes without selecting', async () => {
    const { page, close } = await openPage(env, { items: texts(4) });
    await page.locator('#card-2').click();
    assert.equal(await read.selectedIndex(page), 2);
    await page.locator('#card-3').hover();
    await page.locator('#card-3 .card-delete').click();
    await page.waitForFunction(() => !document.getElementById('card-3'));
    assert.deepEqual(await read.cardTexts(page), ['entry 4', 'entry 2', 'entry 1']);
    // The selected entry (2) stays selected, now at index 1.
    assert.equal(await read.selectedIndex(page), 1);
    await page.locator('#card-1').dblclick();
    await page.waitForFunction(() => window.__host.log.some((entry) => entry.name === 'restore_previous_app'));
    const log = await read.log(page);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'restore_previous_app']);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 1 }]);
    await close();
  });

  test('Backspace and Delete remove the selected entry; the selection stays or takes the new last one', async () => {
    const { page, close } = await openPage(env, { items: texts(4) });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 3);
    assert.deepEqual(await read.cardTexts(page), ['entry 4', 'entry 2', 'entry 1']);
    assert.equal(await read.selectedIndex(page), 1);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    assert.equal(await read.selectedIndex(page), 1);
    assert.equal(await read.counter(page), '2/2 items');
    // A failed delete changes nothing.
    await page.evaluate(() => {
      window.__host.answers.delete_item = () => {
        throw new Error('database is locked');
      };
    });
    await page.keyboard.press('Backspace');
    await holdFor(page, 100, 'to see that the refused delete keeps the card');
    assert.equal(await page.locator('.card').count(), 2);
    await close();
  });

  test('deleting the last entry with the panel open shows the new last one; the only one takes the panel away until an entry comes', async () => {
    const { page, core, close } = await openPage(env, { items: texts(3) });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-text');
    assert.equal(await page.locator('.preview-text').textContent(), 'entry 1');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'entry 2');
    assert.equal(await read.selectedIndex(page), 1);

    // The newest deleted elsewhere.
    await core.must('delete_item', { id: 3 });
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 1);
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'entry 2');
    await page.keyboard.press('Backspace');
    await page.waitForSelector('.empty-state:not([hidden])');
    await page.waitForFunction(() => !document.querySelector('.preview-panel'));
    assert.equal(await page.$eval('.content-area', (area) => area.classList.contains('has-preview')), false);
    assert.equal(await read.counter(page), '0 items');

    await core.copy(entry(undefined, 'arrived'));
    await page.waitForFunction(() => document.querySelector('.preview-text')?.textContent === 'arrived');
    await close();
  });

  test('a reload keeps unchanged cards, moves an entry copied again to the top with its card, rebuilds a changed one', async () => {
    const { page, core, close } = await openPage(env, { items: texts(4) });
    await page.evaluate(() => {
      for (const card of document.querySelectorAll('.card')) card.__mark = card.id;
    });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    // Copies another program sharing the store made unheard, then an edit
    // the page hears of: one reload finds all of it.
    const now = Math.floor(Date.now() / 1000);
    assert.equal(await core.copy(entry(undefined, 'new', { silent: true, createdAt: now + 5 })), 5);
    assert.equal(await core.copy(entry(undefined, 'entry 2', { silent: true, createdAt: now + 10 })), 2);
    await core.must('update_item_text', { id: 3, text: 'changed' });
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 5);
    const cards = await page.$$eval('.card', (list) => list.map((card) => [card.id, card.__mark ?? null]));
    assert.deepEqual(cards, [
      ['card-2', 'card-2'],
      ['card-5', null],
      ['card-4', 'card-4'],
      ['card-3', null],
      ['card-1', 'card-1'],
    ]);
    assert.deepEqual(await read.cardTexts(page), ['entry 2', 'new', 'entry 4', 'changed', 'entry 1']);
    // The selected index stays; its card is now the one at that place.
    assert.equal(await read.selectedIndex(page), 2);
    assert.equal(await page.locator('.card.selected').count(), 1);
    await close();
  });

  test('a long list comes in steps, in order; the arrows reach its last row; only a newly copied entry slides in', async () => {
    const { page, core, close } = await openPage(env, { items: texts(200) });
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 200);
    assert.deepEqual(await ids(page), Array.from({ length: 200 }, (_, i) => 200 - i));
    assert.equal(await page.locator('.card.card-enter').count(), 0);
    const positions = await page.$$eval('.card', (list) => list.map((card) => card.getAttribute('aria-posinset')));
    assert.deepEqual(positions, Array.from({ length: 200 }, (_, i) => String(i + 1)));
    for (let i = 0; i < 80; i += 1) await page.keyboard.press('ArrowDown');
    assert.ok((await read.selectedIndex(page)) >= 197);
    assert.equal(await page.locator('.card.selected').count(), 1);

    // The history keeps 200: the oldest goes as the new copy comes.
    assert.equal(await core.copy(entry(undefined, 'new copy')), 201);
    await page.waitForFunction(() => document.querySelector('.card')?.id === 'card-201' && !document.getElementById('card-1'));
    assert.equal(await page.locator('.card').count(), 200);
    assert.deepEqual(await page.$$eval('.card.card-enter', (list) => list.map((card) => card.id)), ['card-201']);

    // Search results appear at once (the new copy's card is kept as it is).
    await page.keyboard.press('e');
    await page.waitForFunction(() => window.__host.calls('search_items').length > 0 && document.querySelector('.card mark'));
    assert.ok((await page.locator('.card').count()) > 1);
    assert.equal(await page.locator('.card.card-enter:not(#card-201)').count(), 0);
    // Every entry matches: kept cards far down are marked too (in later
    // steps), and the selection reaches the last one marked.
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 200 &&
      document.querySelectorAll('.card:not(:has(mark))').length === 0);
    for (let i = 0; i < 80; i += 1) await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('.card.selected mark').count(), 1);
    await close();
  });

  test('a search answer shows every card in view up to date in the first frame after it, whatever the window size', async () => {
    // 720 × 560 shows 3 columns of a few rows; 1400 × 1000 shows 6 columns
    // of about ten rows, more cards than a fixed first step would make.
    for (const [width, height] of [[720, 560], [1400, 1000]]) {
      const { page, close } = await openPage(env, { items: texts(200), width, height });
      await page.waitForFunction(() => document.querySelectorAll('.card').length === 200);
      await page.evaluate(() => window.__host.hold('search_items'));
      await page.keyboard.press('e');
      await page.waitForFunction(() => window.__host.pending.search_items?.length === 1);
      const firstFrame = await page.evaluate(async () => {
        // The core's answer, given to the page at once.
        const held = window.__host.pending.search_items.shift();
        const answer = await window.__host.core('search_items', held.args);
        return new Promise((resolve) => {
        requestAnimationFrame(() => {
          const grid = document.querySelector('.grid').getBoundingClientRect();
          const inView = [...document.querySelectorAll('.card')].filter((card) => {
            const box = card.getBoundingClientRect();
            return box.bottom > grid.top && box.top < grid.bottom;
          });
          resolve({ inView: inView.length, unmarked: inView.filter((card) => !card.querySelector('mark')).length });
        });
        held.resolve(answer);
        });
      });
      assert.ok(firstFrame.inView >= (width > 1000 ? 48 : 9), `${width} × ${height}: ${firstFrame.inView} cards in view`);
      assert.equal(firstFrame.unmarked, 0, `${width} × ${height}: cards in view not yet brought up to date`);
      await close();
    }
  });

  test('the selected card is scrolled into view, down to the last row and back to the first', async () => {
    const { page, close } = await openPage(env, { items: texts(60) });
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 60);
    const selectedInView = () => page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => {
        const grid = document.querySelector('.grid').getBoundingClientRect();
        const box = document.querySelector('.card.selected').getBoundingClientRect();
        resolve(box.top >= grid.top - 1 && box.bottom <= grid.bottom + 1);
      });
    }));
    for (const [key, presses] of [['ArrowDown', 25], ['ArrowUp', 25]]) {
      for (let i = 0; i < presses; i += 1) await page.keyboard.press(key);
      assert.equal(await selectedInView(), true, `after ${presses} × ${key}`);
    }
    assert.equal(await read.selectedIndex(page), 0);
    assert.equal(await page.$eval('.grid', (grid) => grid.scrollTop), 0);
    await close();
  });

  test('when the window gains focus the list reloads, the first card is selected and the menu closes', async () => {
    const { page, close } = await openPage(env, { items: texts(5) });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.locator('#card-3').click({ button: 'right' });
    const loads = (await read.calls(page, 'get_clipboard_items')).length;
    await page.evaluate(() => window.__vemraEvent('vemra://window-focus', true));
    await page.waitForFunction((n) => window.__host.calls('get_clipboard_items').length === n + 1, loads);
    assert.equal(await read.selectedIndex(page), 0);
    assert.equal(await page.locator('.context-menu:not(.closing)').count(), 0);
    // Losing the focus does nothing.
    await page.keyboard.press('ArrowRight');
    await page.evaluate(() => window.__vemraEvent('vemra://window-focus', false));
    assert.equal(await read.selectedIndex(page), 1);
    assert.deepEqual(await read.calls(page, 'get_clipboard_items'), Array(loads + 1).fill({ chars: 2000 }));
    await close();
  });

  test('dragging a card carries its text, a link also as an address, an image its thumbnail', async () => {
    const long = `${'a long text '.repeat(300)}end`;
    const { page, close } = await openPage(env, {
      items: [entry(4, long), imageEntry(3, '1280x800'), entry(2, '  https://example.com/a  '), entry(1, 'plain text')],
      width: 960,
    });
    await page.waitForFunction(() => document.querySelector('#card-3 img.card-preview')?.complete);
    // A drop target beside the grid that keeps what arrives.
    await page.evaluate(() => {
      const zone = document.createElement('div');
      zone.id = 'drop-zone';
      Object.assign(zone.style, { position: 'fixed', left: '0', bottom: '0', width: '100%', height: '60px', zIndex: 50 });
      zone.addEventListener('dragover', (event) => event.preventDefault());
      zone.addEventListener('drop', (event) => {
        event.preventDefault();
        window.__dropped = {
          plain: event.dataTransfer.getData('text/plain'),
          uri: event.dataTransfer.getData('text/uri-list'),
          effect: event.dataTransfer.effectAllowed,
        };
      });
      document.body.append(zone);
    });
    const drag = async (id) => {
      await page.evaluate(() => delete window.__dropped);
      await page.locator(`#card-${id}`).dragTo(page.locator('#drop-zone'));
      return page.evaluate(() => window.__dropped ?? null);
    };
    assert.deepEqual(await drag(2), { plain: '  https://example.com/a  ', uri: 'https://example.com/a', effect: 'copy' });
    assert.deepEqual(await drag(1), { plain: 'plain text', uri: '', effect: 'copy' });
    const image = await drag(3);
    assert.equal(image.plain, '1280x800');
    assert.match(image.uri, /^data:image\/png;base64,/);
    // A cut text goes out whole: it was fetched when the card was pressed.
    const dropped = await drag(4);
    assert.equal(dropped?.plain, long);
    assert.deepEqual(await read.calls(page, 'get_item_text'), [{ id: 4 }]);
    await close();
  });
});
