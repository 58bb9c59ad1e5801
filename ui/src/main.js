// The popup's page: the history window with its search field, its grid of
// cards, the preview panel with the editor, the context menu and the
// footer. Builds the view, then starts: keyboard, theme, the window's
// remembered geometry, list, events.

import { appWindow, host, pageLife } from './bridge.js';
import { SETTING_KEYS } from './setting-keys.js';
import { el, isEditableTarget } from './dom.js';
import { createHistoryView } from './history-view.js';
import { createSearchController } from './search-controller.js';
import { createUndoController } from './undo-controller.js';
import { createLinkPreviews } from './link-previews.js';
import { readLinkPreviews } from './settings-model.js';
import { CardGrid } from './card-grid.js';
import { PreviewPanel } from './preview-panel.js';
import { ContextMenu } from './context-menu.js';
import { Footer } from './footer.js';
import { SearchBox } from './search-box.js';
import { decideKey } from './keyboard.js';
import { applyTheme } from './theme.js';
import { makeDragRegion } from './window-drag.js';
import { createTitleStrip } from './title-strip.js';
import { SettingsPanel } from './settings-panel.js';
import { createGeometryMemory } from './geometry.js';
import { createCapabilities } from './capabilities.js';
import { LINK_MAX_CHARS } from './text-limits.js';
import { textLengthOf } from './entry-text.js';
import { captureViewState, viewStatePatch } from './view-state.js';
import { holdMotionWhileHidden } from './hidden-window.js';
import { showWelcome } from './welcome.js';

function buildView(geometry, capabilities) {
  const view = createHistoryView({ onDeleted: (id) => undo.offer(id), capabilities });
  const search = createSearchController({ view });
  const undo = createUndoController({ selectWhenListed: (id) => view.selectWhenListed(id) });
  // One record per link for the cards and the preview panel.
  const linkPreviews = createLinkPreviews({
    fetchMeta: (url, options) => host.fetchUrlMeta(url, options),
    loadLink: async (entry) => {
      if (textLengthOf(entry) > LINK_MAX_CHARS) return null;
      const text = await host.getItemText(entry.id);
      return typeof text === 'string' ? text.trim() : null;
    },
  });

  // The links of entries that left the whole list (or were deleted) are
  // forgotten; a search's results only add to them until the list is back.
  view.store.subscribe((state, previous, changed) => {
    if (changed.has('entries') && state.results === null) linkPreviews.retain(state.entries.map((entry) => (entry.contentText ?? '').trim()));
  });

  const root = document.getElementById('root');
  root.classList.add('root');
  const windowColumn = el('div', 'window');
  const titlebar = createTitleStrip().element;
  const content = el('main', 'content-area');
  const grid = new CardGrid({ view, linkPreviews, loadText: (entry) => host.getItemText(entry.id) });
  grid.element.id = 'history-grid';
  content.append(grid.element, grid.empty);
  const searchBox = new SearchBox({ search, gridId: grid.element.id, focusGrid: () => grid.focus() });
  let settings = null;
  const footer = new Footer({ view, search, undo, onSettings: () => settings.open() });
  windowColumn.append(titlebar, searchBox.element, content, footer.element);
  root.replaceChildren(windowColumn);
  makeDragRegion(footer.element);

  const preview = new PreviewPanel({ view, contentArea: content, focusGrid: () => grid.focus(), linkPreviews });
  new ContextMenu({
    view,
    host: root,
    previews: { canLoad: (id) => grid.canLoadPreview(id), load: (id) => grid.loadPreview(id) },
  });
  settings = new SettingsPanel({
    host: root,
    background: windowColumn,
    focusGrid: () => grid.focus(),
    reloadList: () => view.loadList(),
    applyTheme,
    geometry,
    capabilities,
    linkPreviewsChanged: (value) => linkPreviews.setPolicy(value),
  });
  return { view, search, undo, grid, settings, searchBox, preview, linkPreviews };
}

