// Texts measured and cut in Unicode code points, as the core counts them
// for the list's shortened texts: the page's one place for surrogate
// pairs. Pure logic.

// The two halves of a surrogate pair, as UTF-16 code units.
export const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
export const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// Whether the UTF-16 index `at` falls between the halves of a pair.
export function splitsPair(text, at) {
  return at > 0 && at < text.length && isLowSurrogate(text.charCodeAt(at)) && isHighSurrogate(text.charCodeAt(at - 1));
}

// Number of code points of a string (a surrogate pair counts once).
export function codePointLength(text) {
  if (typeof text !== 'string') return 0;
  let pairs = 0;
  for (let i = 1; i < text.length; i += 1) {
    if (splitsPair(text, i)) {
      pairs += 1;
      i += 1;
    }
  }
  return text.length - pairs;
}

// The first `count` code points of a string, never splitting a pair.
export function sliceCodePoints(text, count) {
  if (typeof text !== 'string') return '';
  if (count <= 0) return '';
  let units = 0;
  let points = 0;
  while (units < text.length && points < count) {
    units += splitsPair(text, units + 1) ? 2 : 1;
    points += 1;
  }
  return units >= text.length ? text : text.slice(0, units);
}

// The full length of an entry's text in code points: the core's
// `textLength` for the list's entries, else measured.
export function textLengthOf(entry) {
  if (!entry) return 0;
  if (Number.isSafeInteger(entry.textLength) && entry.textLength >= 0) return entry.textLength;
  return codePointLength(entry.contentText ?? '');
}

// Whether the entry's `contentText` holds only the first part of its text.
export function isCut(entry) {
  return Boolean(entry) && entry.truncated === true;
}
