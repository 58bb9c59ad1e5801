// The preview panel's edit mode: a plain text area for an entry's text,
// with Cancel and Save in the panel's header. It only ever saves a whole
// text: an entry whose list text is cut is loaded in full first, and Save
// waits for it. When the entry is deleted meanwhile (from the command line,
// by the history's trimming) the editor keeps the text, says so, and offers
// to record it as a new entry instead.

import { button, el } from './dom.js';
import { host } from './bridge.js';

export const SAVE_TITLE = 'Save (Ctrl+Enter)';
export const NEW_TITLE = 'Save as a new entry (Ctrl+Enter)';
export const EMPTY_TITLE = 'An empty entry cannot be saved';
export const REMOVED_MESSAGE = 'This item was removed and can no longer be edited.';
export const DELETED_NOTICE =
  'This entry has been deleted. Your text is still here: save it as a new entry, or discard it.';

// Input types that always leave at least one character in the area.
const ADDS_TEXT = new Set(['insertText', 'insertLineBreak', 'insertParagraph']);

export function isGoneError(error) {
  const text = String(error);
  return text.includes('no longer exists') || text.includes('not found');
}

export class ItemEditor {
  // id: the entry's id; text: its whole text, or null while it loads
  // (`loading` answers it, or null when the entry is gone).
  // onSaved(text, newId), onCancel(), onRemoved(), onGone(): what the panel
  // does next (newId: the id of a text saved as a new entry, else
  // undefined; onRemoved: the entry was gone before its text arrived;
  // onGone: a save found the entry gone).
  constructor({ id, text, loading, onSaved, onCancel, onRemoved, onGone }) {
    this.id = id;
    this.onSaved = onSaved;
    this.onCancel = onCancel;
    this.onRemoved = onRemoved;
    this.onGone = onGone;
    this.saving = false;
    this.closed = false;
    // The entry is gone: Save records the text as a new entry.
    this.orphaned = false;
    this.notice = null;
    // The working text as last read from the text area; the area is read
    // again only when it was typed in, so a keystroke never copies a long
    // text.
    this.working = '';
    this.dirty = false;
    this.original = null;
    // Whether the text area is empty: an empty entry is never saved (a text
    // of blanks is content and is saved).
    this.empty = false;

    const area = el('textarea', 'preview-editor');
    area.spellcheck = false;
    area.setAttribute('aria-label', 'Text of the entry');
    area.addEventListener('input', (event) => {
      this.dirty = true;
      // Typing adds at least one character; anything else (a delete, a cut,
      // an undo, a paste over a selection) may have emptied the area. Its
      // length is read then only, so a keystroke never copies a long text.
      const empty = ADDS_TEXT.has(event.inputType) ? false : area.textLength === 0;
      if (empty !== this.empty) {
        this.empty = empty;
        this.updateButtons();
      }
    });
    area.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        this.save();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        this.cancel();
      }
      // The history window's keys do not act while typing.
      event.stopPropagation();
    });
    this.area = area;

    this.cancelButton = button('preview-action', 'Cancel');
    this.cancelButton.addEventListener('click', () => this.cancel());
    this.saveButton = button('preview-action primary', 'Save', { title: SAVE_TITLE });
    this.saveButton.addEventListener('click', () => this.save());

    if (typeof text === 'string') {
      this.setText(text);
    } else {
      this.ready = false;
      area.readOnly = true;
      area.placeholder = 'Loading…';
      this.updateButtons();
      loading.then(
        (whole) => {
          if (this.closed) return;
          if (typeof whole === 'string') {
            this.setText(whole);
          } else {
            this.closed = true;
            globalThis.alert(REMOVED_MESSAGE);
            this.onRemoved();
          }
        },
        (error) => {
          if (this.closed) return;
          console.error('Failed to load the text:', error);
          this.closed = true;
          this.onCancel();
        },
      );
    }
  }

  setText(text) {
    // The entry's whole text as it was when editing began.
    this.original = text;
    this.ready = true;
    this.working = text;
    this.dirty = false;
    this.empty = text === '';
    this.area.readOnly = false;
    this.area.placeholder = '';
    this.area.value = text;
    this.area.setSelectionRange(0, 0);
    this.area.scrollTop = 0;
    this.updateButtons();
  }

  get actions() {
    return [this.cancelButton, this.saveButton];
  }

  focus() {
    this.area.focus({ preventScroll: true });
  }

  text() {
    if (this.dirty) {
      this.working = this.area.value;
      this.dirty = false;
    }
    return this.working;
  }

  // What the panel's body shows: the notice of a deleted entry, if any,
  // and the text area.
  get nodes() {
    return this.notice ? [this.notice, this.area] : [this.area];
  }

  // The entry has been deleted: the text stays, and the actions become
  // Discard and Save as New.
  orphan() {
    if (this.orphaned || this.closed) return;
    this.orphaned = true;
    const notice = el('div', 'preview-notice', DELETED_NOTICE);
    notice.setAttribute('role', 'alert');
    this.notice = notice;
    // Before the area, which keeps the keyboard where it is.
    if (this.area.isConnected) this.area.before(notice);
    this.cancelButton.textContent = 'Discard';
    this.saveButton.title = this.empty ? EMPTY_TITLE : NEW_TITLE;
    this.updateButtons();
  }

  updateButtons() {
    const idle = this.orphaned ? 'Save as New' : 'Save';
    this.saveButton.textContent = this.saving ? 'Saving…' : idle;
    this.saveButton.disabled = this.saving || !this.ready || this.empty;
    this.saveButton.title = this.empty && this.ready ? EMPTY_TITLE : this.orphaned ? NEW_TITLE : SAVE_TITLE;
    this.cancelButton.disabled = this.saving;
  }

  cancel() {
    if (this.saving) return;
    this.closed = true;
    this.onCancel();
  }

  async save() {
    if (this.saving || !this.ready || this.closed || this.empty) return;
    this.saving = true;
    this.updateButtons();
    const text = this.text();
    const asNew = this.orphaned;
    try {
      const added = asNew ? await host.addItem(text) : await host.updateItemText(this.id, text);
      if (!this.closed) {
        this.closed = true;
        this.onSaved(text, asNew ? added : undefined);
      }
    } catch (error) {
      if (!asNew && isGoneError(error)) {
        // Deleted while the user typed: the text stays, with the offer.
        this.saving = false;
        this.orphan();
        this.onGone?.();
      } else {
        console.error('Failed to save:', error);
        globalThis.alert(`Failed to save: ${error}`);
      }
    } finally {
      this.saving = false;
      this.updateButtons();
    }
  }

  // The panel moved on or closed: the working text is dropped.
  dispose() {
    this.closed = true;
  }
}
