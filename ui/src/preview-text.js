// The preview panel's view of a text entry: its first part at once, more
// on "Show more" (and "Show all" when all of it can be shown), asked of the
// core unless the page has the whole text already.

import { host } from './bridge.js';
import { button, el } from './dom.js';
import { charactersText, formatCount } from './entry-format.js';
import { PREVIEW_FIRST_CHARS, nextShownChars, shownLimit } from './text-limits.js';
import { sliceCodePoints, textLengthOf } from './entry-text.js';

export class TextPreview {
  // entry: the listed entry; whole: its whole text when the page has it,
  // else null; changed(): the view has something new to show.
  constructor({ entry, whole, changed }) {
    this.entry = entry;
    this.changed = changed;
    this.disposed = false;
    const total = textLengthOf(entry);
    this.text = { part: entry.contentText ?? '', shown: 0, total, whole, loading: false, gone: false };
    const first = Math.min(total, PREVIEW_FIRST_CHARS);
    if (whole !== null) {
      this.text.shown = first;
      this.text.part = first >= total ? whole : sliceCodePoints(whole, first);
    } else {
      this.showMore(first);
    }
  }

  // The whole text once the view has it, else null.
  get wholeText() {
    return this.text.whole;
  }

  async showMore(chars) {
    const text = this.text;
    if (this.disposed || text.loading) return;
    if (text.whole !== null) {
      text.part = chars >= text.total ? text.whole : sliceCodePoints(text.whole, chars);
      text.shown = chars;
      this.changed();
      return;
    }
    text.loading = true;
    if (text.shown > 0) this.changed();
    let answer;
    try {
      answer = await host.getItemText(this.entry.id, chars >= text.total ? undefined : chars);
    } catch (error) {
      console.error('Failed to load the text:', error);
      answer = undefined;
    }
    if (this.disposed) return;
    text.loading = false;
    if (typeof answer === 'string') {
      text.part = answer;
      text.shown = chars;
      if (chars >= text.total) text.whole = answer;
    } else if (answer === null) {
      text.gone = true;
    }
    this.changed();
  }

  nodes() {
    const text = this.text;
    const nodes = [el('div', 'preview-text', text.part)];
    if (text.shown < text.total && !text.gone) {
      const row = el('div', 'preview-more');
      const shown = text.shown > 0 ? text.shown : Math.min(textLengthOf(this.entry), text.part.length);
      row.append(el('span', 'preview-more-text', `Showing the first ${formatCount(shown)} of ${charactersText(text.total)}`));
      if (text.loading) {
        row.append(el('span', 'preview-more-loading', 'Loading…'));
      } else if (text.shown < shownLimit(text.total)) {
        const more = button('preview-action', 'Show more');
        more.addEventListener('click', () => this.showMore(nextShownChars(text.shown, text.total)));
        row.append(more);
        if (text.total === shownLimit(text.total)) {
          const all = button('preview-action', 'Show all');
          all.addEventListener('click', () => this.showMore(text.total));
          row.append(all);
        }
      } else {
        row.append(el('span', 'preview-more-hint', 'The rest is too long to show here; paste the entry to use all of it.'));
      }
      nodes.push(row);
    }
    return nodes;
  }

  // The panel moved on: answers that arrive later are dropped.
  dispose() {
    this.disposed = true;
  }
}
