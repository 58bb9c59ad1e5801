// The preview panel's view of a link entry: the address with its page's
// title, description, image and site as the core fetches them, and a button
// that opens the page in a window of its own. What is known of the page
// comes from the links' shared records (link-previews.js), so a link the
// card asked for is not asked for again; one held back shows "Load
// preview" instead.

import { host } from './bridge.js';
import { button, el } from './dom.js';
import { LINK_MAX_CHARS } from './text-limits.js';
import { textLengthOf } from './entry-text.js';

// The host name of a link for the site row; for a text that is no valid
// address, what stands between the scheme and the first "/".
export function hostOf(link) {
  try {
    const name = new URL(link).hostname;
    if (name) return name;
  } catch {
    // not an address the URL parser takes
  }
  return link.replace(/^[a-z]+:\/\//i, '').split(/[/?#]/)[0];
}

export const LOAD_PREVIEW_TEXT = 'Load preview';
// Why a link's page was not looked up, by the core's reason.
export const DEFERRED_TEXT = Object.freeze({
  single_use: 'This link looks like a single-use link, so its page was not opened.',
  off: 'Link previews are off.',
});

let deferredNotes = 0;

export class LinkPreview {
  // entry: the listed entry; whole: its whole text when the page has it,
  // else null; linkPreviews: the links' shared records; changed(): the view
  // has something new to show.
  constructor({ entry, whole, linkPreviews, changed }) {
    this.changed = changed;
    this.linkPreviews = linkPreviews;
    this.disposed = false;
    this.unwatch = null;
    // record: the link's (link-previews.js), once its text is known.
    this.link = { text: entry.contentText ?? '', record: null, loading: false };
    this.load(entry, whole);
  }

  async load(entry, whole) {
    const link = this.link;
    if (whole !== null) {
      link.text = whole;
    } else {
      if (textLengthOf(entry) > LINK_MAX_CHARS) return;
      link.loading = true;
      let loaded = null;
      try {
        loaded = await host.getItemText(entry.id);
      } catch (error) {
        console.error('Failed to load the text:', error);
      }
      if (this.disposed) return;
      if (typeof loaded !== 'string') {
        link.loading = false;
        this.changed();
        return;
      }
      link.text = loaded;
    }
    const key = link.text.trim();
    link.loading = false;
    this.unwatch = this.linkPreviews.watch(key, (record) => {
      if (this.disposed) return;
      link.record = record;
      this.changed();
    });
  }

  nodes() {
    const { text, record } = this.link;
    const key = text.trim();
    const loading = this.link.loading || record?.state === 'loading';
    const meta = record?.state === 'ready' ? record.meta : null;
    const column = el('div', 'preview-link');
    // Only strings are kept in a record: an address is never anything else.
    const field = (name) => meta?.[name] ?? null;

    const image = field('image');
    if (image) {
      const hero = el('div', 'preview-link-hero');
      const img = el('img');
      img.alt = '';
      img.draggable = false;
      img.addEventListener('error', () => {
        img.hidden = true;
      });
      img.src = image;
      hero.append(img);
      column.append(hero);
    }

    const body = el('div', 'preview-link-body');
    const favicon = field('favicon');
    if (favicon) {
      const site = el('div', 'preview-link-site');
      const icon = el('img');
      icon.alt = '';
      icon.width = 16;
      icon.height = 16;
      icon.draggable = false;
      icon.addEventListener('error', () => {
        icon.hidden = true;
      });
      icon.src = favicon;
      site.append(icon, el('span', 'preview-link-site-name', field('site_name') ?? hostOf(key)));
      body.append(site);
    }
    const title = field('title');
    if (title) body.append(el('div', 'preview-link-title', title));
    else if (loading) body.append(el('div', 'preview-link-loading', 'Loading…'));
    const description = field('description');
    if (description) body.append(el('div', 'preview-link-desc', description));
    body.append(el('div', 'preview-link-url', text));
    if (record?.state === 'deferred') body.append(...this.deferredNodes(key, record.reason));
    const open = button('preview-link-open', 'Open in Window');
    open.addEventListener('click', () => {
      host.openPreview(key).catch(() => {});
    });
    body.append(open);
    column.append(body);
    return [column];
  }

  // Why the page was not looked up, and the button that looks it up.
  deferredNodes(key, reason) {
    const why = el('div', 'preview-link-deferred', DEFERRED_TEXT[reason] ?? DEFERRED_TEXT.single_use);
    why.id = `preview-link-deferred-${++deferredNotes}`;
    const load = button('preview-link-load', LOAD_PREVIEW_TEXT);
    load.setAttribute('aria-describedby', why.id);
    // Enter and Space press it; the popup's own keys must not hear them.
    load.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
    });
    load.addEventListener('click', () => {
      this.linkPreviews.load(key);
    });
    return [why, load];
  }

  // The panel moved on: answers that arrive later are dropped.
  dispose() {
    this.disposed = true;
    this.unwatch?.();
    this.unwatch = null;
  }
}
