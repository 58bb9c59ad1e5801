// The preview panel beside the grid: the selected entry in full (a text, an
// image, or a link with its page's metadata), and the editor in edit mode.
// Each answer that arrives after the panel moved on is dropped.

import { host } from './bridge.js';
import { button, el, leaveThenRemove } from './dom.js';
import { KIND_IMAGE, KIND_LINK, entryKind, isEditable, panelTitle } from './entry-kind.js';
import { charactersText, formatCount } from './entry-format.js';
import { cardSignature } from './history-view.js';
import { entryUrl } from './card.js';
import { ItemEditor } from './item-editor.js';
import { EDITOR_MAX_CHARS, LINK_MAX_CHARS, PREVIEW_FIRST_CHARS, canEditLength, nextShownChars, shownLimit } from './text-limits.js';
import { codePointLength, sliceCodePoints, textLengthOf } from './entry-text.js';

// The host name of a link for the site row; for a text that is no valid
// address, what stands between the scheme and the first "/".
export function hostOf(link) {
  try {
    const host = new URL(link).hostname;
    if (host) return host;
  } catch {
    // not an address the URL parser takes
  }
  return link.replace(/^[a-z]+:\/\//i, '').split(/[/?#]/)[0];
}

export function tooLargeMessage(length) {
  return `This text is too large to edit here: it has ${charactersText(length)}, and the editor takes at most ${formatCount(EDITOR_MAX_CHARS)}.`;
}

export class PreviewPanel {
  // view: the history view; contentArea: where the panel goes;
  // focusGrid(): gives the keyboard back to the grid.
  constructor({ view, contentArea, focusGrid }) {
    this.view = view;
    this.contentArea = contentArea;
    this.focusGrid = focusGrid;
    this.element = null;
    this.shown = null;
    this.token = 0;
    this.editor = null;
    this.notice = null;
    // trimmed link -> metadata record, for the life of the page
    this.metaCache = new Map();
    this.content = null;

    view.store.subscribe((state, previous, changed) => {
      if (changed.has('entries') || changed.has('selected') || changed.has('previewOpen')) this.update(state, changed);
    });
    view.onEditRequested((id) => {
      if (this.shown?.id === id && !this.editor) this.enterEdit();
    });
  }

  update(state, changed = new Set()) {
    if (this.editor && !this.editor.closed && state.previewOpen && this.keepsEdit(state, changed)) return;
    const entry = state.previewOpen ? state.entries[state.selected] ?? null : null;
    if (!entry) {
      this.hide();
      return;
    }
    if (!this.element) this.build();
    if (!this.shown || this.shown.id !== entry.id) {
      this.begin(entry, state.openInEdit);
    } else if (this.shown.signature !== cardSignature(entry)) {
      this.replaced(entry);
    } else {
      this.shown.entry = entry;
    }
  }

  build() {
    const panel = el('section', 'preview-panel');
    panel.setAttribute('aria-label', 'Preview');
    const header = el('div', 'preview-header');
    this.title = el('div', 'preview-title');
    this.actions = el('div', 'preview-actions');
    header.append(this.title, this.actions);
    this.body = el('div', 'preview-body');
    panel.append(header, this.body);
    this.contentArea.append(panel);
    this.contentArea.classList.add('has-preview');
    this.element = panel;
  }

  hide() {
    this.dropEditor();
    this.token += 1;
    this.shown = null;
    this.content = null;
    if (!this.element) return;
    const panel = this.element;
    this.element = null;
    this.contentArea.classList.remove('has-preview');
    const hadFocus = panel.contains(document.activeElement);
    leaveThenRemove(panel, 'leaving');
    if (hadFocus) this.focusGrid();
  }

  // The panel begins to show an entry: what it showed before is dropped.
  begin(entry, openInEdit) {
    this.dropEditor();
    this.token += 1;
    this.notice = null;
    this.knownWhole = null;
    this.shown = { id: entry.id, signature: cardSignature(entry), entry, kind: entryKind(entry) };
    this.content = null;
    this.title.textContent = panelTitle(this.shown.kind);
    if (openInEdit && isEditable(entry) && this.enterEdit()) return;
    this.showView();
  }

  // The shown entry came back changed (a reload with a new hash, or a save).
  replaced(entry) {
    this.shown = { id: entry.id, signature: cardSignature(entry), entry, kind: entryKind(entry) };
    this.title.textContent = panelTitle(this.shown.kind);
    // An edit in progress keeps its working text.
    if (this.editor) return;
    // A whole text kept from the editor no longer serves a text of another
    // length.
    if (this.knownWhole && codePointLength(this.knownWhole.text) !== textLengthOf(entry)) this.knownWhole = null;
    this.token += 1;
    this.content = null;
    this.showView();
  }

  // An edit in progress outlives changes of the list: the view keeps its
  // entry selected while listed; an entry missing from a new list (deleted,
  // or not among a search's results) keeps the editor too, and the core is
  // asked whether it still exists. Only the user moving the selection to
  // another entry ends the edit (a deleted entry's edit ends by its own
  // Discard or Save as New). True when the panel stays as it is.
  keepsEdit(state, changed) {
    const editor = this.editor;
    if (editor.orphaned) return true;
    const at = state.entries.findIndex((item) => item.id === editor.id);
    if (at >= 0) return false;
    if (changed.has('entries')) {
      this.checkGone(editor);
      return true;
    }
    return !changed.has('selected');
  }

  async checkGone(editor) {
    this.goneChecks = (this.goneChecks ?? 0) + 1;
    const check = this.goneChecks;
    let text;
    try {
      text = await host.getItemText(editor.id, 0);
    } catch (error) {
      console.error('Failed to look for the edited entry:', error);
      return;
    }
    if (this.editor !== editor || editor.closed || check !== this.goneChecks) return;
    if (text === null) this.editedEntryGone(editor);
  }

  // The edited entry is gone: the editor says so and offers to save the
  // text as a new entry.
  editedEntryGone(editor) {
    if (this.editor !== editor) return;
    editor.orphan();
    this.renderHeader();
    if (!editor.area.isConnected) this.renderBody();
  }

  // Whether the editor holds a text the user has not saved yet (or is
  // saving it).
  hasUnsavedEdit() {
    const editor = this.editor;
    if (!editor || editor.closed) return false;
    return editor.saving || editor.orphaned || (editor.ready === true && editor.text() !== editor.original);
  }

  dropEditor() {
    if (!this.editor) return;
    const hadFocus = this.editor.area === document.activeElement;
    this.editor.dispose();
    this.view.releaseEntry(this.editor.id);
    this.editor = null;
    if (hadFocus) this.focusGrid();
  }

  // ---- view mode ----

  showView() {
    const { entry, kind } = this.shown;
    if (!this.content) {
      this.content = { kind };
      const token = this.token;
      if (kind === KIND_IMAGE) this.content.src = entryUrl(entry.id, 'image');
      else if (kind === KIND_LINK) this.loadLink(entry, token);
      else this.loadText(entry, token);
    }
    this.renderHeader();
    this.renderBody();
  }

  renderHeader() {
    const actions = [];
    if (this.editor) {
      actions.push(...this.editor.actions);
    } else {
      if (isEditable(this.shown.entry)) {
        const edit = button('preview-action', 'Edit', { title: 'Edit' });
        edit.addEventListener('click', () => this.enterEdit());
        actions.push(edit);
      }
      const close = button('preview-close', '\u00d7', { title: 'Close (Space)', label: 'Close' });
      close.addEventListener('click', () => this.view.closePreview());
      actions.push(close);
    }
    this.actions.replaceChildren(...actions);
  }

  renderBody() {
    if (this.editor) {
      this.body.replaceChildren(...this.editor.nodes);
      return;
    }
    const nodes = [];
    if (this.notice) {
      const notice = el('div', 'preview-notice', this.notice);
      notice.setAttribute('role', 'status');
      nodes.push(notice);
    }
    const { kind } = this.content;
    if (kind === KIND_IMAGE) nodes.push(this.imageView());
    else if (kind === KIND_LINK) nodes.push(this.linkView());
    else nodes.push(...this.textView());
    this.body.replaceChildren(...nodes);
    this.body.scrollTop = 0;
  }

  imageView() {
    const box = el('div', 'preview-image');
    const img = el('img');
    img.alt = 'preview';
    img.hidden = true;
    img.draggable = false;
    img.decoding = 'async';
    img.addEventListener('load', () => {
      img.hidden = false;
    });
    img.src = this.content.src;
    box.append(img);
    return box;
  }

  // The whole text of an entry when the page has it, else null.
  wholeText(entry) {
    if (this.knownWhole?.id === entry.id) return this.knownWhole.text;
    if (entry.truncated !== true) return entry.contentText ?? '';
    return null;
  }

  // ---- text ----

  async loadText(entry, token) {
    const total = textLengthOf(entry);
    const whole = this.wholeText(entry);
    const text = { part: entry.contentText ?? '', shown: 0, total, whole, loading: false, gone: false };
    this.content.text = text;
    const first = Math.min(total, PREVIEW_FIRST_CHARS);
    if (whole !== null) {
      text.shown = first;
      text.part = first >= total ? whole : sliceCodePoints(whole, first);
      return;
    }
    await this.showMoreText(token, first);
  }

  async showMoreText(token, chars) {
    const text = this.content?.text;
    if (!text || text.loading) return;
    if (text.whole !== null) {
      text.part = chars >= text.total ? text.whole : sliceCodePoints(text.whole, chars);
      text.shown = chars;
      if (this.content.text === text && !this.editor) this.renderBody();
      return;
    }
    text.loading = true;
    if (text.shown > 0) this.renderBody();
    let answer;
    try {
      answer = await host.getItemText(this.shown.id, chars >= text.total ? undefined : chars);
    } catch (error) {
      console.error('Failed to load the text:', error);
      answer = undefined;
    }
    if (token !== this.token || this.content?.text !== text) return;
    text.loading = false;
    if (typeof answer === 'string') {
      text.part = answer;
      text.shown = chars;
      if (chars >= text.total) text.whole = answer;
    } else if (answer === null) {
      text.gone = true;
    }
    if (!this.editor) this.renderBody();
  }

  textView() {
    const text = this.content.text;
    const nodes = [el('div', 'preview-text', text.part)];
    if (text.shown < text.total && !text.gone) {
      const row = el('div', 'preview-more');
      const shown = text.shown > 0 ? text.shown : Math.min(textLengthOf(this.shown.entry), text.part.length);
      row.append(el('span', 'preview-more-text', `Showing the first ${formatCount(shown)} of ${charactersText(text.total)}`));
      if (text.loading) {
        row.append(el('span', 'preview-more-loading', 'Loading…'));
      } else if (text.shown < shownLimit(text.total)) {
        const token = this.token;
        const more = button('preview-action', 'Show more');
        more.addEventListener('click', () => this.showMoreText(token, nextShownChars(text.shown, text.total)));
        row.append(more);
        if (text.total === shownLimit(text.total)) {
          const all = button('preview-action', 'Show all');
          all.addEventListener('click', () => this.showMoreText(token, text.total));
          row.append(all);
        }
      } else {
        row.append(el('span', 'preview-more-hint', 'The rest is too long to show here; paste the entry to use all of it.'));
      }
      nodes.push(row);
    }
    return nodes;
  }

  // ---- link ----

  async loadLink(entry, token) {
    const link = { text: entry.contentText ?? '', meta: null, loading: false };
    this.content.link = link;
    const whole = this.wholeText(entry);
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
      if (token !== this.token) return;
      if (typeof loaded !== 'string') {
        link.loading = false;
        if (!this.editor) this.renderBody();
        return;
      }
      link.text = loaded;
    }
    const key = link.text.trim();
    if (this.metaCache.has(key)) {
      link.meta = this.metaCache.get(key);
      link.loading = false;
      if (!this.editor) this.renderBody();
      return;
    }
    link.loading = true;
    if (!this.editor && this.content?.link === link) this.renderBody();
    let meta = null;
    try {
      meta = await host.fetchUrlMeta(key);
      if (meta && typeof meta === 'object') this.metaCache.set(key, meta);
      else meta = null;
    } catch {
      meta = null;
    }
    if (token !== this.token) return;
    link.meta = meta;
    link.loading = false;
    if (!this.editor) this.renderBody();
  }

  linkView() {
    const { text, meta, loading } = this.content.link;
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
    return column;
  }

  // ---- edit mode ----

  // Switches to edit mode; false (and a notice saying why) when the text
  // is too large for the editor.
  enterEdit() {
    const entry = this.shown?.entry;
    if (!isEditable(entry) || this.editor) return false;
    const length = textLengthOf(entry);
    if (!canEditLength(length)) {
      this.notice = tooLargeMessage(length);
      if (this.content) {
        this.renderBody();
      }
      return false;
    }
    this.notice = null;
    const id = entry.id;
    const whole = this.wholeText(entry) ?? this.content?.text?.whole ?? null;
    const editor = new ItemEditor({
      id,
      text: whole,
      loading: whole === null ? host.getItemText(id) : null,
      onSaved: (text, newId) => this.saved(editor, text, newId),
      onCancel: () => this.leaveEdit(editor),
      onRemoved: () => {
        if (this.editor === editor) this.view.closePreview();
      },
      onGone: () => this.editedEntryGone(editor),
    });
    this.editor = editor;
    this.view.holdEntry(id);
    this.renderHeader();
    this.renderBody();
    editor.focus();
    return true;
  }

  leaveEdit(editor) {
    if (this.editor !== editor) return;
    // Discarded: the entry it was about is gone, and so is the panel.
    if (editor.orphaned) {
      this.view.closePreview();
      return;
    }
    // The whole text the editor loaded serves the view too.
    if (typeof editor.original === 'string' && !this.content) this.knownWhole = { id: this.shown.id, text: editor.original };
    this.dropEditor();
    this.showView();
    this.focusGrid();
  }

  saved(editor, text, newId) {
    if (this.editor !== editor) return;
    if (newId !== undefined) {
      // Recorded as a new entry: the panel shows it once it is listed.
      this.dropEditor();
      if (Number.isSafeInteger(newId)) {
        this.view.showEntryWhenListed(newId).catch((error) => console.error('Failed to load the history:', error));
      } else {
        this.view.closePreview();
      }
      this.focusGrid();
      return;
    }
    const id = this.shown.id;
    this.dropEditor();
    // The list takes the new text at once; the panel shows it as it is
    // known whole, without asking the core for it.
    this.knownWhole = { id, text };
    const replaced = this.view.replaceEntryText(id, text);
    if (!replaced && this.shown?.id === id) {
      this.token += 1;
      this.content = null;
      this.showView();
    }
    this.focusGrid();
  }
}
