// The preview panel's view of a link entry: the address with its page's
// title, description, image and site as the core fetches them, and a button
// that opens the page in a window of its own.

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

export class LinkPreview {
  // entry: the listed entry; whole: its whole text when the page has it,
  // else null; metaCache: trimmed link -> metadata record, shared by the
  // panel's link views; changed(): the view has something new to show.
  constructor({ entry, whole, metaCache, changed }) {
    this.changed = changed;
    this.metaCache = metaCache;
    this.disposed = false;
    this.link = { text: entry.contentText ?? '', meta: null, loading: false };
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
    if (this.metaCache.has(key)) {
      this.metaCache.use(key, entry.id);
      link.meta = this.metaCache.get(key);
      link.loading = false;
      this.changed();
      return;
    }
    link.loading = true;
    this.changed();
    let meta = null;
    try {
      meta = await host.fetchUrlMeta(key);
      if (meta && typeof meta === 'object') this.metaCache.set(key, meta, entry.id);
      else meta = null;
    } catch {
      meta = null;
    }
    if (this.disposed) return;
    link.meta = meta;
    link.loading = false;
    this.changed();
  }

  nodes() {
    const { text, meta, loading } = this.link;
    const key = text.trim();
    const column = el('div', 'preview-link');
    const field = (name) => (meta && typeof meta[name] === 'string' && meta[name] !== '' ? meta[name] : null);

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
    const open = button('preview-link-open', 'Open in Window');
    open.addEventListener('click', () => {
      host.openPreview(key).catch(() => {});
    });
    body.append(open);
    column.append(body);
    return [column];
  }

  // The panel moved on: answers that arrive later are dropped.
  dispose() {
    this.disposed = true;
  }
}
