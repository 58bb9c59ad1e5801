// One card of the grid, built from an entry with DOM calls only. Search
// results carry matched ranges, which the card marks in its text and its
// source name; a pinned entry carries the pin mark.

import { button, el } from './dom.js';
import { KIND_IMAGE, KIND_LINK, badgeOf, entryKind } from './entry-kind.js';
import { cardLabel, imageSize, metaParts } from './entry-format.js';
import { markedParts, rangesWithin } from './text-marks.js';
import { cardTextEnd } from './text-limits.js';

const SVG = 'http://www.w3.org/2000/svg';

// The card's text: the part of the entry's text a card can show, with the
// search marks that fall in it.
function fillCardText(node, entry) {
  const text = entry.contentText ?? '';
  fillMarked(node, text.slice(0, cardTextEnd(text)), entry.matches);
}

// Fills `node` with `text` as text nodes, the parts in `ranges` inside
// <mark> elements.
export function fillMarked(node, text, ranges) {
  const parts = markedParts(text ?? '', ranges);
  if (parts.length <= 1 && !parts[0]?.marked) {
    node.textContent = text ?? '';
    return;
  }
  node.replaceChildren(...parts.map((part) => (part.marked ? el('mark', 'match', part.text) : document.createTextNode(part.text))));
}

// A push pin, drawn in a 24-unit box in the current text colour.
function pinIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({
    viewBox: '0 0 24 24', width: '12', height: '12', fill: 'currentColor', 'aria-hidden': 'true',
  })) {
    svg.setAttribute(name, value);
  }
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', 'M15 3l6 6-3 1-3.5 3.5.5 4.5-2 2-4-4-5 5H3v-1l5-5-4-4 2-2 4.5.5L14 6z');
  svg.append(path);
  return svg;
}

function pinMark() {
  const mark = el('span', 'card-pin');
  mark.setAttribute('role', 'img');
  mark.setAttribute('aria-label', 'Pinned');
  mark.title = 'Pinned';
  mark.append(pinIcon());
  return mark;
}

// What decides the marks of a card: the ranges it was drawn with.
function marksKey(entry) {
  if (!entry.matches && !entry.sourceMatches) return '';
  return JSON.stringify([entry.matches ?? null, entry.sourceMatches ?? null]);
}

function fillMeta(parts, entry, nowSeconds) {
  const { source, age } = metaParts(entry, nowSeconds);
  const sourceApp = typeof entry.sourceApp === 'string' ? entry.sourceApp : '';
  const ranges = rangesWithin(entry.sourceMatches, sourceApp.length - source.length, source.length);
  const key = JSON.stringify([source, age, ranges]);
  if (parts.metaKey === key) return;
  parts.metaKey = key;
  fillMarked(parts.source, source, ranges);
  parts.separator.textContent = source ? ' · ' : '';
  parts.age.textContent = age;
}

export function entryUrl(id, what) {
  return `/items/${encodeURIComponent(String(id))}/${what}`;
}

// What a link card whose page was not looked up offers (link-previews.js).
export const LOAD_PREVIEW_TEXT = 'Load preview';
export const LOADING_PREVIEW_TEXT = 'Loading preview\u2026';

// Answers {card, meta, kind, setLinkRecord(record), loadButton, ...} (the
// parts that refreshCard updates). `thumbnailAtOnce`: the card is among
// those the next showing draws (see setThumbnailAtOnce).
export function buildCard(entry, nowSeconds, { thumbnailAtOnce = false } = {}) {
  const kind = entryKind(entry);
  const badge = badgeOf(kind);

  const card = el('div', 'card card-enter');
  card.id = `card-${entry.id}`;
  card.dataset.id = String(entry.id);
  card.setAttribute('role', 'option');
  card.setAttribute('aria-selected', 'false');
  card.setAttribute('aria-label', cardLabel(entry, kind, nowSeconds));
  card.draggable = true;
  card.addEventListener('animationend', (event) => {
    if (event.target === card) card.classList.remove('card-enter');
  });

  const badgeNode = el('span', `card-badge ${badge.className}`, badge.text);
  badgeNode.setAttribute('aria-hidden', 'true');

  const remove = el('button', 'card-delete', '\u00d7');
  remove.type = 'button';
  remove.title = 'Delete (Backspace)';
  remove.tabIndex = -1;
  remove.setAttribute('aria-hidden', 'true');
  remove.draggable = false;

  // Shown while Ctrl is held on the first nine cards (Ctrl+1 … Ctrl+9
  // paste them); the card's aria-keyshortcuts tells it to screen readers.
  const number = el('span', 'card-number');
  number.setAttribute('aria-hidden', 'true');

  card.append(badgeNode, number, remove);

  let setLinkRecord = () => {};
  let loadButton = null;
  let textNode = null;
  let thumbnail = null;
  if (kind === KIND_IMAGE) {
    thumbnail = buildImageBody(entry, thumbnailAtOnce);
    card.append(thumbnail);
  } else if (kind === KIND_LINK) {
    const body = el('div', 'card-link');
    const og = el('img', 'card-og');
    og.alt = '';
    og.hidden = true;
    og.draggable = false;
    og.decoding = 'async';
    og.addEventListener('load', () => {
      og.hidden = false;
    });
    og.addEventListener('error', () => {
      og.hidden = true;
    });
    textNode = el('div', 'card-url-text');
    fillCardText(textNode, entry);
    // Shown while the link's page is held back. It is a tab stop only on
    // the selected card (the grid keeps the arrows, Enter and Space); the
    // keys that press it are its own.
    loadButton = button('card-load', LOAD_PREVIEW_TEXT);
    loadButton.id = `card-${entry.id}-load`;
    textNode.id = `card-${entry.id}-address`;
    // Which link it loads, for a reader that meets it apart from its card.
    loadButton.setAttribute('aria-describedby', textNode.id);
    loadButton.hidden = true;
    loadButton.tabIndex = -1;
    loadButton.draggable = false;
    loadButton.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
    });
    body.append(og, textNode, loadButton);
    card.append(body);
    // record: the link's (link-previews.js). Only a string becomes the
    // image's address.
    setLinkRecord = (record) => {
      const image = record.state === 'ready' ? record.meta.image : null;
      if (typeof image === 'string' && image !== '' && og.getAttribute('src') !== image) og.src = image;
      const loading = record.state === 'loading' && record.load === true;
      loadButton.hidden = record.state !== 'deferred' && !loading;
      loadButton.textContent = loading ? LOADING_PREVIEW_TEXT : LOAD_PREVIEW_TEXT;
      if (loading) loadButton.setAttribute('aria-disabled', 'true');
      else loadButton.removeAttribute('aria-disabled');
    };
  } else {
    textNode = el('div', 'card-preview');
    fillCardText(textNode, entry);
    card.append(textNode);
  }

  const meta = el('div', 'card-meta');
  const parts = {
    card, meta, kind, setLinkRecord, loadButton, textNode, number, thumbnail,
    source: el('span', 'card-source'), separator: document.createTextNode(''), age: el('span', 'card-age'),
    pin: null, marks: marksKey(entry), metaKey: null,
  };
  meta.append(parts.source, parts.separator, parts.age);
  fillMeta(parts, entry, nowSeconds);
  setPinned(parts, entry.pinned === true);
  card.append(meta);
  return parts;
}

