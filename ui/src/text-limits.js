// Sizes that keep the page quick whatever the size of an entry. Pure logic.

// Characters of each entry's text that the list asks for; cards never show
// more than three lines of it.
export const LIST_TEXT_CHARS = 2000;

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
