// The history window's keyboard handler, as decisions: given a key press
// and the window's state it says what to do, in order. Pure logic; main.js
// carries the decisions out.

import { moveSelection } from './selection-rules.js';

// Actions, each an object with `type`:
//   open-settings, close-settings, close-menu, hide, paste,
//   select {index}, delete {index}, toggle-preview,
//   type-search {text}   open the search field (or go back to it) and add
//                        `text` to its query
//   close-search         clear the search: back to the whole list
//   paste-at {index}     select the entry at `index` and paste it
//   toggle-pin {index}   pin or unpin the entry at `index`
//   undo                 bring back the last deleted entry
//
// A modifier pressed alone is claimed and does nothing (see isModifierKey).
//
// key:   {key, ctrlKey, metaKey, altKey, shiftKey, editable, inSearch}
//        editable: the press is aimed at a text area, an input control or
//        an editable element; inSearch: it is aimed at the search field
//        (which is editable too).
// state: {settingsOpen, menuOpen, searchOpen, canUndo, count, selected,
//         columns}
// Answers {actions, preventDefault}.
export function decideKey(key, state) {
  if (isModifierKey(key.key)) return { actions: [], preventDefault: true };
  if (key.inSearch) return decideSearchKey(key, state);

  const actions = [];
  const done = (preventDefault) => ({ actions, preventDefault });

  if (key.editable) return done(false);

  if (key.key === ',' && (key.ctrlKey || key.metaKey)) {
    actions.push({ type: 'open-settings' });
    return done(true);
  }

  if (state.settingsOpen) {
    if (key.key === 'Escape') {
      actions.push({ type: 'close-settings' });
      return done(true);
    }
    return done(false);
  }

  if (state.menuOpen) {
    actions.push({ type: 'close-menu' });
    if (key.key === 'Escape') return done(true);
  }

  if (key.key === 'Escape') {
    actions.push({ type: state.searchOpen ? 'close-search' : 'hide' });
    return done(true);
  }

  if (isUndoKey(key)) {
    if (state.canUndo) actions.push({ type: 'undo' });
    return done(true);
  }

  if (opensSearch(key)) {
    actions.push({ type: 'type-search', text: key.key });
    return done(true);
  }

  const { count: n, selected: i } = state;
  const ours = isHistoryKey(key.key) || entryShortcut(key) !== null;
  if (n <= 0) return done(ours);

  const shortcut = entryShortcut(key);
  if (shortcut) {
    if (shortcut.type === 'paste-at') {
      if (shortcut.index < n) actions.push(shortcut);
    } else {
      actions.push({ type: 'toggle-pin', index: i });
    }
    return done(true);
  }

  switch (key.key) {
    case 'ArrowRight':
    case 'ArrowLeft':
    case 'ArrowDown':
    case 'ArrowUp':
      actions.push({ type: 'select', index: moveSelection(key.key, i, n, state.columns) });
      break;
    case 'Enter':
      // Ctrl+Enter is the editor's save; on the grid it does nothing.
      if (!key.ctrlKey && !key.metaKey) actions.push({ type: 'paste' });
      break;
    case 'Backspace':
    case 'Delete':
      actions.push({ type: 'delete', index: i });
      break;
    case ' ':
      actions.push({ type: 'toggle-preview' });
      break;
    default:
      break;
  }
  return done(ours);
}

