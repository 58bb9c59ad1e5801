// Sizes that keep the page quick whatever the size of an entry. Pure logic.

import { splitsPair } from './entry-text.js';

// Characters of each entry's text that the list asks for; cards never show
// more than three lines of it.
export const LIST_TEXT_CHARS = 2000;

// Characters of its text a card lays out. A card shows three lines, a few
// hundred characters at its widest; laid out whole, the texts of 200 cards
// cut at LIST_TEXT_CHARS take the page a few hundred milliseconds, which a
// search pays at every key press. A run of white space counts once, as the
// card shows it.
export const CARD_TEXT_CHARS = 400;

// Where the part of `text` that a card lays out ends (a UTF-16 index, never
// inside a surrogate pair).
export function cardTextEnd(text, max = CARD_TEXT_CHARS) {
  if (typeof text !== 'string') return 0;
  let shown = 0;
  let inSpace = false;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    const space = unit === 0x20 || unit === 0x09 || unit === 0x0a || unit === 0x0d || unit === 0x0c;
    if (space && inSpace) continue;
    inSpace = space;
    if (splitsPair(text, i)) continue;
    if (shown === max) return i;
    shown += 1;
  }
  return text.length;
}

// Characters the preview panel shows at first; "Show more" grows the shown
// part by this factor each time, up to the most the panel ever shows (laid
// out, a few million characters already take seconds and make scrolling
// sluggish; the whole of a longer text is for pasting).
export const PREVIEW_FIRST_CHARS = 100_000;
export const PREVIEW_GROWTH = 4;
export const PREVIEW_MAX_CHARS = 2_000_000;

// Largest text the editor opens. A text area lays its whole text out again
// on every typed character, so the cost grows with the text; measured in
// Chromium (tests/ui/browser/measure-editor.mjs), a text of this size
// takes about 13 ms of the page's main thread per key press, about one
// frame from key to screen. At 200,000 characters it is 20 ms, at 500,000
// about 100 ms and at 1,000,000 about 200 ms: typing stutters.
export const EDITOR_MAX_CHARS = 150_000;

// Links longer than this are not looked up (no address is that long).
export const LINK_MAX_CHARS = 65_536;

// The most of a text of `total` characters that the panel shows.
export function shownLimit(total) {
  return Math.min(total, PREVIEW_MAX_CHARS);
}

// How many characters the panel shows after one more "Show more".
export function nextShownChars(shown, total) {
  const limit = shownLimit(total);
  if (shown >= limit) return limit;
  return Math.min(limit, Math.max(PREVIEW_FIRST_CHARS, shown * PREVIEW_GROWTH));
}

export function canEditLength(length) {
  return length <= EDITOR_MAX_CHARS;
}

// Largest text a card can be dragged out with.
export const DRAG_MAX_CHARS = 5_000_000;

// Longest query the search field takes (the core refuses longer ones; the
// field counts UTF-16 units, never more code points than that).
export const SEARCH_MAX_CHARS = 1000;
