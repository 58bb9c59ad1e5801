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
    // A plain "," is an ordinary key.
    assert.deepEqual(decideKey(press(','), state()), { actions: [], preventDefault: false });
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
    assert.deepEqual(decideKey(press('x'), state({ menuOpen: true })), { actions: [{ type: 'close-menu' }], preventDefault: false });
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

  test('an empty history takes no key but Escape', () => {
    for (const key of ['ArrowDown', 'ArrowRight', 'Enter', 'Backspace', ' ']) {
      assert.deepEqual(decideKey(press(key), state({ count: 0 })).actions, [], key);
    }
  });

  test('other keys keep their default action', () => {
    for (const key of ['a', 'Tab', 'PageDown', 'F5']) {
      assert.deepEqual(decideKey(press(key), state()), { actions: [], preventDefault: false }, key);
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
