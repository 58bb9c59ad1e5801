// The grid of cards: a keyed list from entry id to card, so a reload
// touches only new or changed entries, and a listbox for assistive
// technology; a long list's cards are made in steps (see CARDS_PER_STEP).
// Mouse: click selects, double-click pastes, right-click opens
// the context menu, the × deletes, dragging carries the entry out. While
// Ctrl is held the first nine cards show their numbers (Ctrl+digit pastes).
// A link card whose page was held back (link-previews.js) shows its
// address and a "Load preview" button: pressed with the mouse, or reached
// by Tab from the grid (the selected card's button is the grid's next tab
// stop) and pressed with Enter or Space; its context menu offers it too.

import { el } from './dom.js';
import { KIND_IMAGE, KIND_LINK } from './entry-kind.js';
import { buildCard, loadThumbnailAtOnce, refreshCard, setCardNumber, tellCardNumber, thumbnailDataUrl } from './card.js';
import { movesFor, reconcile } from './list-reconcile.js';
import { cardSignature } from './history-view.js';
import { DRAG_MAX_CHARS } from './text-limits.js';
import { textLengthOf } from './entry-text.js';

const nowSeconds = () => Date.now() / 1000;

const EMPTY_TEXT = 'No clipboard history yet';
const NO_MATCHES_TEXT = 'No matches';
// Cards that Ctrl+digit reaches.
const NUMBERED_CARDS = 9;
// Cards made in one step. A reload or a search answer makes the cards the
// grid shows (and a row more) in the task it arrives in, so the frame after
// it draws them; the rest follow a step per task, so that making up to 200
// cards never holds the next key press up.
const CARDS_PER_STEP = 40;
// The least height of a card (a one-line text), which bounds how many rows
// the grid can show.
const MIN_CARD_HEIGHT = 80;

