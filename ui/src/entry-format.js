// Texts the page writes about an entry: its age, its source, its size and
// the label a screen reader reads for its card. Pure logic.

import { KIND_IMAGE, KIND_LINK, badgeOf } from './entry-kind.js';
import { sliceCodePoints, textLengthOf } from './entry-text.js';

// Age of an entry from its `createdAt` (seconds since the epoch) at
// `nowSeconds`: "just now" under a minute, then whole minutes, hours and
// days, rounded down.
export function ageText(createdAt, nowSeconds) {
  const n = Math.max(0, Math.floor(nowSeconds - (Number(createdAt) || 0)));
  if (n < 60) return 'just now';
  if (n < 3600) return `${Math.floor(n / 60)}m ago`;
  if (n < 86400) return `${Math.floor(n / 3600)}h ago`;
  return `${Math.floor(n / 86400)}d ago`;
}

// The short name of the source application: what follows the last "." of
// its identifier ("org.gnome.TextEditor" gives "TextEditor").
export function sourceName(sourceApp) {
  if (typeof sourceApp !== 'string' || sourceApp === '') return '';
  return sourceApp.slice(sourceApp.lastIndexOf('.') + 1);
}

// The meta line's parts: the source name ('' when none) and the age.
export function metaParts(entry, nowSeconds) {
  return { source: sourceName(entry?.sourceApp), age: ageText(entry?.createdAt, nowSeconds) };
}

export function metaLine(entry, nowSeconds) {
  const source = sourceName(entry?.sourceApp);
  const age = ageText(entry?.createdAt, nowSeconds);
  return source ? `${source} · ${age}` : age;
}

const grouped = new Intl.NumberFormat('en-US');

export function formatCount(count) {
  return grouped.format(count);
}

export function charactersText(count) {
  return `${formatCount(count)} ${count === 1 ? 'character' : 'characters'}`;
}

// "1440x900" as the core stores an image's size, or null.
export function imageSize(entry) {
  const match = /^(\d+)x(\d+)$/.exec(entry?.contentText ?? '');
  if (!match) return null;
  return { width: Number(match[1]), height: Number(match[2]) };
}

const LABEL_TEXT_CHARS = 120;

function shortText(text) {
  const oneLine = (text ?? '').replace(/\s+/gu, ' ').trim();
  const cut = sliceCodePoints(oneLine, LABEL_TEXT_CHARS);
  return cut === oneLine ? oneLine : `${cut}…`;
}

// What a screen reader says for a card: kind, text or size, source, age.
export function cardLabel(entry, kind, nowSeconds) {
  const parts = [kind === KIND_LINK ? 'Link' : badgeOf(kind).text];
  if (entry?.pinned === true) parts.unshift('Pinned');
  if (kind === KIND_IMAGE) {
    const size = imageSize(entry);
    parts.push(size ? `${size.width} by ${size.height} pixels` : 'image');
  } else {
    const text = shortText(entry?.contentText);
    parts.push(text === '' ? 'empty' : text);
    const length = textLengthOf(entry);
    if (length > LABEL_TEXT_CHARS) parts.push(charactersText(length));
  }
  const source = sourceName(entry?.sourceApp);
  if (source) parts.push(source);
  parts.push(ageText(entry?.createdAt, nowSeconds));
  return parts.join(', ');
}

// The counter of the footer ("3/17 items", or "0 items" when empty) and the
// position a screen reader announces.
export function counterText(selected, count) {
  if (count === 0) return '0 items';
  return `${Math.min(selected, count - 1) + 1}/${count} items`;
}

export function positionText(selected, count) {
  if (count === 0) return 'No items';
  return `Item ${Math.min(selected, count - 1) + 1} of ${count}`;
}

// The counter while the entries are search results: the selected position
// and the number of matches in the whole history ("3/17 matches", or "0
// matches"), and what a screen reader announces.
export function matchesCounterText(selected, shown, total) {
  if (shown === 0) return '0 matches';
  return `${Math.min(selected, shown - 1) + 1}/${total} matches`;
}

export function matchPositionText(selected, shown, total) {
  if (shown === 0) return 'No matches';
  return `Match ${Math.min(selected, shown - 1) + 1} of ${total}`;
}
