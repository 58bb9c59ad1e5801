// One card of the grid, built from an entry with DOM calls only.

import { el } from './dom.js';
import { KIND_IMAGE, KIND_LINK, badgeOf, entryKind } from './entry-kind.js';
import { cardLabel, imageSize, metaLine } from './entry-format.js';

export function entryUrl(id, what) {
  return `/items/${encodeURIComponent(String(id))}/${what}`;
}

// Answers {card, meta, kind, setLinkImage(src)}.
export function buildCard(entry, nowSeconds) {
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

  card.append(badgeNode, remove);

  let setLinkImage = () => {};
  if (kind === KIND_IMAGE) {
    card.append(buildImageBody(entry));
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
    body.append(og, el('div', 'card-url-text', entry.contentText ?? ''));
    card.append(body);
    setLinkImage = (src) => {
      if (typeof src === 'string' && src !== '') og.src = src;
    };
  } else {
    card.append(el('div', 'card-preview', entry.contentText ?? ''));
  }

  const meta = el('div', 'card-meta', metaLine(entry, nowSeconds));
  card.append(meta);
  return { card, meta, kind, setLinkImage };
}

function buildImageBody(entry) {
  const img = el('img', 'card-preview image loading');
  img.alt = 'clipboard image';
  img.draggable = false;
  img.loading = 'lazy';
  img.decoding = 'async';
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

// Refreshes what changes with time on a kept card (its age).
export function refreshCard(parts, entry, nowSeconds) {
  const meta = metaLine(entry, nowSeconds);
  if (parts.meta.textContent !== meta) parts.meta.textContent = meta;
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