export class CardGrid {
  // view: the history view (state and actions); linkPreviews: what is
  // known of the links' pages (link-previews.js); loadText(entry, chars):
  // the entry's whole text (or its first `chars` characters), or null.
  constructor({ view, linkPreviews, loadText }) {
    this.view = view;
    this.linkPreviews = linkPreviews;
    this.loadText = loadText;
    // id -> {card, meta, kind, entry, signature}, for the entries whose
    // cards are made; `order` is the whole list as reconciled.
    this.cards = new Map();
    this.order = [];
    this.stepTimer = null;
    this.cancelFrame = null;
    // Cards of the first step: as many as the grid shows, measured when
    // its size changes; CARDS_PER_STEP until it has been laid out.
    this.firstStep = CARDS_PER_STEP;
    // The card to bring into view at the next frame.
    this.revealTarget = null;
    this.revealFrame = null;
    // Whether the last list rendered was the whole history (not search
    // results), and whether cards made now slide in.
    this.showedList = false;
    this.animateNew = false;
    this.selectedCard = null;
    // Whether what the cards tell assistive technology changed while the
    // page was hidden (see tellSoon).
    this.positionsStale = false;
    // Whole texts of cut entries, fetched when a drag may begin.
    this.dragTexts = new Map();

    this.element = el('div', 'grid');
    this.element.setAttribute('role', 'listbox');
    this.element.setAttribute('aria-label', 'Clipboard history');
    this.element.tabIndex = 0;
    this.empty = el('div', 'empty-state', EMPTY_TEXT);
    this.empty.hidden = true;

    this.attachMouse();
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        this.measureFirstStep();
        this.keepSelectionInView();
      }).observe(this.element);
    }
    // While the window is hidden the grid gets ready for the next showing.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) this.readyForShowing();
      else if (this.positionsStale) this.tellPositions();
    });
    view.store.subscribe((state, previous, changed) => {
      if (changed.has('results')) this.empty.textContent = state.results ? NO_MATCHES_TEXT : EMPTY_TEXT;
      if (changed.has('entries')) this.renderEntries(state.entries);
      if (changed.has('entries') || changed.has('selected')) this.renderSelection(state);
    });
    this.renderEntries(view.store.get().entries);
    this.renderSelection(view.store.get());
  }

  renderEntries(entries) {
    this.cancelSteps();
    const now = nowSeconds();
    const shown = new Map([...this.cards].map(([id, parts]) => [id, parts.signature]));
    const { order, removed } = reconcile(shown, entries, cardSignature);
    // A removed card's "Load preview" that had the keyboard gives it back
    // to the grid.
    let focusLost = false;
    for (const id of removed) {
      const parts = this.cards.get(id);
      focusLost ||= parts?.card.contains(document.activeElement) === true;
      parts?.unwatch?.();
      if (parts?.loadButton && this.element.getAttribute('aria-owns') === parts.loadButton.id) this.element.removeAttribute('aria-owns');
      parts?.card.remove();
      this.cards.delete(id);
      this.dragTexts.delete(id);
    }
    if (focusLost) this.focus();
    // Kept cards are refreshed in place (so a reload keeps the scroll
    // position); new ones are made for the first step only. Only a card new
    // in the list shown before (a new copy) slides in; search results and a
    // list coming back appear at once.
    const searching = Boolean(this.view.store.get().results);
    this.animateNew = !searching && this.showedList && this.cards.size > 0;
    this.showedList = !searching;
    this.order = order;
    // A kept card further down is brought up to date in a later step too:
    // a new query changes the marks of every card, and marking 200 cards'
    // texts at once would hold the first results up.
    order.forEach(({ id, item, keep }, index) => {
      if (keep) {
        const parts = this.cards.get(id);
        parts.entry = item;
        if (index < this.firstStep) {
          refreshCard(parts, item, now);
          loadThumbnailAtOnce(parts);
          parts.stale = false;
        } else {
          parts.stale = true;
        }
      } else if (index < this.firstStep) {
        this.cards.set(id, this.createCard(item, now, { thumbnailAtOnce: true }));
      }
    });
    this.placeCards();
    if (this.unfinished() && document.hidden) {
      // A hidden page has no frames to wait for: the rest at once, a step
      // per task, all made before the window shows.
      this.stepTimer = setTimeout(() => this.nextStep(), 0);
    } else if (this.unfinished()) {
      // The rest once the first cards are on screen, a step per task.
      const frame = requestAnimationFrame(() => {
        this.stepTimer = setTimeout(() => this.nextStep(), 0);
      });
      this.cancelFrame = () => cancelAnimationFrame(frame);
    }
    const isEmpty = order.length === 0;
    const appearing = this.element.hidden && !isEmpty;
    this.element.hidden = isEmpty;
    this.empty.hidden = !isEmpty;
    // The keyboard stays with the grid when it comes back from empty.
    if (appearing && (document.activeElement === document.body || document.activeElement === null)) this.focus();
  }

  // The window is hidden: no card slides in at the next showing, which
  // starts at the first card (so the grid is at the top already).
  readyForShowing() {
    for (const { card } of this.cards.values()) card.classList.remove('card-enter');
    this.element.scrollTo({ top: 0, behavior: 'instant' });
  }

  // The cards that fill the grid's visible part, plus a row: called after a
  // layout (by the resize observer), so reading the size costs nothing. A
  // hidden grid keeps the last figure.
  measureFirstStep() {
    const height = this.element.clientHeight;
    if (this.element.hidden || height <= 0) return;
    const rows = Math.ceil(height / MIN_CARD_HEIGHT) + 1;
    this.firstStep = Math.max(NUMBERED_CARDS, this.columns() * rows);
  }

  // After the grid's size changes (the preview panel opens or closes, the
  // window is resized) its cards flow into another number of columns, and
  // the selected card may have moved out of view: it is brought back. The
  // observer runs after a layout, so this costs no layout of its own.
  keepSelectionInView() {
    const card = this.selectedCard;
    if (this.element.hidden || !card?.isConnected) return;
    const grid = this.element.getBoundingClientRect();
    const box = card.getBoundingClientRect();
    if (box.top >= grid.top && box.bottom <= grid.bottom) return;
    card.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
  }

  // Whether some entry of the list has no card yet, or a card not yet
  // brought up to date.
  unfinished() {
    return this.order.some(({ id }) => !this.cards.get(id) || this.cards.get(id).stale);
  }

  // Makes (or brings up to date) the cards of up to `count` more entries,
  // and of every entry up to index `through`, in list order, and places
  // them.
  makeCards(count, through = -1) {
    const now = nowSeconds();
    let made = 0;
    let placing = false;
    this.order.forEach(({ id, item }, index) => {
      const parts = this.cards.get(id);
      if ((parts && !parts.stale) || (made >= count && index > through)) return;
      if (parts) {
        refreshCard(parts, parts.entry, now);
        parts.stale = false;
      } else {
        this.cards.set(id, this.createCard(item, now));
        placing = true;
      }
      made += 1;
    });
    if (placing) this.placeCards();
  }

  nextStep() {
    this.stepTimer = null;
    this.makeCards(CARDS_PER_STEP);
    if (this.unfinished()) this.stepTimer = setTimeout(() => this.nextStep(), 0);
  }

  cancelSteps() {
    this.cancelFrame?.();
    this.cancelFrame = null;
    if (this.stepTimer !== null) clearTimeout(this.stepTimer);
    this.stepTimer = null;
  }

  // Puts the cards made so far in list order, with their positions.
  placeCards() {
    const placed = this.order.filter(({ id }) => this.cards.has(id));
    const current = [...this.element.children].map((card) => Number(card.dataset.id));
    const wanted = placed.map(({ id }) => id);
    for (const { id, before } of movesFor(current, wanted)) {
      const card = this.cards.get(id).card;
      const next = before === null ? null : this.cards.get(before).card;
      this.element.insertBefore(card, next);
    }
    this.order.forEach(({ id }, index) => {
      const parts = this.cards.get(id);
      if (!parts) return;
      setCardNumber(parts, index < NUMBERED_CARDS ? index + 1 : null, false);
    });
    this.tellSoon();
  }

  // What the cards tell assistive technology only (their places in the
  // list, the keys that paste them, which one is selected). Every copy
  // moves every card down by one; a hidden page's accessible tree takes
  // such changes on only at its next frame, and keeps them all until
  // then: over thousands of copies in a day without showing, hundreds of
  // MB. So a hidden grid tells them once it shows again.
  tellSoon() {
    if (document.hidden) this.positionsStale = true;
    else this.tellPositions();
  }

  tellPositions() {
    this.positionsStale = false;
    this.order.forEach(({ id }, index) => {
      const parts = this.cards.get(id);
      if (!parts) return;
      const place = String(index + 1);
      const size = String(this.order.length);
      if (parts.card.getAttribute('aria-posinset') !== place) parts.card.setAttribute('aria-posinset', place);
      if (parts.card.getAttribute('aria-setsize') !== size) parts.card.setAttribute('aria-setsize', size);
      tellCardNumber(parts, index < NUMBERED_CARDS ? index + 1 : null);
      const selected = parts.card === this.selectedCard ? 'true' : 'false';
      if (parts.card.getAttribute('aria-selected') !== selected) parts.card.setAttribute('aria-selected', selected);
    });
    const active = this.selectedCard?.id ?? null;
    if (this.element.getAttribute('aria-activedescendant') !== active) {
      if (active === null) this.element.removeAttribute('aria-activedescendant');
      else this.element.setAttribute('aria-activedescendant', active);
    }
  }

  createCard(entry, now, options) {
    const parts = buildCard(entry, now, options);
    // Cards made while the window is hidden are simply there when it shows.
    if (!this.animateNew || document.hidden) parts.card.classList.remove('card-enter');
    parts.entry = entry;
    parts.signature = cardSignature(entry);
    if (parts.kind === KIND_LINK) this.watchLink(parts, entry);
    return parts;
  }

  // The card shows what is known of its link's page, as it changes.
  watchLink(parts, entry) {
    parts.linkKey = null;
    parts.unwatch = null;
    this.linkPreviews.linkOf(entry).then((key) => {
      if (key === null || this.cards.get(entry.id) !== parts) return;
      parts.linkKey = key;
      parts.unwatch = this.linkPreviews.watch(key, (record) => this.showLinkRecord(parts, record));
    });
  }

  showLinkRecord(parts, record) {
    const button = parts.loadButton;
    const hadFocus = button === document.activeElement;
    parts.linkRecord = record;
    parts.setLinkRecord(record);
    this.placeLoadStop(parts);
    // The button went with the preview's arrival: the keyboard goes back to
    // the grid.
    if (hadFocus && button.hidden) this.focus();
  }

  // Only the selected card's "Load preview" is a tab stop. A card is an
  // option of the listbox, whose children a screen reader does not see
  // (WebKit keeps them out of the accessible tree): the listbox owns the
  // tab stop, so that a reader meets the button the keyboard is on.
  placeLoadStop(parts) {
    const button = parts.loadButton;
    if (!button) return;
    const stop = parts.card === this.selectedCard && !button.hidden;
    button.tabIndex = stop ? 0 : -1;
    if (stop) this.element.setAttribute('aria-owns', button.id);
    else if (this.element.getAttribute('aria-owns') === button.id) this.element.removeAttribute('aria-owns');
  }

  // Whether the entry's card offers "Load preview".
  canLoadPreview(id) {
    const parts = this.cards.get(id);
    return Boolean(parts?.linkKey && parts.linkRecord?.state === 'deferred');
  }

  // "Load preview" for the entry's card: its link is asked for with load.
  loadPreview(id) {
    const parts = this.cards.get(id);
    if (!parts?.linkKey) return;
    this.linkPreviews.load(parts.linkKey);
  }

  renderSelection(state) {
    const entry = state.entries[state.selected];
    // A card not made (or not up to date) yet is made now, with those
    // before it.
    if (entry && (!this.cards.has(entry.id) || this.cards.get(entry.id).stale)) {
      this.makeCards(0, this.order.findIndex(({ id }) => id === entry.id));
    }
    const card = entry ? this.cards.get(entry.id)?.card ?? null : null;
    if (card === this.selectedCard) return;
    const before = this.selectedCard;
    before?.classList.remove('selected');
    this.selectedCard = card;
    this.placeLoadStops(before, card);
    if (card) {
      card.classList.add('selected');
      this.revealSoon(card);
    }
    if (document.hidden) {
      this.positionsStale = true;
      return;
    }
    if (this.positionsStale) {
      this.tellPositions();
      return;
    }
    for (const other of this.element.querySelectorAll('[aria-selected="true"]')) {
      if (other !== card) other.setAttribute('aria-selected', 'false');
    }
    if (card) {
      card.setAttribute('aria-selected', 'true');
      this.element.setAttribute('aria-activedescendant', card.id);
    } else {
      this.element.removeAttribute('aria-activedescendant');
    }
  }

  // The selection moved from card `before` to `card`: the tab stop of
  // "Load preview" moves with it, and the keyboard, when it was on the
  // button of the card left, goes back to the grid.
  placeLoadStops(before, card) {
    for (const node of [before, card]) {
      const parts = node ? this.cards.get(Number(node.dataset.id)) : null;
      if (parts?.card === node) this.placeLoadStop(parts);
    }
    if (before?.contains(document.activeElement) && before !== card) this.focus();
  }

  // Scrolls `card` into view in the next frame, before that frame lays the
  // page out. Scrolling at once would lay the grid out in the middle of
  // applying a new list (a search answer replaces up to 200 cards), and
  // again in the frame after the rest of the changes: several milliseconds
  // of every key press in the search field.
  revealSoon(card) {
    if (document.hidden) {
      // No frame comes while the window is hidden: at once (the scroll is
      // not drawn before the window shows).
      if (this.revealFrame !== null) cancelAnimationFrame(this.revealFrame);
      this.revealFrame = null;
      this.revealTarget = null;
      card.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
      return;
    }
    this.revealTarget = card;
    if (this.revealFrame !== null) return;
    this.revealFrame = requestAnimationFrame(() => {
      this.revealFrame = null;
      const target = this.revealTarget;
      this.revealTarget = null;
      if (target?.isConnected) target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    });
  }

  // The number of grid columns as laid out now; 3 when there is no grid.
  columns() {
    if (this.element.hidden || !this.element.isConnected) return 3;
    const tracks = getComputedStyle(this.element).gridTemplateColumns;
    if (!tracks || tracks === 'none') return 3;
    return Math.max(1, tracks.split(' ').filter(Boolean).length);
  }

  focus() {
    this.element.focus({ preventScroll: true });
  }

  // Shows or hides the numbers of the first nine cards.
  showNumbers(shown) {
    this.element.classList.toggle('show-numbers', shown);
  }

  indexOfCard(card) {
    return this.view.indexOfId(Number(card.dataset.id));
  }

  attachMouse() {
    const grid = this.element;
    const cardOf = (event) => event.target.closest?.('.card');
    let pressedOnButton = false;

    grid.addEventListener('mousedown', (event) => {
      pressedOnButton = Boolean(event.target.closest?.('.card-delete, .card-load'));
      const card = cardOf(event);
      if (card && event.button === 0 && !pressedOnButton) this.prepareDrag(card);
    });
    grid.addEventListener('click', (event) => {
      const card = cardOf(event);
      if (!card) return;
      if (event.target.closest('.card-delete')) {
        event.stopPropagation();
        this.view.deleteAt(this.indexOfCard(card));
        return;
      }
      this.view.select(this.indexOfCard(card));
      if (event.target.closest('.card-load')) this.loadPreview(Number(card.dataset.id));
    });
    grid.addEventListener('dblclick', (event) => {
      const card = cardOf(event);
      if (!card || event.target.closest('.card-delete, .card-load')) return;
      this.view.select(this.indexOfCard(card));
      this.view.pasteSelected();
    });
    grid.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      const card = cardOf(event);
      if (!card) return;
      this.view.openMenu(event.clientX, event.clientY, this.indexOfCard(card));
    });
    grid.addEventListener('dragstart', (event) => {
      const card = cardOf(event);
      if (!card || pressedOnButton) {
        event.preventDefault();
        return;
      }
      if (!this.fillDrag(card, event.dataTransfer)) event.preventDefault();
    });
  }

  // A cut text's whole text is fetched as soon as its card is pressed, so
  // that a drag that follows carries all of it.
  prepareDrag(card) {
    const id = Number(card.dataset.id);
    const parts = this.cards.get(id);
    if (!parts || parts.kind === KIND_IMAGE || parts.entry.truncated !== true) return;
    if (this.dragTexts.has(id) || textLengthOf(parts.entry) > DRAG_MAX_CHARS) return;
    const entry = parts.entry;
    this.dragTexts.set(id, null);
    this.loadText(entry).then(
      (text) => {
        if (this.cards.get(id)?.entry === entry && typeof text === 'string') this.dragTexts.set(id, text);
        else this.dragTexts.delete(id);
      },
      () => this.dragTexts.delete(id),
    );
  }

  // Puts the card's content on the drag; false when it cannot go yet (the
  // whole text of a cut entry has not arrived).
  fillDrag(card, data) {
    const parts = this.cards.get(Number(card.dataset.id));
    if (!parts) return false;
    const { entry, kind } = parts;
    data.effectAllowed = 'copy';
    if (kind === KIND_IMAGE) {
      const url = thumbnailDataUrl(card);
      if (url) data.setData('text/uri-list', url);
      data.setData('text/plain', entry.contentText || 'image');
    } else {
      let text = entry.contentText ?? '';
      if (entry.truncated === true) {
        text = this.dragTexts.get(entry.id);
        if (typeof text !== 'string') return false;
      }
      data.setData('text/plain', text);
      if (kind === KIND_LINK) data.setData('text/uri-list', text.trim());
    }
    data.setDragImage(card, card.offsetWidth / 2, 20);
    return true;
  }
}