function setPinned(parts, pinned) {
  if (pinned && !parts.pin) {
    parts.pin = pinMark();
    parts.card.classList.add('pinned');
    parts.card.insertBefore(parts.pin, parts.number);
  } else if (!pinned && parts.pin) {
    parts.pin.remove();
    parts.pin = null;
    parts.card.classList.remove('pinned');
  }
}

// The number shown while Ctrl is held (1 to 9), or null for none; with
// `tell`, also the key that pastes the card, for assistive technology
// (tellCardNumber does that alone, later).
export function setCardNumber(parts, number, tell = true) {
  const text = number === null ? '' : String(number);
  if (parts.number.textContent !== text) parts.number.textContent = text;
  if (tell) tellCardNumber(parts, number);
}

export function tellCardNumber(parts, number) {
  const keys = number === null ? null : `Control+${number}`;
  if (parts.card.getAttribute('aria-keyshortcuts') === keys) return;
  if (keys === null) parts.card.removeAttribute('aria-keyshortcuts');
  else parts.card.setAttribute('aria-keyshortcuts', keys);
}

// A thumbnail the next showing draws (its card is among the first ones)
// is loaded and decoded at once, also while the window is hidden, so that
// the showing has it in its first frame: a lazy image waits for a frame to
// see whether it is in view, an asynchronously decoded one for another to
// be drawn. The others load when scrolled near.
function setThumbnailAtOnce(img, atOnce) {
  img.loading = atOnce ? 'eager' : 'lazy';
  img.decoding = atOnce ? 'sync' : 'async';
}

// Makes the card's thumbnail one of those loaded at once (see above).
export function loadThumbnailAtOnce(parts) {
  if (parts.thumbnail && parts.thumbnail.loading !== 'eager') setThumbnailAtOnce(parts.thumbnail, true);
}

function buildImageBody(entry, atOnce) {
  const img = el('img', 'card-preview image loading');
  img.alt = 'clipboard image';
  img.draggable = false;
  setThumbnailAtOnce(img, atOnce);
  // The stored size gives the box its shape before the thumbnail arrives,
  // so cards do not jump as thumbnails load.
  const size = imageSize(entry);
  if (size && size.width > 0 && size.height > 0) {
    img.width = size.width;
    img.height = size.height;
  }
  img.addEventListener('load', () => img.classList.remove('loading'));
  img.addEventListener('error', () => img.remove());
  img.src = entryUrl(entry.id, 'thumbnail');
  return img;
}

// Refreshes what changes on a kept card: its age, its pin, its marks (the
// same entry matches other words as the query changes).
export function refreshCard(parts, entry, nowSeconds) {
  const marks = marksKey(entry);
  if (marks !== parts.marks) {
    parts.marks = marks;
    if (parts.textNode) fillCardText(parts.textNode, entry);
  }
  fillMeta(parts, entry, nowSeconds);
  setPinned(parts, entry.pinned === true);
  const label = cardLabel(entry, parts.kind, nowSeconds);
  if (parts.card.getAttribute('aria-label') !== label) parts.card.setAttribute('aria-label', label);
}

// The loaded thumbnail as a PNG data URL (what a drop target can keep), or
// null when it has not loaded.
export function thumbnailDataUrl(card) {
  const img = card.querySelector('img.card-preview');
  if (!img || !img.complete || img.naturalWidth === 0) return null;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    return canvas.toDataURL('image/png');
  } catch {
    return new URL(img.getAttribute('src'), location.href).href;
  }
}
