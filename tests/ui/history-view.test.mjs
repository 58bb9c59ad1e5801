// The history list's bookkeeping: which cards a reload keeps, how cards
// move, the state object, and the history view's actions against a fake
// host channel.
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { reconcile, movesFor } from '../../ui/src/list-reconcile.js';
import { createStore } from '../../ui/src/store.js';

// The fake host channel, as WebKit provides it to the page.
const sent = [];
let answer = () => null;
globalThis.window = globalThis;
globalThis.webkit = {
  messageHandlers: {
    vemra: {
      postMessage(message) {
        sent.push(structuredClone(message));
        // As JSON text, as WebKit delivers the host's answer.
        return Promise.resolve()
          .then(() => answer(message))
          .then((value) => (value === undefined ? undefined : JSON.stringify(value)));
      },
    },
  },
};
const { createHistoryView, cardSignature } = await import('../../ui/src/history-view.js');
const { createUndoController } = await import('../../ui/src/undo-controller.js');
const { createSearchController } = await import('../../ui/src/search-controller.js');

const item = (id, hash = `h${id}`) => ({ id, hash, contentType: 'text', contentText: `text ${id}` });
const shownOf = (items) => new Map(items.map((entry) => [entry.id, entry.hash]));

// Applies the moves to an array of ids, as the grid does to its cards.
function applyMoves(order, moves) {
  const result = [...order];
  for (const { id, before } of moves) {
    const from = result.indexOf(id);
    if (from >= 0) result.splice(from, 1);
    result.splice(before === null ? result.length : result.indexOf(before), 0, id);
  }
  return result;
}

describe('list reconciliation', () => {
  test('same id and hash keep their card, a changed hash or a new id gets a new one', () => {
    const shown = shownOf([item(3), item(2), item(1)]);
    const { order, removed } = reconcile(shown, [item(4), item(3), item(2, 'changed'), item(1)]);
    assert.deepEqual(order.map(({ id, keep }) => [id, keep]), [[4, false], [3, true], [2, false], [1, true]]);
    assert.deepEqual(removed, [2]);
  });

  test('an entry copied again moves to the top and keeps its card; the others do not move', () => {
    const before = [item(5), item(4), item(3), item(2), item(1)];
    const after = [item(2), item(5), item(4), item(3), item(1)];
    const { order, removed } = reconcile(shownOf(before), after);
    assert.ok(order.every(({ keep }) => keep));
    assert.deepEqual(removed, []);
    const moves = movesFor([5, 4, 3, 2, 1], [2, 5, 4, 3, 1]);
    assert.deepEqual(moves, [{ id: 2, before: 5 }]);
  });

  test('entries gone from the list lose their cards; an id listed twice counts once', () => {
    const { order, removed } = reconcile(shownOf([item(3), item(2), item(1)]), [item(3), item(1), item(1)]);
    assert.deepEqual(order.map(({ id }) => id), [3, 1]);
    assert.deepEqual(removed, [2]);
    assert.deepEqual(reconcile(new Map(), []), { order: [], removed: [] });
  });

  test('the moves turn any order into the wanted one', () => {
    const cases = [
      [[1, 2, 3], [1, 2, 3]],
      [[1, 2, 3], [3, 2, 1]],
      [[1, 2, 3, 4, 5], [5, 1, 2, 3, 4]],
      [[1, 2, 3, 4, 5], [2, 3, 4, 5, 1]],
      [[], [7, 8]],
      [[1, 2], [9, 1, 8, 2, 7]],
      [[4, 1, 3, 2], [1, 2, 3, 4]],
    ];
    for (const [current, wanted] of cases) {
      const moves = movesFor(current, wanted);
      assert.deepEqual(applyMoves(current, moves), wanted, `${current} -> ${wanted}`);
    }
    assert.deepEqual(movesFor([1, 2, 3], [1, 2, 3]), []);
  });

  test('a local edit counts as a change of the card', () => {
    const edited = { ...item(1), localEdit: 1 };
    assert.notEqual(cardSignature(edited), cardSignature(item(1)));
    const { order } = reconcile(shownOf([item(1)]), [edited], cardSignature);
    assert.equal(order[0].keep, false);
  });
});

