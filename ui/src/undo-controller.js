// The offer to undo a delete: the ids of the entries deleted lately, while
// the footer offers them (UNDO_SHOWN_MS after the latest delete), and the
// undo that brings the last one back. Tells its subscribers how many are
// offered whenever that changes.

import { host } from './bridge.js';

// How long the footer offers to undo a delete, in milliseconds. The core
// holds a deleted entry a little longer, so an undo offered is an undo that
// works.
export const UNDO_SHOWN_MS = 8000;

// selectWhenListed(id): shows the list again with the entry `id` selected.
export function createUndoController({ selectWhenListed }) {
  // Ids of deleted entries that can still come back, the latest last.
  let deleted = [];
  let timer = null;
  const listeners = new Set();
  let told = 0;

  function changed() {
    if (deleted.length === told) return;
    told = deleted.length;
    for (const listener of [...listeners]) listener(told);
  }

  function drop() {
    clearTimeout(timer);
    timer = null;
    deleted = [];
    changed();
  }

  // The entry `id` has just been deleted.
  function offer(id) {
    deleted = deleted.filter((other) => other !== id).concat(id);
    clearTimeout(timer);
    timer = setTimeout(drop, UNDO_SHOWN_MS);
    changed();
  }

  // Brings back the entry deleted last (while one is offered) and selects
  // its card.
  async function undo() {
    const id = deleted.pop();
    if (id === undefined) return;
    if (deleted.length === 0) drop();
    else changed();
    let restored;
    try {
      restored = await host.undoDelete(id);
    } catch (error) {
      console.error('Failed to undo the delete:', error);
      return;
    }
    if (!Number.isSafeInteger(restored)) return;
    await selectWhenListed(restored);
  }

  return {
    offer,
    undo,
    // How many deleted entries are offered.
    get count() {
      return deleted.length;
    },
    // handler(count); returns the function that unsubscribes it.
    onChange(handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    // Stops the timer when the page goes.
    dispose() {
      clearTimeout(timer);
      timer = null;
    },
  };
}
