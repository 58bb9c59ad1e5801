// The popup's page: a minimal history list, loaded through the bridge and
// reloaded when the core reports a change or the window gains focus.

import { appWindow, invoke, listen } from './bridge.js';
import { HistoryList } from './history-list.js';

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Pressing on a drag region moves the window; a double-click on it toggles
// maximised and normal size.
function makeDragRegion(node) {
  node.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (event.target.closest('button, a, input, textarea, select')) return;
    appWindow.startDragging().catch(() => {});
  });
  node.addEventListener('dblclick', (event) => {
    if (event.target.closest('button, a, input, textarea, select')) return;
    appWindow.toggleMaximize().catch(() => {});
  });
}

async function start() {
  const root = document.getElementById('root');
  const titlebar = element('div', 'titlebar');
  const content = element('div', 'content-area');
  const footer = element('div', 'footer');
  const hints = element('span', 'footer-hints', 'Double-click Paste \u00a0 Esc Close');
  const counter = element('span', 'footer-counter', '0 items');
  footer.append(hints, counter);
  root.append(titlebar, content, footer);
  makeDragRegion(titlebar);
  makeDragRegion(footer);

  const paste = async (item) => {
    try {
      await invoke('paste_item', { id: item.id });
      await appWindow.hide();
      await invoke('restore_previous_app');
    } catch (error) {
      console.error('Paste failed:', error);
    }
  };
  const list = new HistoryList(content, paste);

  const reload = async () => {
    const items = await invoke('get_clipboard_items');
    list.setItems(items);
    counter.textContent = `${list.items.length} items`;
  };

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      appWindow.hide().catch(() => {});
      invoke('restore_previous_app').catch(() => {});
    }
  });

  try {
    await reload();
    listen('clipboard-changed', () => reload().catch((error) => console.error('Reload failed:', error)));
    appWindow.onFocusChanged((focused) => {
      if (focused) reload().catch((error) => console.error('Reload failed:', error));
    });
    document.documentElement.dataset.ready = 'true';
  } catch (error) {
    console.error('App initialization failed:', error);
    document.documentElement.dataset.ready = 'failed';
  }
}

start();
