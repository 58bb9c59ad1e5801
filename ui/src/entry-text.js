// Texts measured and cut in Unicode code points, as the core counts them
// for the list's shortened texts. Pure logic.

// Number of code points of a string (a surrogate pair counts once).
export function codePointLength(text) {
  if (typeof text !== 'string') return 0;
  let pairs = 0;
  for (let i = 0; i < text.length - 1; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        pairs += 1;
        i += 1;
      }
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
    const unit = text.charCodeAt(units);
    if (unit >= 0xd800 && unit <= 0xdbff && units + 1 < text.length) {
      const next = text.charCodeAt(units + 1);
      units += next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
    } else {
      units += 1;
    }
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
