// A plain list of the clipboard history, newest first. Built with DOM
// calls only: entry text is always set as text, never parsed as markup.

function ageText(createdAt, nowSeconds) {
  const seconds = Math.max(0, Math.floor(nowSeconds - createdAt));
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

function sourceName(sourceApp) {
  if (typeof sourceApp !== 'string' || sourceApp === '') return '';
  const dot = sourceApp.lastIndexOf('.');
  return dot >= 0 ? sourceApp.slice(dot + 1) : sourceApp;
}

function buildRow(item, nowSeconds, onPick) {
  const row = document.createElement('li');
  row.className = 'history-item';
  row.dataset.id = String(item.id);
  row.tabIndex = -1;

  const kind = document.createElement('span');
  kind.className = 'history-kind';
  kind.textContent = item.contentType === 'image' ? 'Image' : 'Text';

  const text = document.createElement('span');
  text.className = 'history-text';
  text.textContent = item.contentType === 'image' ? item.contentText || 'image' : item.contentText || '';

  const meta = document.createElement('span');
  meta.className = 'history-meta';
  const source = sourceName(item.sourceApp);
  meta.textContent = (source ? `${source} · ` : '') + ageText(item.createdAt, nowSeconds);

  row.append(kind, text, meta);
  row.addEventListener('dblclick', () => onPick(item));
  return row;
}

export class HistoryList {
  // onPick(item): the user chose an entry.
  constructor(container, onPick) {
    this.container = container;
    this.onPick = onPick;
    this.items = [];
    this.list = document.createElement('ul');
    this.list.className = 'history-list';
    this.empty = document.createElement('div');
    this.empty.className = 'empty-state';
    this.empty.textContent = 'No clipboard history yet';
    container.append(this.list, this.empty);
    this.render();
  }

  setItems(items) {
    this.items = Array.isArray(items) ? items : [];
    this.render();
  }

  render() {
    const now = Date.now() / 1000;
    const rows = this.items.map((item) => buildRow(item, now, this.onPick));
    this.list.replaceChildren(...rows);
    this.empty.hidden = this.items.length > 0;
    this.list.hidden = this.items.length === 0;
  }
}
