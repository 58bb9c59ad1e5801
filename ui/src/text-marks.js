// Where a card's text is marked as matching the search. Pure logic: the
// card turns the parts into text nodes and <mark> elements.

import { splitsPair } from './entry-text.js';

// Most marks one text gets; a card shows three lines, and a one-letter
// query in a long text would otherwise make hundreds of elements.
export const MARKS_MAX = 64;

// The ranges ([start, end), UTF-16 code units) made safe for `text`: whole
// numbers only, within the text, never splitting a surrogate pair, sorted,
// overlapping or touching ones joined, empty ones dropped, at most `max`.
export function cleanRanges(text, ranges, max = MARKS_MAX) {
  if (typeof text !== 'string' || !Array.isArray(ranges)) return [];
  const length = text.length;
  const spans = [];
  for (const range of ranges) {
    if (!Array.isArray(range) || range.length < 2) continue;
    let [start, end] = range;
    if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end)) continue;
    start = Math.max(0, Math.min(start, length));
    end = Math.max(0, Math.min(end, length));
    if (splitsPair(text, start)) start -= 1;
    if (splitsPair(text, end)) end += 1;
    if (end > start) spans.push([start, end]);
  }
  spans.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const joined = [];
  for (const span of spans) {
    const last = joined[joined.length - 1];
    if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
    else if (joined.length < max) joined.push([...span]);
    else break;
  }
  return joined;
}

// `text` cut into [{text, marked}] at the ranges; without ranges, one
// unmarked part (none for an empty text).
export function markedParts(text, ranges, max = MARKS_MAX) {
  const source = typeof text === 'string' ? text : '';
  const parts = [];
  let at = 0;
  for (const [start, end] of cleanRanges(source, ranges, max)) {
    if (start > at) parts.push({ text: source.slice(at, start), marked: false });
    parts.push({ text: source.slice(start, end), marked: true });
    at = end;
  }
  if (at < source.length) parts.push({ text: source.slice(at), marked: false });
  return parts;
}

// Ranges over a whole text moved onto its part [offset, offset + length):
// what falls outside is cut off. Used for the source name, the last part
// of the source application's identifier.
export function rangesWithin(ranges, offset, length) {
  if (!Array.isArray(ranges)) return [];
  const moved = [];
  for (const range of ranges) {
    if (!Array.isArray(range) || range.length < 2) continue;
    const start = Math.max(range[0] - offset, 0);
    const end = Math.min(range[1] - offset, length);
    if (end > start) moved.push([start, end]);
  }
  return moved;
}
