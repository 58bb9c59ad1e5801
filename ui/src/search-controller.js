// Whether the search field is open, and what opening, changing and closing
// it does to the list: a query lists its results, closing goes back to the
// whole list with the entry selected among the results still selected.
// Tells its subscribers when the field opens or closes.

// view: the history view (its list answers the query).
export function createSearchController({ view }) {
  let open = false;
  const listeners = new Set();

  function setOpen(value) {
    if (open === value) return;
    open = value;
    for (const listener of [...listeners]) listener(open);
  }

  return {
    get isOpen() {
      return open;
    },
    // The field opened or its query changed ('' shows the whole list while
    // the field stays open).
    search(query) {
      if (!open) view.closeMenu();
      setOpen(true);
      view.showQuery(query);
    },
    // Back to the whole list.
    close() {
      if (!open) return;
      setOpen(false);
      view.closeMenu();
      view.showWholeList();
    },
    // The field closes without a word to the list (a new showing of the
    // window starts from the whole list anyway).
    forget() {
      setOpen(false);
    },
    // handler(isOpen); returns the function that unsubscribes it.
    onChange(handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
  };
}
