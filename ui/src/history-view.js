// The history window's state and what the user can do with it: load the
// list or a query's results, select, paste, delete, pin, open the preview
// or the editor, hide. Components draw from the state object and call these
// actions; the search field's opening and closing is search-controller.js's
// and the offer to undo a delete undo-controller.js's.

import { appWindow, host } from './bridge.js';
import { createStore } from './store.js';
import { clampSelection, selectionAfterDelete } from './selection-rules.js';
import { isEditable, isLinkText } from './entry-kind.js';
import { LIST_TEXT_CHARS } from './text-limits.js';
import { codePointLength, sliceCodePoints } from './entry-text.js';
import { acceptsAnswer } from './search-model.js';
import { FULL_CAPABILITIES } from './capabilities.js';

// Most results a search lists (as many as the whole list shows).
export const SEARCH_LIMIT = 200;

// Most unpinned entries the whole list shows (the core's list default).
const LIST_LIMIT = 200;

// onDeleted(id): the entry `id` has just been deleted.
// capabilities: what the desktop can do (capabilities.js), read at each use.
export function createHistoryView({ onDeleted = () => {}, capabilities = FULL_CAPABILITIES } = {}) {
  const store = createStore({
    entries: [],
    selected: 0,
    previewOpen: false,
    openInEdit: false,
    // null, or {x, y, id} of the entry the menu belongs to
    menu: null,
    // The query the list should answer ('' for the whole history).
    query: '',
    // null while the whole list is shown; {query, total} while the entries
    // are the results of a search.
    results: null,
  });

  // Several loads can be in flight (an event, a focus change, keystrokes
  // in the search field); an answer older than one already shown, or to a
  // query no longer wanted, is dropped.
  let loadsAsked = 0;
  let loadShown = 0;
  // Entry ids to select when the next list arrives, the first one found
  // wins (after an undo, a pin, the end of a search).
  let selectAfterLoad = null;
  // Counts texts replaced here after a save; an entry carries the count of
  // its own replacement (`localEdit`) until the core lists it again, so its
  // card is rebuilt although its hash is still the old one.
  let edits = 0;
  // The id of the entry the editor works on, or null: while it is listed,
  // a new list, a delete or the window's focus keep it selected, so that an
  // edit in progress is never carried off to another entry.
  let held = null;
  const listeners = { editRequested: null };

  // The selection in `entries` that keeps the held entry, else `selected`.
  function keepHeld(entries, selected) {
    if (held === null) return selected;
    const at = entries.findIndex((item) => item.id === held);
    return at >= 0 ? at : selected;
  }

  async function loadList() {
    loadsAsked += 1;
    const ticket = loadsAsked;
    const { query } = store.get();
    const received = query === ''
      ? await host.getClipboardItems(LIST_TEXT_CHARS)
      : await host.searchItems(query, SEARCH_LIMIT, LIST_TEXT_CHARS);
    if (!acceptsAnswer({ ticket, query }, { shownTicket: loadShown, query: store.get().query })) return;
    loadShown = ticket;
    const list = query === '' ? received : received?.items;
    const entries = Array.isArray(list) ? list.filter((item) => item && Number.isSafeInteger(item.id)) : [];
    const results = query === ''
      ? null
      : { query, total: Number.isSafeInteger(received?.total) ? Math.max(received.total, entries.length) : entries.length };
    const state = store.get();
    // A new query starts at its first result; a reload of the same list
    // keeps the selected index.
    const shownQuery = state.results?.query ?? '';
    let selected = query === shownQuery ? state.selected : 0;
    if (selectAfterLoad) {
      const found = selectAfterLoad.map((id) => entries.findIndex((item) => item.id === id)).find((at) => at >= 0);
      selectAfterLoad = null;
      if (found !== undefined) selected = found;
    }
    store.set({ entries, results, selected: clampSelection(keepHeld(entries, selected), entries.length) });
  }

  // A change the core told of (the payload of "clipboard-changed"). A copy
  // (new content, or content copied again) takes its place at the top of
  // the whole list as it came; any other change, or one while a search is
  // shown or a list is on its way, loads the list again.
  function historyChanged(change) {
    return placeCopiedEntry(change) ? Promise.resolve() : loadList();
  }

  function placeCopiedEntry(change) {
    if (change?.kind !== 'added' && change?.kind !== 'moved') return false;
    const entry = change.entry;
    if (!entry || typeof entry !== 'object' || !Number.isSafeInteger(entry.id)) return false;
    const state = store.get();
    if (state.query !== '' || state.results !== null || loadShown === 0 || loadShown !== loadsAsked) return false;
    const removed = Array.isArray(change.removed) ? change.removed : [];
    const gone = new Set([entry.id, ...removed]);
    const kept = state.entries.filter((item) => !gone.has(item.id));
    let entries;
    if (entry.pinned === true) {
      // A pin keeps its place among the pins.
      const at = state.entries.findIndex((item) => item.id === entry.id);
      if (at < 0) return false;
      entries = state.entries
        .map((item) => (item.id === entry.id ? entry : item))
        .filter((item) => !removed.includes(item.id));
    } else {
      // Pins come first, then the newest unpinned entries.
      const pins = kept.filter((item) => item.pinned === true);
      const unpinned = [entry, ...kept.filter((item) => item.pinned !== true)].slice(0, LIST_LIMIT);
      entries = pins.concat(unpinned);
    }
    loadsAsked += 1;
    loadShown = loadsAsked;
    store.set({ entries, selected: clampSelection(keepHeld(entries, state.selected), entries.length) });
    return true;
  }

  function reloadLogged() {
    loadList().catch((error) => console.error('Failed to load the history:', error));
  }

  // Lists the results of `query` ('' for the whole list).
  function showQuery(query) {
    store.set({ query });
    reloadLogged();
  }

  // Back to the whole list after a search. The entry selected among the
  // results stays selected when the list holds it.
  function showWholeList() {
    const state = store.get();
    store.set({ query: '' });
    if (state.results === null && state.query === '') return;
    const current = state.entries[state.selected];
    selectAfterLoad = current ? [current.id] : null;
    reloadLogged();
  }

  function entryAt(index) {
    return store.get().entries[index] ?? null;
  }

  function indexOfId(id) {
    return store.get().entries.findIndex((entry) => entry.id === id);
  }

  function select(index) {
    const { entries } = store.get();
    if (index < 0 || index >= entries.length) return;
    store.set({ selected: index });
  }

  async function pasteSelected() {
    const entry = entryAt(store.get().selected);
    if (!entry) return;
    try {
      const pasted = await host.pasteItem(entry.id);
      await appWindow.hide();
      // Where the desktop cannot bring the user's application back, the
      // entry waits on the clipboard for the user to paste it there.
      if (pasted?.reactivate === false) return;
      await host.restorePreviousApp();
    } catch (error) {
      console.error('Failed to paste:', error);
    }
  }

  // Selects the entry at `index` and pastes it as Enter does.
  function pasteAt(index) {
    if (!entryAt(index)) return Promise.resolve();
    select(index);
    return pasteSelected();
  }

  async function deleteAt(index) {
    const entry = entryAt(index);
    if (!entry) return;
    let removed;
    try {
      removed = await host.deleteItem(entry.id);
    } catch (error) {
      console.error('Failed to delete:', error);
      return;
    }
    if (removed !== false) onDeleted(entry.id);
    // The list may have been reloaded meanwhile: remove the entry where it
    // is now.
    const { entries, selected, results } = store.get();
    const at = entries.findIndex((item) => item.id === entry.id);
    if (at < 0) return;
    const remaining = entries.slice(0, at).concat(entries.slice(at + 1));
    const patch = { entries: remaining, selected: keepHeld(remaining, selectionAfterDelete(selected, at, remaining.length)) };
    if (results) patch.results = { ...results, total: Math.max(0, results.total - 1) };
    store.set(patch);
  }

  async function togglePin(index) {
    const entry = entryAt(index);
    if (!entry) return;
    try {
      const done = await (entry.pinned === true ? host.unpinItem(entry.id) : host.pinItem(entry.id));
      if (done === false) return;
    } catch (error) {
      console.error('Failed to pin:', error);
      return;
    }
    // The entry moves (pinned ones come first); the selection goes with it.
    await selectWhenListed(entry.id);
  }

  // Loads the list again and selects the entry `id` when it holds it.
  function selectWhenListed(id) {
    selectAfterLoad = [id];
    return loadList();
  }

  function hideWindow() {
    appWindow.hide().catch(() => {});
    if (capabilities.activation !== false) host.restorePreviousApp().catch(() => {});
  }

  function togglePreview() {
    store.set({ openInEdit: false, previewOpen: !store.get().previewOpen });
  }

  function closePreview() {
    store.set({ previewOpen: false });
  }

  function openMenu(x, y, index) {
    const entry = entryAt(index);
    if (!entry) return;
    store.set({ selected: index, menu: { x, y, id: entry.id } });
  }

  function closeMenu() {
    store.set({ menu: null });
  }

  function previewEntry(index) {
    if (!entryAt(index)) return;
    store.set({ selected: index, previewOpen: true });
  }

  function editEntry(index) {
    const entry = entryAt(index);
    if (!isEditable(entry)) return;
    store.set({ selected: index, openInEdit: true, previewOpen: true });
    listeners.editRequested?.(entry.id);
  }

  // After a save: the entry shows its new text at once, before the core's
  // reload brings it with its new hash.
  function replaceEntryText(id, text) {
    const { entries } = store.get();
    const at = entries.findIndex((entry) => entry.id === id);
    if (at < 0) return null;
    edits += 1;
    const length = codePointLength(text);
    const truncated = length > LIST_TEXT_CHARS;
    const replaced = {
      ...entries[at],
      contentText: truncated ? sliceCodePoints(text, LIST_TEXT_CHARS) : text,
      textLength: length,
      truncated,
      isLink: isLinkText(text),
      localEdit: edits,
    };
    const next = entries.slice();
    next[at] = replaced;
    store.set({ entries: next });
    return replaced;
  }

  // Each showing of the window starts from the whole list, at its first
  // entry unless an edit is in progress.
  function windowFocused() {
    selectAfterLoad = null;
    const patch = { menu: null, query: '' };
    if (held === null) patch.selected = 0;
    store.set(patch);
    reloadLogged();
  }

  // The editor began (or ended) working on the entry `id`.
  function holdEntry(id) {
    held = id;
  }

  function releaseEntry(id) {
    if (held === id) held = null;
  }

  // Shows the entry `id` in the preview panel once the next list holds it
  // (a text just recorded from the editor), in view mode.
  function showEntryWhenListed(id) {
    store.set({ openInEdit: false });
    return selectWhenListed(id);
  }

  return {
    store,
    loadList,
    selectWhenListed,
    historyChanged,
    entryAt,
    indexOfId,
    select,
    pasteSelected,
    pasteAt,
    deleteAt,
    togglePin,
    showQuery,
    showWholeList,
    hideWindow,
    togglePreview,
    closePreview,
    openMenu,
    closeMenu,
    previewEntry,
    editEntry,
    replaceEntryText,
    windowFocused,
    holdEntry,
    releaseEntry,
    showEntryWhenListed,
    onEditRequested(handler) {
      listeners.editRequested = handler;
    },
  };
}

// What identifies an entry's card: its hash, and any local edit since.
export function cardSignature(entry) {
  return entry.localEdit ? `${entry.hash}#${entry.localEdit}` : entry.hash;
}
