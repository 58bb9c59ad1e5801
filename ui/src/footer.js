// The footer: the settings button, the key hints (other ones while
// searching), the counter, which a screen reader announces as a position,
// and after a delete the offer to undo it.

import { button, el } from './dom.js';
import { counterText, matchPositionText, matchesCounterText, positionText } from './entry-format.js';

const SVG = 'http://www.w3.org/2000/svg';

// The gear: a circle of radius 3 inside a ring of eight teeth, drawn in a
// 24-unit box with 2-unit round strokes in the current text colour.
function gearOutline() {
  const point = (radius, degrees) => {
    const angle = (degrees * Math.PI) / 180;
    return `${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`;
  };
  const points = [];
  for (let tooth = 0; tooth < 8; tooth += 1) {
    const middle = tooth * 45;
    points.push(point(7.4, middle - 14), point(9.8, middle - 8), point(9.8, middle + 8), point(7.4, middle + 14));
  }
  return `M${points.join('L')}Z`;
}

function gearIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({
    viewBox: '0 0 24 24', width: '14', height: '14', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  })) {
    svg.setAttribute(name, value);
  }
  const ring = document.createElementNS(SVG, 'path');
  ring.setAttribute('d', gearOutline());
  const hub = document.createElementNS(SVG, 'circle');
  hub.setAttribute('cx', '12');
  hub.setAttribute('cy', '12');
  hub.setAttribute('r', '3');
  svg.append(ring, hub);
  return svg;
}

export const KEY_HINTS = ['↑↓←→ Nav', '⏎ Paste', 'Space Preview', '⌫ Del', 'Esc Close'];
export const SEARCH_KEY_HINTS = ['↑↓←→ Nav', '⏎ Paste', '⇧Del Delete', 'Esc Clear'];
// Where the footer is too narrow for every hint, these go first, in this
// order (the rest stay whole: pasting and closing are always told).
const HINTS_DROPPED_FIRST = ['↑↓←→ Nav', '⌫ Del', '⇧Del Delete', 'Space Preview'];

const HINT_SEPARATOR = ' \u00a0 ';

export class Footer {
  // search: the search controller; undo: the offer to undo a delete.
  constructor({ view, search, undo, onSettings }) {
    this.element = el('div', 'footer');
    const settings = button('footer-settings', undefined, { title: 'Settings', label: 'Settings' });
    settings.append(gearIcon());
    settings.addEventListener('click', () => onSettings());
    this.hints = el('span', 'footer-hints');
    this.hintParts = [];
    // "Deleted · Undo" after a delete, in place of the hints.
    this.undo = el('span', 'footer-undo');
    this.undo.setAttribute('role', 'status');
    const undoButton = button('footer-undo-button', 'Undo', { title: 'Undo (Ctrl+Z)' });
    undoButton.setAttribute('aria-keyshortcuts', 'Control+Z');
    undoButton.addEventListener('click', () => undo.undo());
    // The message is a block of its own: WebKit's accessible tree keeps the
    // text of a block, and drops an inline one beside the button.
    this.undoParts = [el('div', 'footer-undo-text', 'Deleted · '), undoButton];
    this.counter = el('span', 'footer-counter', '0 items');
    this.counter.setAttribute('aria-hidden', 'true');
    this.position = el('span', 'footer-position visually-hidden');
    this.position.setAttribute('role', 'status');
    this.position.setAttribute('aria-live', 'polite');
    this.element.append(settings, this.hints, this.undo, this.counter, this.position);

    view.store.subscribe((state, previous, changed) => {
      if (changed.has('entries') || changed.has('selected') || changed.has('results')) this.render(state);
    });
    undo.onChange((count) => this.renderUndo(count > 0));
    search.onChange((open) => this.renderHints(open ? SEARCH_KEY_HINTS : KEY_HINTS));
    this.renderHints(search.isOpen ? SEARCH_KEY_HINTS : KEY_HINTS);
    this.render(view.store.get());
    this.renderUndo(false);
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.fitHints()).observe(this.element);
  }

  // The hints, each whole in a span of its own, between separators.
  renderHints(hints) {
    this.hintParts = hints.map((text, index) => ({
      text,
      hint: el('span', 'footer-hint', text),
      separator: index === 0 ? null : el('span', 'footer-hint-separator', HINT_SEPARATOR),
    }));
    this.hints.replaceChildren(...this.hintParts.flatMap(({ hint, separator }) => (separator ? [separator, hint] : [hint])));
    if (this.hints.isConnected) this.fitHints();
  }

  // Shows as many hints as the footer has room for: all of them, else
  // without the ones dropped first, never a hint cut short.
  fitHints() {
    if (this.hints.hidden || !this.hints.isConnected) return;
    for (const part of this.hintParts) part.hint.hidden = false;
    this.showSeparators();
    for (const text of HINTS_DROPPED_FIRST) {
      if (this.hints.scrollWidth <= this.hints.clientWidth) break;
      const part = this.hintParts.find((candidate) => candidate.text === text);
      if (!part) continue;
      part.hint.hidden = true;
      this.showSeparators();
    }
  }

  // A separator stands only between two shown hints.
  showSeparators() {
    let shownBefore = false;
    for (const { hint, separator } of this.hintParts) {
      if (separator) separator.hidden = hint.hidden || !shownBefore;
      if (!hint.hidden) shownBefore = true;
    }
  }

  render({ entries, selected, results }) {
    if (results) {
      this.counter.textContent = matchesCounterText(selected, entries.length, results.total);
      this.announcePosition(matchPositionText(selected, entries.length, results.total));
    } else {
      this.counter.textContent = counterText(selected, entries.length);
      this.announcePosition(positionText(selected, entries.length));
    }
  }

  // A new position goes into the status region as a new element: a screen
  // reader on the desktop hears a live region when an element is added to
  // it (WebKit tells nothing of a changed text node there).
  announcePosition(text) {
    if (this.position.textContent === text) return;
    this.position.replaceChildren(el('div', 'footer-position-text', text));
  }

  // The status region stays in the page, so that a screen reader announces
  // its text when it fills.
  renderUndo(offered) {
    const hidden = this.hints.hidden;
    this.hints.hidden = offered;
    if (hidden && !offered) this.fitHints();
    if (offered) {
      if (this.undo.childNodes.length === 0) this.undo.append(...this.undoParts);
    } else {
      this.undo.replaceChildren();
    }
  }
}
