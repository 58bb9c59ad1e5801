// The search field's state and which queries it asks for. Pure logic: the
// search box feeds it the field's events and sends what it answers.
//
// Each change of the text supersedes the query before it. While an input
// method composes (between compositionstart and compositionend) nothing is
// asked: the half-composed text is not what the user means; the query goes
// out when the composition ends. A text that asks the same words as the
// last query (spaces around them aside) asks nothing again.

import { createStore } from './store.js';

export function createSearchModel() {
  const store = createStore({ open: false, text: '', composing: false });
  // The query last answered by `want`, or null when none since opening.
  let asked = null;

  // The query for `text`, or null when there is nothing new to ask.
  function want(text) {
    if (store.get().composing) return null;
    const query = normalizeQuery(text);
    if (query === asked) return null;
    asked = query;
    return query;
  }

  return {
    store,
    get isOpen() {
      return store.get().open;
    },
    // Opens the field (if closed) with `text` in it. Answers the query to
    // ask, or null.
    open(text) {
      if (!store.get().open) asked = null;
      store.set({ open: true, text });
      return want(text);
    },
    // The field's text changed; `composing` as the input event says.
    input(text, composing = false) {
      store.set({ text });
      if (composing) return null;
      return want(text);
    },
    compositionStart() {
      store.set({ composing: true });
    },
    compositionEnd(text) {
      store.set({ composing: false, text });
      return want(text);
    },
    // Closes the field. Answers whether it was open.
    close() {
      const wasOpen = store.get().open;
      asked = null;
      store.set({ open: false, text: '', composing: false });
      return wasOpen;
    },
  };
}

// The query a text asks: its words, with the spaces around them trimmed.
export function normalizeQuery(text) {
  return typeof text === 'string' ? text.trim() : '';
}

// Whether a list answer may be shown. `answer`: {ticket, query} of the
// request (tickets grow with each request); `now`: {shownTicket, query}:
// the ticket of the list on screen and the query the view wants now. An
// answer older than the list on screen, or to a query the user has since
// changed, is dropped; the cards stay until the answer to the current
// query arrives.
export function acceptsAnswer(answer, now) {
  return answer.ticket > now.shownTicket && answer.query === now.query;
}
