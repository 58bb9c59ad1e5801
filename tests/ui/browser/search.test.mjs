// Searching the history, pins, paste by number and undoing a delete, in
// Chromium over the real core.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read, holdFor } from './harness.mjs';

const items = () => [
  entry(5, 'apple pie'),
  entry(4, 'banana split', { sourceApp: 'org.gnome.TextEditor' }),
  entry(3, 'Crème brûlée'),
  entry(2, 'apple juice 😀 fresh'),
  entry(1, 'cherry'),
];

const marks = (page, selector) => page.$$eval(`${selector} mark`, (list) => list.map((mark) => mark.textContent));
const searchCalls = async (page) => (await read.calls(page, 'search_items')).map((args) => args.query);
const ids = (page) => page.$$eval('.card', (cards) => cards.map((card) => Number(card.dataset.id)));
const focused = (page) => page.evaluate(() => document.activeElement?.className ?? null);
// Waits for the marks of the query typed last: the cards can be the wanted
// ones already while the answer to a shorter query is shown.
const waitMarks = (page, selector, wanted) => page.waitForFunction(
  ([within, list]) => JSON.stringify([...document.querySelectorAll(`${within} mark`)].map((mark) => mark.textContent)) === JSON.stringify(list),
  [selector, wanted],
);
const waitIds = (page, wanted) => page.waitForFunction(
  (list) => JSON.stringify([...document.querySelectorAll('.card')].map((card) => Number(card.dataset.id))) === JSON.stringify(list),
  wanted,
);

