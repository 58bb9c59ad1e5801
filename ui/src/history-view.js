// The history window's state and what the user can do with it: load the
// list, select, paste, delete, open the preview or the editor, hide.
// Components draw from the state object and call these actions.

import { appWindow, invoke } from './bridge.js';
import { createStore } from './store.js';
import { clampSelection, selectionAfterDelete } from './selection-rules.js';
import { isEditable, isLinkText } from './entry-kind.js';
import { LIST_TEXT_CHARS } from './text-limits.js';
import { codePointLength, sliceCodePoints } from './entry-text.js';

export function createHistoryView() {
  const store = createStore({
    entries: [],
    selected: 0,
    previewOpen: false,
    openInEdit: false,
    // null, or {x, y, id} of the entry the menu belongs to
    menu: null,
  });

  // Several loads can be in flight (an event and a focus change); an answer
  // older than one already shown is dropped.
  let loadsAsked = 0;
  let loadShown = 0;
  // Counts texts replaced here after a save; an entry carries the count of
  // its own replacement (`localEdit`) until the core lists it again, so its
  // card is rebuilt although its hash is still the old one.
  let edits = 0;
  const listeners = { editRequested: null };

  async function loadList() {
    loadsAsked += 1;
    const ticket = loadsAsked;
    const received = await invoke('get_clipboard_items', { chars: LIST_TEXT_CHARS });
    if (ticket < loadShown) return;
    loadShown = ticket;
    const entries = Array.isArray(received) ? received.filter((item) => item && Number.isSafeInteger(item.id)) : [];
    const { selected } = store.get();
    store.set({ entries, selected: clampSelection(selected, entries.length) });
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
      await invoke('paste_item', { id: entry.id });
      await appWindow.hide();
      await invoke('restore_previous_app');
    } catch (error) {
      console.error('Failed to paste:', error);
    }
  }

  async function deleteAt(index) {
    const entry = entryAt(index);
    if (!entry) return;
    try {
      await invoke('delete_item', { id: entry.id });
    } catch (error) {
      console.error('Failed to delete:', error);
      return;
    }
    // The list may have been reloaded meanwhile: remove the entry where it
    // is now.
    const { entries, selected } = store.get();
    const at = entries.findIndex((item) => item.id === entry.id);
    if (at < 0) return;
    const remaining = entries.slice(0, at).concat(entries.slice(at + 1));
    store.set({ entries: remaining, selected: selectionAfterDelete(selected, at, remaining.length) });
  }

  function deleteId(id) {
    const index = indexOfId(id);
    if (index >= 0) return deleteAt(index);
    return Promise.resolve();
  }

  function hideWindow() {
    appWindow.hide().catch(() => {});
    invoke('restore_previous_app').catch(() => {});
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

  function windowFocused() {
    loadList().catch((error) => console.error('Failed to load the history:', error));
    store.set({ selected: 0, menu: null });
  }

  return {
    store,
    loadList,
    entryAt,
    indexOfId,
    select,
    pasteSelected,
    deleteAt,
    deleteId,
    hideWindow,
    togglePreview,
    closePreview,
    openMenu,
    closeMenu,
    previewEntry,
    editEntry,
    replaceEntryText,
    windowFocused,
    onEditRequested(handler) {
      listeners.editRequested = handler;
    },
  };
}

// What identifies an entry's card: its hash, and any local edit since.
export function cardSignature(entry) {
  return entry.localEdit ? `${entry.hash}#${entry.localEdit}` : entry.hash;
}
