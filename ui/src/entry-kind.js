// What kind of entry a history item is, as the cards and the preview panel
// show it. Pure logic: no DOM, so it runs under Node as well.

export const KIND_IMAGE = 'image';
export const KIND_LINK = 'link';
export const KIND_TEXT = 'text';

// White space as String.prototype.trim understands it, so that the rule and
// the trimmed key agree on every character.
const WHITE_SPACE = /\s/u;
const LINK_START = /^https?:\/\//i;

// True when the text, trimmed at both ends, starts with http:// or https://
// (letters in any case), has at least one more character and holds no
// white space. An empty or missing text is never a link. The core applies
// the same rule to every entry it lists (`isLink`); the page needs it only
// for a text it has just saved itself, shown before the core lists it.
export function isLinkText(text) {
  if (typeof text !== 'string') return false;
  const trimmed = text.trim();
  const start = LINK_START.exec(trimmed);
  if (!start) return false;
  if (trimmed.length <= start[0].length) return false;
  return !WHITE_SPACE.test(trimmed);
}

// Whether an entry is a link is the core's answer (`isLink`, decided on the
// whole text even when the list sends only its start).
export function entryKind(entry) {
  if (!entry) return KIND_TEXT;
  if (entry.contentType === 'image') return KIND_IMAGE;
  return entry.isLink === true ? KIND_LINK : KIND_TEXT;
}

const BADGES = {
  [KIND_IMAGE]: { text: 'Image', className: 'image' },
  [KIND_LINK]: { text: 'URL', className: 'url' },
  [KIND_TEXT]: { text: 'Text', className: 'text' },
};

export function badgeOf(kind) {
  return BADGES[kind] ?? BADGES[KIND_TEXT];
}

// The preview panel's title.
export function panelTitle(kind) {
  if (kind === KIND_IMAGE) return 'Image';
  if (kind === KIND_LINK) return 'Link';
  return 'Text';
}

export function isEditable(entry) {
  return Boolean(entry) && entry.contentType !== 'image';
}