describe('search', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('typing opens the search with the character; results follow each keystroke, marked; Escape clears, then hides', async () => {
    const { page, errors, close } = await openPage(env, { items: items() });
    assert.equal(await page.locator('.search-bar').isVisible(), false);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('a');
    assert.equal(await page.locator('.search-bar').isVisible(), true);
    assert.equal(await page.locator('.search-input').inputValue(), 'a');
    assert.equal(await focused(page), 'search-input');
    await waitIds(page, [5, 4, 2]);
    assert.equal(await read.counter(page), '1/3 matches');
    assert.equal(await page.locator('.footer-position').textContent(), 'Match 1 of 3');
    assert.deepEqual((await read.calls(page, 'search_items'))[0], { query: 'a', limit: 200, chars: 2000 });

    await page.keyboard.type('pp');
    await waitIds(page, [5, 2]);
    assert.deepEqual(await searchCalls(page), ['a', 'ap', 'app']);
    await waitMarks(page, '#card-5', ['app']);
    assert.deepEqual(await read.cardTexts(page), ['apple pie', 'apple juice 😀 fresh']);
    // The arrows move through the results, Enter pastes the selected one.
    await page.keyboard.press('ArrowRight');
    assert.equal(await read.counter(page), '2/2 matches');
    assert.equal(await page.locator('.search-input').inputValue(), 'app');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__host.calls('restore_previous_app').length === 1);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 2 }]);

    // Escape: back to the whole list with the found entry still selected.
    await page.keyboard.press('Escape');
    await waitIds(page, [5, 4, 3, 2, 1]);
    assert.equal(await page.locator('.search-bar').isVisible(), false);
    assert.equal(await read.selectedIndex(page), 3);
    assert.equal(await read.counter(page), '4/5 items');
    assert.equal(await focused(page), 'grid');
    assert.equal(await page.locator('#card-5 mark').count(), 0);
    const hides = (await read.calls(page, 'window.hide')).length;
    await page.keyboard.press('Escape');
    assert.equal((await read.calls(page, 'window.hide')).length, hides + 1);
    assert.deepEqual(errors, []);
    await close();
  });

  test('case and accents are ignored; the source name matches and is marked; several words all must match', async () => {
    const { page, close } = await openPage(env, { items: items() });
    await page.keyboard.type('CREME');
    await waitIds(page, [3]);
    await waitMarks(page, '#card-3 .card-preview', ['Crème']);
    await page.keyboard.press('Control+a');
    await page.keyboard.type('texted');
    await waitIds(page, [4]);
    await waitMarks(page, '#card-4 .card-meta', ['TextEd']);
    assert.equal(await page.locator('#card-4 .card-meta').textContent(), 'TextEditor · just now');
    // Space types into the query: two words, both must be there.
    await page.keyboard.press('Control+a');
    await page.keyboard.type('fresh apple');
    await waitIds(page, [2]);
    await waitMarks(page, '#card-2', ['apple', 'fresh']);
    // A pasted text longer than a query can be is cut to the longest one.
    // An emptied field shows the whole list and stays open.
    await page.locator('.search-input').fill('');
    await waitIds(page, [5, 4, 3, 2, 1]);
    assert.equal(await read.counter(page), '1/5 items');
    assert.equal(await page.locator('.search-bar').isVisible(), true);
    await page.evaluate(() => {
      const input = document.querySelector('.search-input');
      input.focus();
      document.execCommand('insertText', false, 'apple '.repeat(400));
    });
    assert.equal((await page.locator('.search-input').inputValue()).length, 1000);
    await page.locator('.search-input').fill('fresh apple');
    // No match: the grid says so and the counter reads 0 matches.
    await page.keyboard.type('zzz');
    await page.waitForSelector('.empty-state:not([hidden])');
    assert.equal(await page.locator('.empty-state').textContent(), 'No matches');
    assert.equal(await read.counter(page), '0 matches');
    for (const key of ['Enter', 'ArrowDown']) await page.keyboard.press(key);
    assert.deepEqual(await read.calls(page, 'paste_item'), []);
    await close();
  });

  test('keys while searching: Shift+Delete deletes the selected result, Backspace edits the query, the menu and the panel show results', async () => {
    const { page, close } = await openPage(env, { items: items() });
    await page.keyboard.type('apple');
    await waitIds(page, [5, 2]);
    assert.equal(await page.locator('.footer-hints').textContent(), '↑↓←→ Nav \u00a0 ⏎ Paste \u00a0 ⇧Del Delete \u00a0 Esc Clear');
    const hint = await page.$eval('.search-input', (input) => document.getElementById(input.getAttribute('aria-describedby')).textContent);
    assert.match(hint, /Shift\+Delete deletes the selected entry/);
    // A combo box whose list is the grid: the selected result is its active
    // descendant, which a screen reader follows.
    assert.equal(await page.getByRole('combobox', { name: 'Search the history' }).count(), 1);

    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('.search-input').getAttribute('aria-activedescendant') === 'card-2');
    await page.keyboard.press('Shift+Delete');
    await waitIds(page, [5]);
    assert.deepEqual(await read.calls(page, 'delete_item'), [{ id: 2 }]);
    assert.equal(await page.locator('.search-input').inputValue(), 'apple');
    assert.equal(await read.counter(page), '1/1 matches');

    // Backspace and Delete edit the query, never an entry.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Home');
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('.search-input').inputValue(), 'ppl');
    assert.deepEqual(await read.calls(page, 'delete_item'), [{ id: 2 }]);

    // Tab gives the grid the keyboard, where Space opens the preview of
    // the selected result.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'grid');
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-panel .preview-text');
    assert.equal(await page.locator('.preview-text').textContent(), 'apple pie');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.querySelector('.preview-panel:not(.leaving)'));

    // The preview panel and the context menu work on the results.
    await page.locator('.search-input').fill('banana');
    await waitIds(page, [4]);
    await page.locator('#card-4').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Preview' }).click();
    await page.waitForSelector('.preview-panel .preview-text');
    assert.equal(await page.locator('.preview-text').textContent(), 'banana split');
    // Back in the grid, a typed character goes on with the query.
    assert.equal(await focused(page), 'grid');
    await page.keyboard.press('!');
    assert.equal(await page.locator('.search-input').inputValue(), 'banana!');
    assert.equal(await focused(page), 'search-input');
    await close();
  });

  test('a newer query wins: older answers are dropped, the cards stay until the current answer arrives', async () => {
    const { page, close } = await openPage(env, { items: items() });
    await page.evaluate(() => window.__host.hold('search_items'));
    await page.keyboard.type('ch');
    await page.waitForFunction(() => window.__host.pending.search_items.length === 2);
    // The answer to "ch" comes first; the one to "c" after it is dropped.
    await page.evaluate(() => {
      const [c, ch] = window.__host.pending.search_items;
      ch.release();
      setTimeout(() => c.release(), 20);
    });
    await waitIds(page, [1]);
    await holdFor(page, 100, 'to see that the stale answer does not show');
    assert.deepEqual(await ids(page), [1]);
    assert.equal(await read.counter(page), '1/1 matches');

    // An answer to a query the user has since changed never shows, so the
    // last cards stay put meanwhile.
    await page.keyboard.type('e');
    await page.keyboard.type('r');
    await page.waitForFunction(() => window.__host.pending.search_items.length === 4);
    await page.evaluate(() => window.__host.pending.search_items[2].resolve({ query: 'che', total: 0, items: [] }));
    await holdFor(page, 100, 'to see that the stale answer does not show');
    assert.deepEqual(await ids(page), [1]);
    await page.evaluate(() => window.__host.pending.search_items[3].release());
    await page.waitForFunction(() => document.querySelector('.footer-counter').textContent === '1/1 matches');

    // Escape while a search is still on its way: the late answer does not
    // cover the whole list.
    await page.keyboard.type('x');
    await page.waitForFunction(() => window.__host.pending.search_items.length === 5);
    await page.keyboard.press('Escape');
    await waitIds(page, [5, 4, 3, 2, 1]);
    await page.evaluate(() => window.__host.pending.search_items[4].resolve({ query: 'cherx', total: 0, items: [] }));
    await holdFor(page, 100, 'to see that the late answer does not show');
    assert.deepEqual(await ids(page), [5, 4, 3, 2, 1]);
    await close();
  });

  test('a change of the history while searching runs the query again; a new showing of the window starts without it', async () => {
    const { page, core, close } = await openPage(env, { items: items() });
    await page.keyboard.type('apple');
    await waitIds(page, [5, 2]);
    assert.equal(await core.copy(entry(undefined, 'apple tart')), 6);
    await waitIds(page, [6, 5, 2]);
    assert.deepEqual(await searchCalls(page), ['a', 'ap', 'app', 'appl', 'apple', 'apple']);
    await page.evaluate(() => window.__vemraEvent('vemra://window-focus', true));
    await waitIds(page, [6, 5, 4, 3, 2, 1]);
    assert.equal(await page.locator('.search-bar').isVisible(), false);
    assert.equal(await focused(page), 'grid');
    await close();
  });

  test('an input method composes without queries; the composed text is searched when it ends', async () => {
    const { page, close } = await openPage(env, {
      items: [entry(3, 'n日本語 text'), entry(2, 'nothing'), entry(1, 'other')],
    });
    await page.keyboard.press('n');
    await waitIds(page, [3, 2]);
    const cdp = await page.context().newCDPSession(page);
    for (const text of ['に', 'にほ', 'にほん']) {
      await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    }
    assert.equal(await page.locator('.search-input').inputValue(), 'nにほん');
    assert.deepEqual(await searchCalls(page), ['n']);
    await cdp.send('Input.insertText', { text: '日本' });
    await waitIds(page, [3]);
    assert.deepEqual(await searchCalls(page), ['n', 'n日本']);
    assert.deepEqual(await marks(page, '#card-3'), ['n日本']);
    await close();
  });
});