// Keys aimed at the search field. The field keeps what edits its text
// (characters, Space, Backspace, Delete, Home, End, Shift or Ctrl with the
// side arrows, Ctrl+Z unless a delete can be undone); the plain arrows and
// Enter drive the results as in the grid, Shift+Delete deletes the selected
// result, Ctrl+Z brings back a deleted entry while the footer offers it,
// Escape clears the search.
function decideSearchKey(key, state) {
  const actions = [];
  const done = (preventDefault) => ({ actions, preventDefault });

  if (key.key === ',' && (key.ctrlKey || key.metaKey)) {
    actions.push({ type: 'open-settings' });
    return done(true);
  }
  if (state.settingsOpen) return done(false);

  // While a delete can be undone Ctrl+Z undoes it, as on the grid; else it
  // is the field's own undo of its text.
  if (isUndoKey(key) && state.canUndo) {
    if (state.menuOpen) actions.push({ type: 'close-menu' });
    actions.push({ type: 'undo' });
    return done(true);
  }

  const plain = !key.ctrlKey && !key.metaKey && !key.altKey && !key.shiftKey;
  const arrow = ['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp'].includes(key.key);
  const shortcut = entryShortcut(key);
  const ours = key.key === 'Escape' || (plain && (arrow || key.key === 'Enter'))
    || isSearchDeleteKey(key) || shortcut !== null;
  if (!ours) return done(false);

  if (state.menuOpen) {
    actions.push({ type: 'close-menu' });
    if (key.key === 'Escape') return done(true);
  }
  if (key.key === 'Escape') {
    actions.push({ type: 'close-search' });
    return done(true);
  }

  const { count: n, selected: i } = state;
  if (n <= 0) return done(true);
  if (arrow) actions.push({ type: 'select', index: moveSelection(key.key, i, n, state.columns) });
  else if (key.key === 'Enter') actions.push({ type: 'paste' });
  else if (isSearchDeleteKey(key)) actions.push({ type: 'delete', index: i });
  else if (shortcut.type === 'paste-at') {
    if (shortcut.index < n) actions.push(shortcut);
  } else actions.push({ type: 'toggle-pin', index: i });
  return done(true);
}

// Shift+Delete deletes the selected result while the search field has the
// keyboard (Delete and Backspace edit the query there).
export const SEARCH_DELETE_KEY = 'Shift+Delete';

function isSearchDeleteKey(key) {
  return key.key === 'Delete' && key.shiftKey === true && !key.ctrlKey && !key.metaKey && !key.altKey;
}

// Ctrl+P pins or unpins the selected entry.
export const PIN_KEY = 'Ctrl+P';

// Ctrl+1 … Ctrl+9 paste the first nine shown entries; Ctrl+P pins. Answers
// {type: 'paste-at', index}, {type: 'toggle-pin'} or null. The digit is
// read from the key or, for layouts whose digits need Shift, from the key's
// place (`code`).
export function entryShortcut(key) {
  if (!key.ctrlKey || key.metaKey || key.altKey) return null;
  const digit = /^[1-9]$/.test(key.key) ? key.key : /^(?:Digit|Numpad)([1-9])$/.exec(key.code ?? '')?.[1];
  if (digit) return { type: 'paste-at', index: Number(digit) - 1 };
  if (!key.shiftKey && (key.key === 'p' || key.key === 'P')) return { type: 'toggle-pin' };
  return null;
}

function isUndoKey(key) {
  return (key.ctrlKey || key.metaKey) && !key.shiftKey && !key.altKey && (key.key === 'z' || key.key === 'Z');
}

// A key that types a character: one code point, not Space, without Ctrl,
// Alt or Meta (Shift is part of the character).
export function opensSearch(key) {
  if (key.ctrlKey || key.metaKey || key.altKey) return false;
  if (typeof key.key !== 'string' || key.key === ' ') return false;
  const points = [...key.key];
  return points.length === 1 && !/\p{Cc}/u.test(key.key);
}

// A modifier pressed alone (as the first keys of the global hotkey or of a
// window manager's shortcut are) is the page's own, wherever it is aimed:
// Ctrl shows the cards' numbers, and none of them does anything for the
// browser or for GTK. Claimed, WebKit is done with it once the page has
// seen it. Left alone, WebKit hands it back to GTK after the page's answer
// (which may take a while when the page is busy, as right after a showing),
// and when the shortcut's last key hid the window meanwhile, GTK drops it
// for the hidden window: WebKit's view, still waiting for it, then hands
// the next key press to GTK instead of the page, and the first key of the
// next showing was lost.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

export function isModifierKey(key) {
  return MODIFIER_KEYS.has(key);
}

const HISTORY_KEYS = new Set(['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp', 'Enter', 'Backspace', 'Delete', ' ']);

export function isHistoryKey(key) {
  return HISTORY_KEYS.has(key);
}