describe('state object', () => {
  test('tells subscribers only of real changes, with the changed keys', () => {
    const store = createStore({ a: 1, b: 'x' });
    const heard = [];
    const stop = store.subscribe((state, previous, changed) => heard.push([state.a, previous.a, [...changed]]));
    store.set({ a: 1 });
    store.set({ a: 2, b: 'x' });
    store.set({ b: 'y' });
    stop();
    store.set({ a: 3 });
    assert.deepEqual(heard, [[2, 1, ['a']], [2, 2, ['b']]]);
    assert.equal(store.get().a, 3);
    assert.ok(Object.isFrozen(store.get()));
  });
});

describe('history view actions', () => {
  let view;
  let items;
  beforeEach(async () => {
    sent.length = 0;
    items = [item(5), item(4), item(3), item(2), item(1)];
    answer = (message) => {
      if (message.cmd === 'get_clipboard_items') return items;
      if (message.cmd === 'delete_item') return true;
      return null;
    };
    view = createHistoryView();
    await view.loadList();
  });

  test('the list is asked for with shortened texts and no limit', () => {
    assert.deepEqual(sent, [{ cmd: 'get_clipboard_items', args: { chars: 2000 } }]);
    assert.equal(view.store.get().entries.length, 5);
  });

  test('an answer older than one already shown is dropped', async () => {
    let release;
    answer = (message) => {
      if (message.args.chars && !release) return new Promise((resolve) => (release = () => resolve([item(9)])));
      return [item(8), item(9)];
    };
    const slow = view.loadList();
    await view.loadList();
    release();
    await slow;
    assert.deepEqual(view.store.get().entries.map((entry) => entry.id), [8, 9]);
  });

  test('a reload keeps the selected index, within the list', async () => {
    view.select(2);
    items = [item(6), ...items];
    await view.loadList();
    assert.equal(view.store.get().selected, 2);
    assert.equal(view.entryAt(2).id, 4);
    view.select(5);
    items = items.slice(0, 2);
    await view.loadList();
    assert.equal(view.store.get().selected, 1);
  });

  test('deleting follows the selection rules and sends one delete per entry', async () => {
    view.select(2);
    await view.deleteAt(0);
    assert.deepEqual(view.store.get().entries.map((entry) => entry.id), [4, 3, 2, 1]);
    assert.equal(view.entryAt(view.store.get().selected).id, 3);
    view.select(3);
    await view.deleteAt(3);
    assert.equal(view.store.get().selected, 2);
    await view.deleteAt(9);
    assert.deepEqual(
      sent.filter((message) => message.cmd === 'delete_item').map((message) => message.args.id),
      [5, 1],
    );
  });

  test('a failed delete leaves the list as it was', async (t) => {
    t.mock.method(console, 'error', () => {});
    answer = (message) => (message.cmd === 'delete_item' ? Promise.reject(new Error('database is locked')) : null);
    await view.deleteAt(1);
    assert.equal(view.store.get().entries.length, 5);
  });

  test('paste: the entry, then the window hides, then the previous application returns', async (t) => {
    view.select(1);
    sent.length = 0;
    await view.pasteSelected();
    assert.deepEqual(sent, [
      { cmd: 'paste_item', args: { id: 4 } },
      { op: 'window.hide', args: {} },
      { cmd: 'restore_previous_app', args: {} },
    ]);
    sent.length = 0;
    t.mock.method(console, 'error', () => {});
    answer = () => Promise.reject(new Error('Item not found'));
    await view.pasteSelected();
    assert.deepEqual(sent, [{ cmd: 'paste_item', args: { id: 4 } }]);
  });

  test('Edit selects the entry, opens the panel and sets the open-in-edit flag; Space clears it', () => {
    view.editEntry(3);
    assert.deepEqual(
      (({ selected, previewOpen, openInEdit }) => ({ selected, previewOpen, openInEdit }))(view.store.get()),
      { selected: 3, previewOpen: true, openInEdit: true },
    );
    view.togglePreview();
    assert.equal(view.store.get().previewOpen, false);
    assert.equal(view.store.get().openInEdit, false);
  });

  test('a saved text replaces the entry at once, cut like the list', () => {
    const long = `https://example.com/${'x'.repeat(2500)}`;
    const replaced = view.replaceEntryText(3, long);
    assert.equal(replaced.contentText.length, 2000);
    assert.equal(replaced.textLength, long.length);
    assert.equal(replaced.truncated, true);
    assert.equal(replaced.isLink, true);
    assert.equal(view.store.get().entries[2], replaced);
    assert.equal(view.replaceEntryText(99, 'x'), null);
  });
});

