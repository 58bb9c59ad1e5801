// The preview panel beside the grid: a shell with a title, actions and a
// body that shows the selected entry in full through the view of its kind
// (preview-text.js, preview-link.js, preview-image.js), or the editor
// (item-editor.js) in edit mode. Each answer that arrives after the panel
// moved on is dropped.

import { host } from './bridge.js';
import { button, el, leaveThenRemove } from './dom.js';
import { KIND_IMAGE, KIND_LINK, KIND_TEXT, entryKind, isEditable, panelTitle } from './entry-kind.js';
import { charactersText, formatCount } from './entry-format.js';
import { cardSignature } from './history-view.js';
import { ItemEditor } from './item-editor.js';
import { ImagePreview } from './preview-image.js';
import { LinkPreview } from './preview-link.js';
import { createListedCache } from './listed-cache.js';
import { TextPreview } from './preview-text.js';
import { EDITOR_MAX_CHARS, canEditLength } from './text-limits.js';
import { codePointLength, textLengthOf } from './entry-text.js';

// The view that shows an entry of each kind.
const KIND_VIEWS = { [KIND_IMAGE]: ImagePreview, [KIND_LINK]: LinkPreview, [KIND_TEXT]: TextPreview };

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
    this.editor = null;
    this.notice = null;
    // trimmed link -> metadata record, while an entry of the link is
    // listed (see listed-cache.js)
    this.metaCache = createListedCache();
    // The view of the shown entry's kind (null until it is shown).
    this.content = null;

    view.store.subscribe((state, previous, changed) => {
      // The whole list's entries bound what is kept; a search's results
      // only add to it until the list comes back.
      if (changed.has('entries') && state.results === null) this.metaCache.retain(state.entries.map((entry) => entry.id));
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
    this.shown = null;
    this.dropContent();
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
    this.notice = null;
    this.knownWhole = null;
    this.shown = { id: entry.id, signature: cardSignature(entry), entry, kind: entryKind(entry) };
    this.dropContent();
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
    this.dropContent();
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
    if (!this.content) {
      const { entry, kind } = this.shown;
      const View = KIND_VIEWS[kind];
      // A view may tell of a change while it is made, before it is the
      // panel's content; it is rendered below anyway.
      let content = null;
      content = new View({
        entry,
        whole: this.wholeText(entry),
        metaCache: this.metaCache,
        changed: () => {
          if (!this.editor && content !== null && this.content === content) this.renderBody();
        },
      });
      this.content = content;
    }
    this.renderHeader();
    this.renderBody();
  }

  // The view of the shown entry is dropped (it loads nothing more).
  dropContent() {
    this.content?.dispose();
    this.content = null;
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
    nodes.push(...this.content.nodes());
    this.body.replaceChildren(...nodes);
    this.body.scrollTop = 0;
  }

  // The whole text of an entry when the page has it, else null.
  wholeText(entry) {
    if (this.knownWhole?.id === entry.id) return this.knownWhole.text;
    if (entry.truncated !== true) return entry.contentText ?? '';
    return null;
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
    const whole = this.wholeText(entry) ?? this.content?.wholeText ?? null;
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
      this.dropContent();
      this.showView();
    }
    this.focusGrid();
  }
}
