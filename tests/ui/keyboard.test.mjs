// The history window's keyboard decisions and the selection rules, from the
// page's own modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { decideKey } from '../../ui/src/keyboard.js';
import { moveSelection, selectionAfterDelete, clampSelection } from '../../ui/src/selection-rules.js';

const press = (key, extra = {}) => ({ key, ctrlKey: false, metaKey: false, editable: false, ...extra });
const state = (extra = {}) => ({ settingsOpen: false, menuOpen: false, count: 7, selected: 0, columns: 3, ...extra });
const types = (decision) => decision.actions.map((action) => action.type);

describe('keyboard handler', () => {
  test('keys aimed at a text control are left alone, even Escape and Ctrl+","', () => {
    for (const key of ['Escape', 'ArrowDown', 'Enter', ' ', 'Backspace', ',']) {
      const decision = decideKey(press(key, { editable: true, ctrlKey: key === ',' }), state({ menuOpen: true }));
      assert.deepEqual(decision, { actions: [], preventDefault: false }, key);
    }
  });

  test('Ctrl+"," or Meta+"," opens the settings, also when they are open', () => {
    for (const modifier of [{ ctrlKey: true }, { metaKey: true }]) {
      for (const settingsOpen of [false, true]) {
        const decision = decideKey(press(',', modifier), state({ settingsOpen, menuOpen: true }));
        assert.deepEqual(decision, { actions: [{ type: 'open-settings' }], preventDefault: true });
      }
    }
    // A plain "," is typed into the search.
    assert.deepEqual(decideKey(press(','), state()), { actions: [{ type: 'type-search', text: ',' }], preventDefault: true });
  });

  test('with the settings open only Escape acts, and it closes them', () => {
    assert.deepEqual(decideKey(press('Escape'), state({ settingsOpen: true })), { actions: [{ type: 'close-settings' }], preventDefault: true });
    for (const key of ['ArrowDown', 'Enter', ' ', 'Backspace', 'a']) {
      assert.deepEqual(decideKey(press(key), state({ settingsOpen: true })), { actions: [], preventDefault: false }, key);
    }
  });

  test('Escape closes an open context menu first, and hides the window only when none is open', () => {
    assert.deepEqual(decideKey(press('Escape'), state({ menuOpen: true })), { actions: [{ type: 'close-menu' }], preventDefault: true });
    assert.deepEqual(decideKey(press('Escape'), state()), { actions: [{ type: 'hide' }], preventDefault: true });
    assert.deepEqual(decideKey(press('Escape'), state({ count: 0 })), { actions: [{ type: 'hide' }], preventDefault: true });
  });

  test('any other key closes the menu and then does its own work', () => {
    assert.deepEqual(types(decideKey(press('ArrowRight'), state({ menuOpen: true }))), ['close-menu', 'select']);
    assert.deepEqual(types(decideKey(press('Enter'), state({ menuOpen: true }))), ['close-menu', 'paste']);
    assert.deepEqual(decideKey(press('F5'), state({ menuOpen: true })), { actions: [{ type: 'close-menu' }], preventDefault: false });
    assert.deepEqual(types(decideKey(press('x'), state({ menuOpen: true }))), ['close-menu', 'type-search']);
  });

  test('the keys of the history, each with its action', () => {
    const cases = [
      ['ArrowRight', 4, { type: 'select', index: 5 }],
      ['ArrowLeft', 4, { type: 'select', index: 3 }],
      ['ArrowDown', 4, { type: 'select', index: 6 }],
      ['ArrowUp', 4, { type: 'select', index: 1 }],
      ['Enter', 4, { type: 'paste' }],
      ['Backspace', 4, { type: 'delete', index: 4 }],
      ['Delete', 2, { type: 'delete', index: 2 }],
      [' ', 4, { type: 'toggle-preview' }],
    ];
    for (const [key, selected, action] of cases) {
      assert.deepEqual(decideKey(press(key), state({ selected })), { actions: [action], preventDefault: true }, key);
    }
  });

  test('Ctrl+Enter (the editor\'s save) does nothing on the grid, and neither does Meta+Enter', () => {
    for (const modifier of [{ ctrlKey: true }, { metaKey: true }, { ctrlKey: true, shiftKey: true }]) {
      assert.deepEqual(decideKey(press('Enter', modifier), state({ selected: 2 })), { actions: [], preventDefault: true }, JSON.stringify(modifier));
      assert.deepEqual(types(decideKey(press('Enter', modifier), state({ menuOpen: true }))), ['close-menu']);
    }
  });

  test('an empty history takes no key but Escape', () => {
    for (const key of ['ArrowDown', 'ArrowRight', 'Enter', 'Backspace', ' ']) {
      assert.deepEqual(decideKey(press(key), state({ count: 0 })).actions, [], key);
    }
  });

  test('other keys keep their default action', () => {
    for (const key of ['Tab', 'PageDown', 'F5', 'Dead']) {
      assert.deepEqual(decideKey(press(key), state()), { actions: [], preventDefault: false }, key);
    }
  });

  test('a modifier pressed alone is claimed wherever it is aimed, and does nothing', () => {
    // [where the press is aimed, the window's state]
    const places = [
      [{}, {}],
      [{}, { menuOpen: true }],
      [{}, { count: 0 }],
      [{}, { settingsOpen: true }],
      [{ editable: true }, {}],
      [{ editable: true, inSearch: true }, { searchOpen: true }],
    ];
    for (const key of ['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'Super']) {
      for (const [aim, extra] of places) {
        const decision = decideKey(press(key, { ...aim, ctrlKey: key === 'Control', shiftKey: key === 'Shift' }), state(extra));
        assert.deepEqual(decision, { actions: [], preventDefault: true }, `${key} ${JSON.stringify(aim)} ${JSON.stringify(extra)}`);
      }
    }
  });
});

describe('keyboard handler: search, paste by number, pins, undo', () => {
  const inSearch = (key, extra = {}) => press(key, { editable: true, inSearch: true, ...extra });

  test('a typed character opens the search with it; Space, modified keys and control characters do not', () => {
    for (const key of ['a', 'Z', '7', 'é', '日', '😀', '/', '-']) {
      assert.deepEqual(decideKey(press(key), state()), { actions: [{ type: 'type-search', text: key }], preventDefault: true }, key);
      // Also in an empty history, and back into an open search from the grid.
      assert.deepEqual(types(decideKey(press(key), state({ count: 0, searchOpen: true }))), ['type-search'], key);
    }
    for (const extra of [{ ctrlKey: true }, { altKey: true }, { metaKey: true }]) {
      assert.ok(!types(decideKey(press('a', extra), state())).includes('type-search'), JSON.stringify(extra));
    }
    assert.deepEqual(types(decideKey(press(' '), state())), ['toggle-preview']);
    assert.deepEqual(types(decideKey(press('A', { shiftKey: true }), state())), ['type-search']);
  });

  test('Escape: the menu first, then the search, then the window', () => {
    // [where, state, actions]
    const cases = [
      ['grid', { menuOpen: true, searchOpen: true }, ['close-menu']],
      ['grid', { searchOpen: true }, ['close-search']],
      ['grid', {}, ['hide']],
      ['field', { menuOpen: true, searchOpen: true }, ['close-menu']],
      ['field', { searchOpen: true }, ['close-search']],
      ['field', { searchOpen: true, count: 0 }, ['close-search']],
    ];
    for (const [where, extra, expected] of cases) {
      const key = where === 'field' ? inSearch('Escape') : press('Escape');
      const decision = decideKey(key, state(extra));
      assert.deepEqual(types(decision), expected, `${where} ${JSON.stringify(extra)}`);
      assert.equal(decision.preventDefault, true);
    }
  });

  test('in the search field the arrows and Enter drive the results; editing keys stay the field\'s', () => {
    const open = state({ searchOpen: true, selected: 4 });
    const cases = [
      [inSearch('ArrowRight'), [{ type: 'select', index: 5 }]],
      [inSearch('ArrowLeft'), [{ type: 'select', index: 3 }]],
      [inSearch('ArrowDown'), [{ type: 'select', index: 6 }]],
      [inSearch('ArrowUp'), [{ type: 'select', index: 1 }]],
      [inSearch('Enter'), [{ type: 'paste' }]],
      [inSearch('Delete', { shiftKey: true }), [{ type: 'delete', index: 4 }]],
      [inSearch('3', { ctrlKey: true }), [{ type: 'paste-at', index: 2 }]],
      [inSearch('p', { ctrlKey: true }), [{ type: 'toggle-pin', index: 4 }]],
    ];
    for (const [key, actions] of cases) {
      assert.deepEqual(decideKey(key, open), { actions, preventDefault: true }, JSON.stringify(key));
    }
    const left = [
      inSearch('a'), inSearch(' '), inSearch('Backspace'), inSearch('Delete'), inSearch('Home'), inSearch('End'),
      inSearch('ArrowLeft', { shiftKey: true }), inSearch('ArrowRight', { ctrlKey: true }), inSearch('z', { ctrlKey: true }),
      inSearch('Tab'),
    ];
    for (const key of left) {
      assert.deepEqual(decideKey(key, open), { actions: [], preventDefault: false }, JSON.stringify(key));
    }
    // With the settings open the field is not in front.
    assert.deepEqual(decideKey(inSearch('Enter'), state({ searchOpen: true, settingsOpen: true })), { actions: [], preventDefault: false });
  });

  test('Ctrl+1 … Ctrl+9 paste the shown entries by place; past the end nothing happens', () => {
    for (const digit of [1, 5, 9]) {
      assert.deepEqual(decideKey(press(String(digit), { ctrlKey: true }), state({ count: 9 })), {
        actions: [{ type: 'paste-at', index: digit - 1 }], preventDefault: true,
      });
    }
    // A layout whose digits need Shift: the key's place tells the digit.
    assert.deepEqual(types(decideKey(press('&', { ctrlKey: true, shiftKey: true, code: 'Digit1' }), state())), ['paste-at']);
    assert.deepEqual(decideKey(press('8', { ctrlKey: true }), state({ count: 7 })), { actions: [], preventDefault: true });
    assert.deepEqual(decideKey(press('0', { ctrlKey: true }), state()), { actions: [], preventDefault: false });
    assert.deepEqual(types(decideKey(press('2', { ctrlKey: true }), state({ menuOpen: true }))), ['close-menu', 'paste-at']);
  });

  test('Ctrl+P pins the selected entry; Ctrl+Z undoes a delete only while one is offered', () => {
    assert.deepEqual(decideKey(press('p', { ctrlKey: true }), state({ selected: 3 })), {
      actions: [{ type: 'toggle-pin', index: 3 }], preventDefault: true,
    });
    assert.deepEqual(decideKey(press('z', { ctrlKey: true }), state({ canUndo: true })), { actions: [{ type: 'undo' }], preventDefault: true });
    assert.deepEqual(decideKey(press('z', { ctrlKey: true }), state({ canUndo: true, count: 0 })).actions, [{ type: 'undo' }]);
    assert.deepEqual(decideKey(press('z', { ctrlKey: true }), state()).actions, []);
    // In a text field Ctrl+Z is the field's own undo.
    assert.deepEqual(decideKey(press('z', { ctrlKey: true, editable: true }), state({ canUndo: true })).actions, []);
  });

  test('in the search field Ctrl+Z undoes a delete while one is offered, and is the field\'s own undo otherwise', () => {
    const search = (extra) => ({ ...press('z', { ctrlKey: true, editable: true, inSearch: true }), ...extra });
    assert.deepEqual(decideKey(search(), state({ searchOpen: true, canUndo: true })), { actions: [{ type: 'undo' }], preventDefault: true });
    assert.deepEqual(decideKey(search({ key: 'Z' }), state({ searchOpen: true, canUndo: true, count: 0 })).actions, [{ type: 'undo' }]);
    assert.deepEqual(types(decideKey(search(), state({ searchOpen: true, canUndo: true, menuOpen: true }))), ['close-menu', 'undo']);
    for (const [key, open] of [
      [search(), state({ searchOpen: true })],
      [search({ shiftKey: true }), state({ searchOpen: true, canUndo: true })],
      [search(), state({ searchOpen: true, canUndo: true, settingsOpen: true })],
    ]) {
      assert.deepEqual(decideKey(key, open), { actions: [], preventDefault: false }, JSON.stringify([key, open]));
    }
  });
});

describe('selection rules', () => {
  test('arrows move within the list and stop at its ends', () => {
    // [key, from, count, columns, to]
    const cases = [
      ['ArrowDown', 5, 7, 3, 6],
      ['ArrowUp', 1, 7, 3, 0],
      ['ArrowDown', 1, 7, 3, 4],
      ['ArrowUp', 4, 7, 3, 1],
      ['ArrowRight', 6, 7, 3, 6],
      ['ArrowLeft', 0, 7, 3, 0],
      ['ArrowDown', 6, 7, 3, 6],
      ['ArrowUp', 0, 7, 3, 0],
      ['ArrowDown', 2, 7, 1, 3],
      ['ArrowUp', 2, 7, 1, 1],
      ['ArrowDown', 0, 1, 3, 0],
      ['ArrowRight', 0, 0, 3, 0],
    ];
    for (const [key, from, count, columns, to] of cases) {
      assert.equal(moveSelection(key, from, count, columns), to, `${key} from ${from} of ${count} in ${columns} columns`);
    }
  });

  test('deleting keeps the same entry selected, or the nearest one', () => {
    // [selected, deleted, remaining, selected after]
    const cases = [
      [2, 0, 4, 1],   // before the selection: the same entry stays selected
      [2, 2, 4, 2],   // the selected one: the next one takes its place
      [2, 4, 4, 2],   // after the selection: nothing moves
      [4, 4, 4, 3],   // the last one, selected: the new last one
      [0, 0, 0, 0],   // the only one
      [3, 1, 1, 0],   // the list shrank meanwhile
    ];
    for (const [selected, deleted, remaining, after] of cases) {
      assert.equal(selectionAfterDelete(selected, deleted, remaining), after, `${selected} ${deleted} ${remaining}`);
    }
  });

  test('a shorter list keeps the selection inside it', () => {
    assert.equal(clampSelection(5, 3), 2);
    assert.equal(clampSelection(1, 3), 1);
    assert.equal(clampSelection(4, 0), 0);
  });
});
