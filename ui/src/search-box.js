// The search field above the grid. It opens when a character is typed on
// the grid, with that character in it; each change of its text asks the
// search for the results of the new query (the search model drops what an
// input method has not finished composing). Escape, the arrows, Enter and
// Shift+Delete are the keyboard handler's (keyboard.js).

import { el } from './dom.js';
import { createSearchModel } from './search-model.js';
import { SEARCH_DELETE_KEY } from './keyboard.js';
import { SEARCH_MAX_CHARS } from './text-limits.js';

export const SEARCH_HINT =
  `Arrow keys move through the results, Enter pastes, ${SEARCH_DELETE_KEY} deletes the selected entry, ` +
  'Ctrl+1 to Ctrl+9 paste the first nine, Escape clears the search.';

export class SearchBox {
  // search: the search controller; gridId: the id of the list the field
  // drives; focusGrid(): gives the keyboard back to the grid.
  constructor({ search, gridId, focusGrid }) {
    this.search = search;
    this.gridId = gridId;
    this.focusGrid = focusGrid;
    this.following = null;
    this.model = createSearchModel();

    this.element = el('div', 'search-bar');
    this.element.hidden = true;
    this.input = el('input', 'search-input');
    this.input.type = 'text';
    this.input.placeholder = 'Search';
    this.input.autocomplete = 'off';
    this.input.spellcheck = false;
    this.input.maxLength = SEARCH_MAX_CHARS;
    // A combo box: a field whose list (the grid) is always shown, and
    // whose selected result is its active descendant.
    this.input.setAttribute('role', 'combobox');
    this.input.setAttribute('aria-expanded', 'true');
    this.input.setAttribute('aria-autocomplete', 'list');
    this.input.setAttribute('aria-label', 'Search the history');
    this.input.setAttribute('aria-controls', gridId);
    const hint = el('span', 'visually-hidden', SEARCH_HINT);
    hint.id = 'search-hint';
    this.input.setAttribute('aria-describedby', hint.id);
    this.element.append(this.input, hint);

    this.input.addEventListener('input', (event) => {
      this.ask(this.model.input(this.input.value, event.isComposing === true));
    });
    this.input.addEventListener('compositionstart', () => this.model.compositionStart());
    this.input.addEventListener('compositionend', () => this.ask(this.model.compositionEnd(this.input.value)));

    search.onChange((open) => {
      if (!open) this.closed();
    });
  }

  // Whether a key press aimed at `target` is the field's.
  owns(target) {
    return target === this.input;
  }

  // Adds `text` to the query where the caret is (opening the field with it
  // when closed) and gives the field the keyboard.
  type(text) {
    let query;
    if (this.model.isOpen) {
      const start = this.input.selectionStart ?? this.input.value.length;
      const end = this.input.selectionEnd ?? start;
      this.input.setRangeText(text, start, end, 'end');
      this.input.focus({ preventScroll: true });
      query = this.model.input(this.input.value);
    } else {
      this.followSelection();
      this.element.hidden = false;
      this.input.value = text;
      this.input.focus({ preventScroll: true });
      this.input.setSelectionRange(text.length, text.length);
      query = this.model.open(text);
    }
    this.ask(query);
  }

  // While the field has the keyboard, the arrows move the grid's selection:
  // the field names the selected card as its active descendant, so that a
  // screen reader, which follows the focused element, reads each card it
  // comes to.
  followSelection() {
    if (this.following) return;
    const grid = document.getElementById(this.gridId);
    if (!grid) return;
    const follow = () => {
      const active = grid.getAttribute('aria-activedescendant');
      if (active) this.input.setAttribute('aria-activedescendant', active);
      else this.input.removeAttribute('aria-activedescendant');
    };
    this.following = new MutationObserver(follow);
    this.following.observe(grid, { attributes: true, attributeFilter: ['aria-activedescendant'] });
    follow();
  }

  ask(query) {
    if (query === null) return;
    this.search.search(query);
  }

  closed() {
    const hadKeyboard = document.activeElement === this.input;
    this.model.close();
    this.input.value = '';
    this.element.hidden = true;
    if (hadKeyboard) this.focusGrid();
  }
}