describe('history view: search, pins, undo', () => {
  let view;
  let search;
  let undo;
  let items;
  let pins;
  let held;
  const ids = () => view.store.get().entries.map((entry) => entry.id);
  const selectedId = () => view.entryAt(view.store.get().selected)?.id;

  beforeEach(async () => {
    sent.length = 0;
    items = [item(5), item(4), item(3), item(2), item(1)];
    pins = [];
    held = [];
    const listed = () => [...pins.map((id) => items.find((entry) => entry.id === id)), ...items.filter((entry) => !pins.includes(entry.id))]
      .map((entry) => ({ ...entry, pinned: pins.includes(entry.id) }));
    answer = (message) => {
      const { cmd, args } = message;
      if (cmd === 'get_clipboard_items') return listed();
      if (cmd === 'search_items') {
        const found = listed().filter((entry) => entry.contentText.includes(args.query));
        return { query: args.query, total: found.length, items: found };
      }
      if (cmd === 'delete_item') {
        held.push(items.find((entry) => entry.id === args.id));
        items = items.filter((entry) => entry.id !== args.id);
        return true;
      }
      if (cmd === 'undo_delete') {
        const back = held.find((entry) => entry.id === args.id);
        if (!back) return null;
        items = [...items, back].sort((a, b) => b.id - a.id);
        return back.id;
      }
      if (cmd === 'pin_item') pins.push(args.id);
      if (cmd === 'unpin_item') pins = pins.filter((id) => id !== args.id);
      return cmd.endsWith('pin_item') ? true : null;
    };
    view = createHistoryView({ onDeleted: (id) => undo.offer(id) });
    search = createSearchController({ view });
    undo = createUndoController({ selectWhenListed: (id) => view.selectWhenListed(id) });
    await view.loadList();
  });
  afterEach(() => undo.dispose());

  test('a search lists its results from the first, counts its matches, and the whole list returns with the found entry selected', async () => {
    const told = [];
    search.onChange((open) => told.push(open));
    view.select(1);
    search.search('t 2');
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(sent.at(-1), { cmd: 'search_items', args: { query: 't 2', limit: 200, chars: 2000 } });
    assert.deepEqual(ids(), [2]);
    assert.deepEqual(view.store.get().results, { query: 't 2', total: 1 });
    assert.equal(view.store.get().selected, 0);
    search.close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(ids(), [5, 4, 3, 2, 1]);
    assert.equal(view.store.get().results, null);
    assert.equal(selectedId(), 2);
    // The field's opening and closing, told once each.
    assert.deepEqual(told, [true, false]);
    assert.equal(search.isOpen, false);
  });

  test('only the answer to the current query is shown, never an older one over a newer', async () => {
    const waiting = new Map();
    answer = (message) => new Promise((resolve) => waiting.set(message.args.query ?? '', resolve));
    search.search('t');
    search.search('te');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const found = (query, list) => ({ query, total: list.length, items: list });
    waiting.get('te')(found('te', [item(1)]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    waiting.get('t')(found('t', [item(2), item(1)]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(ids(), [1]);
    // An answer to a query since replaced is dropped even when nothing newer arrived yet.
    search.search('tex');
    search.search('text');
    await new Promise((resolve) => setTimeout(resolve, 0));
    waiting.get('tex')(found('tex', []));
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(ids(), [1]);
  });

  test('pinning and undoing a delete select the entry where it lands', async () => {
    view.select(3);
    await view.togglePin(3);
    assert.deepEqual(ids(), [2, 5, 4, 3, 1]);
    assert.equal(view.entryAt(0).pinned, true);
    assert.equal(selectedId(), 2);
    await view.togglePin(0);
    assert.deepEqual(ids(), [5, 4, 3, 2, 1]);
    assert.equal(selectedId(), 2);

    view.select(0);
    await view.deleteAt(2);
    await view.deleteAt(0);
    assert.equal(undo.count, 2);
    await undo.undo();
    assert.deepEqual(ids(), [5, 4, 2, 1]);
    assert.equal(selectedId(), 5);
    await undo.undo();
    assert.deepEqual(ids(), [5, 4, 3, 2, 1]);
    assert.equal(selectedId(), 3);
    assert.equal(undo.count, 0);
    // Nothing offered: nothing asked.
    const asked = sent.length;
    await undo.undo();
    assert.equal(sent.length, asked);
  });
});