function keyboardHandler({ view, search, undo, grid, settings, searchBox }) {
  return (event) => {
    // Ctrl held shows the numbers of the cards that Ctrl+digit pastes
    // (not while typing in the editor or a settings field, where the
    // digits are not ours). A press the page hears after the window lost
    // the focus (one it was still answering, such as the Shift of the
    // hotkey that hid it) shows nothing: the release will go elsewhere.
    const ours = !isEditableTarget(event.target) || searchBox.owns(event.target);
    const ctrlHeld = event.key === 'Control' || (event.ctrlKey && !event.altKey && !event.metaKey);
    grid.showNumbers(ours && ctrlHeld && document.hasFocus());
    // Keys that an input method is composing with are its own (229: the
    // key press that starts a composition in WebKit).
    if (event.isComposing || event.keyCode === 229) return;
    const vertical = event.key === 'ArrowUp' || event.key === 'ArrowDown';
    const state = view.store.get();
    const decision = decideKey(
      {
        key: event.key,
        code: event.code,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        altKey: event.altKey,
        shiftKey: event.shiftKey,
        editable: isEditableTarget(event.target),
        inSearch: searchBox.owns(event.target),
      },
      {
        settingsOpen: settings.isOpen(),
        menuOpen: state.menu !== null,
        searchOpen: search.isOpen,
        canUndo: undo.count > 0,
        count: state.entries.length,
        selected: state.selected,
        columns: vertical ? grid.columns() : 1,
      },
    );
    if (decision.preventDefault) event.preventDefault();
    for (const action of decision.actions) {
      switch (action.type) {
        case 'open-settings': settings.open(); break;
        case 'close-settings': settings.close(); break;
        case 'close-menu': view.closeMenu(); break;
        case 'hide': view.hideWindow(); break;
        case 'select': view.select(action.index); break;
        case 'paste': view.pasteSelected(); break;
        case 'delete': view.deleteAt(action.index); break;
        case 'toggle-preview': view.togglePreview(); break;
        case 'type-search': searchBox.type(action.text); break;
        case 'close-search': search.close(); break;
        case 'paste-at': view.pasteAt(action.index); break;
        case 'toggle-pin': view.togglePin(action.index); break;
        case 'undo': undo.undo(); break;
        default: break;
      }
    }
  };
}

async function start() {
  // What the desktop can do: every part asks it when it acts.
  const capabilities = createCapabilities();
  const geometry = createGeometryMemory({ capabilities });
  const parts = buildView(geometry, capabilities);
  const { view, search, undo, grid, settings, preview, linkPreviews } = parts;
  const stops = [() => undo.dispose(), holdMotionWhileHidden()];
  const onKey = keyboardHandler(parts);
  document.addEventListener('keydown', onKey);
  stops.push(() => document.removeEventListener('keydown', onKey));
  const onKeyUp = (event) => {
    if (event.key === 'Control' || !event.ctrlKey) grid.showNumbers(false);
  };
  // What the page knows of held keys holds only while the window is shown
  // and has the focus: a key pressed before it was hidden or lost the
  // focus is let go elsewhere. So it is forgotten whenever the window is
  // hidden, shown, loses or gains the focus.
  const forgetHeldKeys = () => grid.showNumbers(false);
  document.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', forgetHeldKeys);
  window.addEventListener('focus', forgetHeldKeys);
  document.addEventListener('visibilitychange', forgetHeldKeys);
  stops.push(() => {
    document.removeEventListener('keyup', onKeyUp);
    window.removeEventListener('blur', forgetHeldKeys);
    window.removeEventListener('focus', forgetHeldKeys);
    document.removeEventListener('visibilitychange', forgetHeldKeys);
  });
  window.addEventListener('pagehide', () => stops.forEach((stop) => stop()), { once: true });
  grid.focus();

  try {
    const theme = await host.getSetting(SETTING_KEYS.theme);
    if (theme) applyTheme(theme);
    delete document.documentElement.dataset.loading;
    await capabilities.load();
    await geometry.restore();
    // Whether links are looked up by themselves, known before the first
    // cards are made.
    linkPreviews.setPolicy(readLinkPreviews(await host.getSetting(SETTING_KEYS.linkPreviews)));
    await view.loadList();
    const changed = (change) =>
      view.historyChanged(change).catch((error) => console.error('Failed to load the history:', error));
    stops.push(host.onClipboardChanged(changed));
    stops.push(host.onThemeChanged((value) => applyTheme(value)));
    stops.push(host.onOpenSettings(() => settings.open()));
    stops.push(
      appWindow.onFocusChanged((focused) => {
        forgetHeldKeys();
        if (!focused) return;
        search.forget();
        view.windowFocused();
        if (!settings.isOpen() && !isEditableTarget(document.activeElement)) grid.focus();
      }),
    );
    stops.push(geometry.watch());
    // The first start's line on how to open the popup (only then).
    showWelcome({
      host: document.querySelector('.window'),
      before: document.querySelector('.content-area'),
      take: () => host.takeWelcome(),
      onFocusChanged: appWindow.onFocusChanged,
      onDismiss: () => grid.focus(),
    });
    // Loaded again after a release: the panels come back as they were. The
    // host holds the events that came while the page loaded until it asks
    // (so the listeners are in place first).
    const patch = viewStatePatch(await pageLife.takeViewState().catch(() => null));
    if (patch) view.store.set(patch);
    pageLife.onRelease(() =>
      captureViewState(view.store.get(), {
        settingsOpen: settings.isOpen(),
        unsavedEdit: preview.hasUnsavedEdit(),
        background: getComputedStyle(document.body).backgroundColor,
      }),
    );
    document.documentElement.dataset.ready = 'true';
  } catch (error) {
    console.error('App initialization failed:', error);
    delete document.documentElement.dataset.loading;
    // The host stops holding events for a page that did not start.
    pageLife.takeViewState().catch(() => {});
    document.documentElement.dataset.ready = 'failed';
  }
}

start();
