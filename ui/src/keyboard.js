// The history window's keyboard handler, as decisions: given a key press
// and the window's state it says what to do, in order. Pure logic; main.js
// carries the decisions out.

import { moveSelection } from './selection-rules.js';

// Actions, each an object with `type`:
//   open-settings, close-settings, close-menu, hide, paste,
//   select {index}, delete {index}, toggle-preview
//
// key:   {key, ctrlKey, metaKey, editable}  (editable: the press is aimed at
//        a text area, an input control or an editable element)
// state: {settingsOpen, menuOpen, count, selected, columns}
// Answers {actions, preventDefault}.
export function decideKey(key, state) {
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
    actions.push({ type: 'hide' });
    return done(true);
  }

  const { count: n, selected: i } = state;
  const ours = isHistoryKey(key.key);
  if (n <= 0) return done(ours);

  switch (key.key) {
    case 'ArrowRight':
    case 'ArrowLeft':
    case 'ArrowDown':
    case 'ArrowUp':
      actions.push({ type: 'select', index: moveSelection(key.key, i, n, state.columns) });
      break;
    case 'Enter':
      actions.push({ type: 'paste' });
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

const HISTORY_KEYS = new Set(['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp', 'Enter', 'Backspace', 'Delete', ' ']);

export function isHistoryKey(key) {
  return HISTORY_KEYS.has(key);
}