describe('pins, paste by number, undo', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('pinned entries come first, in pin order, marked; Pin/Unpin in the menu and Ctrl+P; the selection follows', async () => {
    const { page, close } = await openPage(env, { items: items(), pins: [3, 1] });
    assert.deepEqual(await ids(page), [3, 1, 5, 4, 2]);
    const pins = await page.$$eval('.card', (cards) => cards.map((card) => {
      const mark = card.querySelector('.card-pin');
      return mark ? `${mark.getAttribute('role')}:${mark.getAttribute('aria-label')}` : null;
    }));
    assert.deepEqual(pins, ['img:Pinned', 'img:Pinned', null, null, null]);
    assert.match(await page.locator('#card-3').getAttribute('aria-label'), /^Pinned, Text, Crème brûlée/);

    const menuLabels = () => page.$$eval('.context-menu:not(.closing) .context-menu-label', (list) => list.map((n) => n.textContent));
    await page.locator('#card-3').click({ button: 'right' });
    assert.deepEqual(await menuLabels(), ['Paste', 'Preview', 'Edit', 'Unpin', 'Delete']);
    await page.keyboard.press('Escape');
    await page.locator('#card-4').click({ button: 'right' });
    assert.deepEqual(await menuLabels(), ['Paste', 'Preview', 'Edit', 'Pin', 'Delete']);
    const pinItem = page.getByRole('menuitem', { name: 'Pin' });
    assert.equal(await pinItem.getAttribute('aria-keyshortcuts'), 'Control+P');
    assert.equal(await pinItem.locator('.context-menu-shortcut').textContent(), 'Ctrl+P');
    await pinItem.click();
    await waitIds(page, [3, 1, 4, 5, 2]);
    assert.deepEqual(await read.calls(page, 'pin_item'), [{ id: 4 }]);
    assert.equal(await read.selectedIndex(page), 2);
    assert.equal(await page.locator('#card-4 .card-pin').count(), 1);

    // Ctrl+P on the selected entry unpins it; it goes back to its place.
    await page.keyboard.press('Control+p');
    await waitIds(page, [3, 1, 5, 4, 2]);
    assert.deepEqual(await read.calls(page, 'unpin_item'), [{ id: 4 }]);
    assert.equal(await read.selectedIndex(page), 3);
    assert.equal(await page.locator('#card-4 .card-pin').count(), 0);

    // Pinned results come first in a search too.
    await page.keyboard.type('ju');
    await waitIds(page, [2]);
    await page.keyboard.press('Control+a');
    await page.keyboard.type('r');
    await waitIds(page, [3, 1, 4, 2]);
    assert.equal(await page.locator('#card-3 .card-pin').count(), 1);
    await close();
  });

  test('Ctrl+1 … Ctrl+9 paste the shown entries by place; their numbers show while Ctrl is held', async () => {
    const many = Array.from({ length: 12 }, (_, i) => entry(12 - i, `entry ${12 - i}${i % 2 ? ' odd' : ''}`));
    const { page, close } = await openPage(env, { items: many });
    const numbers = () => page.$$eval('.card-number', (list) => list.filter((n) => n.offsetParent !== null).map((n) => n.textContent));
    assert.deepEqual(await numbers(), []);
    await page.keyboard.down('Control');
    assert.deepEqual(await numbers(), ['1', '2', '3', '4', '5', '6', '7', '8', '9']);
    assert.equal(await page.locator('#card-10').getAttribute('aria-keyshortcuts'), 'Control+3');
    assert.equal(await page.locator('#card-3 .card-number').getAttribute('aria-hidden'), 'true');
    await page.keyboard.press('3');
    await page.waitForFunction(() => window.__host.calls('restore_previous_app').length === 1);
    assert.deepEqual(await read.calls(page, 'paste_item'), [{ id: 10 }]);
    const log = await read.log(page);
    assert.deepEqual(log.slice(log.indexOf('paste_item')), ['paste_item', 'window.hide', 'restore_previous_app']);
    await page.keyboard.up('Control');
    assert.deepEqual(await numbers(), []);

    // In the results the numbers count the results.
    await page.keyboard.type('odd');
    await waitIds(page, [11, 9, 7, 5, 3, 1]);
    await page.keyboard.down('Control');
    assert.deepEqual(await numbers(), ['1', '2', '3', '4', '5', '6']);
    await page.keyboard.press('2');
    await page.waitForFunction(() => window.__host.calls('paste_item').length === 2);
    assert.deepEqual((await read.calls(page, 'paste_item'))[1], { id: 9 });
    // Past the shown entries nothing is pasted; losing the window hides the numbers.
    await page.keyboard.press('8');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await numbers(), []);
    await page.keyboard.up('Control');
    assert.equal((await read.calls(page, 'paste_item')).length, 2);
    await close();
  });

  test('after a delete the footer offers "Deleted · Undo"; Ctrl+Z and the button bring the entry back selected', async () => {
    const { page, close } = await openPage(env, { items: items(), pins: [4] });
    const undo = page.locator('.footer-undo');
    assert.equal(await undo.textContent(), '');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Delete');
    await waitIds(page, [4, 5, 2, 1]);
    assert.equal(await undo.textContent(), 'Deleted · Undo');
    assert.equal(await undo.getAttribute('role'), 'status');
    assert.equal(await page.locator('.footer-hints').isVisible(), false);
    await page.keyboard.press('Control+z');
    await waitIds(page, [4, 5, 3, 2, 1]);
    assert.deepEqual(await read.calls(page, 'undo_delete'), [{ id: 3 }]);
    assert.equal(await read.selectedIndex(page), 2);
    assert.equal(await undo.textContent(), '');
    assert.equal(await page.locator('.footer-hints').isVisible(), true);

    // A pinned entry comes back pinned, in its place; the button undoes too.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Backspace');
    await waitIds(page, [5, 3, 2, 1]);
    await page.getByRole('button', { name: 'Undo' }).click();
    await waitIds(page, [4, 5, 3, 2, 1]);
    assert.equal(await page.locator('#card-4 .card-pin').count(), 1);
    assert.equal(await read.selectedIndex(page), 0);

    // Two deletes: Ctrl+Z brings back the last one first, then the other.
    await page.keyboard.press('Delete');
    await waitIds(page, [5, 3, 2, 1]);
    await page.keyboard.press('Delete');
    await waitIds(page, [3, 2, 1]);
    await page.keyboard.press('Control+z');
    await waitIds(page, [5, 3, 2, 1]);
    await page.keyboard.press('Control+z');
    await waitIds(page, [4, 5, 3, 2, 1]);
    assert.deepEqual((await read.calls(page, 'undo_delete')).slice(-2), [{ id: 5 }, { id: 4 }]);

    // In the search field Ctrl+Z brings back a delete while one is offered;
    // with none offered it is the field's own undo.
    await page.keyboard.press('Delete');
    await waitIds(page, [5, 3, 2, 1]);
    await page.keyboard.type('ab');
    const field = page.getByRole('combobox', { name: 'Search the history' });
    assert.equal(await field.inputValue(), 'ab');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => window.__host.calls('undo_delete').length === 5);
    assert.deepEqual((await read.calls(page, 'undo_delete')).at(-1), { id: 4 });
    await page.waitForFunction(() => document.querySelector('.footer-undo').textContent === '');
    assert.equal(await field.inputValue(), 'ab');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('.search-input').value !== 'ab');
    assert.equal((await read.calls(page, 'undo_delete')).length, 5);
    await close();
  });

  test('the offer to undo goes after 8 seconds, and Ctrl+Z with it', async () => {
    const { page, close } = await openPage(env, { items: items(), clock: true });
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelector('.footer-undo').textContent === 'Deleted · Undo');
    await page.clock.runFor(7900);
    assert.equal(await page.locator('.footer-undo').textContent(), 'Deleted · Undo');
    await page.clock.runFor(200);
    assert.equal(await page.locator('.footer-undo').textContent(), '');
    await page.keyboard.press('Control+z');
    await page.clock.runFor(100);
    assert.deepEqual(await read.calls(page, 'undo_delete'), []);
    assert.equal(await page.locator('.card').count(), 4);
    await close();
  });
});
