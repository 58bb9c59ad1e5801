// The context menu of a card, opened at the pointer, with a layer under it
// that catches every other click so that it only closes the menu.

import { button, el, leaveThenRemove } from './dom.js';
import { isEditable } from './entry-kind.js';
import { PIN_KEY } from './keyboard.js';

const PIN_SHORTCUT = { shown: PIN_KEY, aria: 'Control+P' };
// The least room kept between the menu and the window's edges.
const EDGE_MARGIN = 4;

// `value`, but no more than `most` and no less than EDGE_MARGIN.
const within = (value, most) => Math.max(EDGE_MARGIN, Math.min(value, most));

export class ContextMenu {
  // previews: {canLoad(id), load(id)}: whether the entry's card offers
  // "Load preview" (its link's page was held back), and pressing it.
  constructor({ view, host, previews = null }) {
    this.view = view;
    this.host = host;
    this.previews = previews;
    this.layer = null;
    this.menu = null;
    view.store.subscribe((state, previous, changed) => {
      if (changed.has('menu')) this.render(state.menu);
    });
  }

  get isOpen() {
    return this.menu !== null;
  }

  render(menuState) {
    this.teardown();
    if (!menuState) return;
    const index = this.view.indexOfId(menuState.id);
    const entry = this.view.entryAt(index);
    if (!entry) return;

    const layer = el('div', 'context-menu-layer');
    const swallow = (event) => {
      event.preventDefault();
      event.stopPropagation();
      this.view.closeMenu();
    };
    layer.addEventListener('mousedown', (event) => event.preventDefault());
    layer.addEventListener('click', swallow);
    layer.addEventListener('contextmenu', swallow);

    const menu = el('div', 'context-menu');
    menu.setAttribute('role', 'menu');
    const items = [
      ['Paste', () => this.view.pasteSelected()],
      ['Preview', () => this.view.previewEntry(this.view.indexOfId(entry.id))],
    ];
    if (isEditable(entry)) items.push(['Edit', () => this.view.editEntry(this.view.indexOfId(entry.id))]);
    if (this.previews?.canLoad(entry.id)) items.push(['Load preview', () => this.previews.load(entry.id)]);
    const pinned = entry.pinned === true;
    items.push([pinned ? 'Unpin' : 'Pin', () => this.view.togglePin(this.view.indexOfId(entry.id)), PIN_SHORTCUT]);
    items.push(['Delete', () => this.view.deleteAt(this.view.indexOfId(entry.id))]);
    for (const [label, action, shortcut] of items) {
      const item = button('context-menu-item');
      item.append(el('span', 'context-menu-label', label));
      if (shortcut) {
        const hint = el('span', 'context-menu-shortcut', shortcut.shown);
        hint.setAttribute('aria-hidden', 'true');
        item.append(hint);
        item.setAttribute('aria-keyshortcuts', shortcut.aria);
      }
      item.setAttribute('role', 'menuitem');
      item.tabIndex = -1;
      item.addEventListener('click', (event) => {
        event.stopPropagation();
        this.view.closeMenu();
        action();
      });
      menu.append(item);
    }
    // A click on the menu's own padding closes it too.
    menu.addEventListener('click', swallow);
    menu.addEventListener('contextmenu', swallow);
    menu.addEventListener('mousedown', (event) => event.preventDefault());

    this.host.append(layer, menu);
    this.place(menu, menuState.x, menuState.y);
    this.layer = layer;
    this.menu = menu;
  }

  // Opens the menu at (x, y) to the right and below, or to the left of x
  // and above y where it would cross the window's right or bottom edge;
  // never past an edge. (The size read is the untransformed one: the menu
  // grows from a smaller scale as it opens.)
  place(menu, x, y) {
    const width = menu.offsetWidth;
    const height = menu.offsetHeight;
    const viewWidth = document.documentElement.clientWidth;
    const viewHeight = document.documentElement.clientHeight;
    const flipX = x + width > viewWidth - EDGE_MARGIN && x - width >= EDGE_MARGIN;
    const flipY = y + height > viewHeight - EDGE_MARGIN && y - height >= EDGE_MARGIN;
    const left = within(flipX ? x - width : x, viewWidth - width - EDGE_MARGIN);
    const top = within(flipY ? y - height : y, viewHeight - height - EDGE_MARGIN);
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
    menu.style.transformOrigin = `${flipX ? 'right' : 'left'} ${flipY ? 'bottom' : 'top'}`;
  }

  teardown() {
    this.layer?.remove();
    if (this.menu) leaveThenRemove(this.menu, 'closing');
    this.layer = null;
    this.menu = null;
  }
}
