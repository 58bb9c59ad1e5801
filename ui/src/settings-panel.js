// The settings panel: a modal dialog over the history window. It is built
// anew each time it opens, shows its initial values at once and then reads
// the stored ones one after the other; every change is stored at once.
// Opens from the footer's gear button, Ctrl+"," and the tray's
// "open-settings" event; closes by its close button, Escape (handled by the
// window's keyboard handler) and a click on the backdrop.

import { autostart, invoke, writeClipboardText } from './bridge.js';
import { button, el, leaveThenRemove } from './dom.js';
import { createStore } from './store.js';
import { THEMES } from './theme.js';
import { hotkeyLabel, recordKey } from './hotkey-recorder.js';
import {
  MAX_ITEMS_MAX,
  MAX_ITEMS_MIN,
  MAX_ITEMS_STEP,
  RELEASE_CHOICES,
  addIgnoredApp,
  ignoredAppsText,
  initialSettings,
  pausedText,
  readHotkey,
  readIgnoredApps,
  readMaxItems,
  readPaused,
  readReleaseMinutes,
  releaseLabel,
  readTheme,
  removeIgnoredApp,
} from './settings-model.js';

export const COPIED_MS = 1500;
export const CLEAR_QUESTION = 'Clear all clipboard history? Pinned entries are kept. This cannot be undone.';
export const HOTKEY_HINT =
  'Click the button, then press your desired key combination. Requires Ctrl, Alt or Super ' +
  '(Shift alone is not enough); F13\u2013F24, Pause, Scroll Lock, Print Screen and the media keys also work alone.';
export const PRIVACY_HINT =
  'Common password managers (KeePassXC, Bitwarden, 1Password, Proton Pass, NordPass, Enpass, Keeper) are ' +
  'always ignored by default. Add additional apps below \u2014 clipboard content from them will not be recorded.';
export const APP_ID_PLACEHOLDER = 'org.gnome.TextEditor';
export const GPU_HINT =
  'The popup opens faster with a long history, and takes about 100 MB more memory. ' +
  'Takes effect the next time Vemra starts.';
export const RELEASE_HINT =
  'While the popup stays hidden this long, Vemra gives back its memory (about 75 MB). ' +
  'The first opening after that takes about a third of a second longer.';
// The start of the message box's text when a combination is refused. The
// core's own refusal already starts with it and is shown as it is.
export const HOTKEY_FAILURE = 'Failed to register hotkey: ';
const RECORDING_TEXT = 'Press any key combo\u2026';
const THEME_LABELS = { light: 'Light', dark: 'Dark', system: 'System' };

let builds = 0;

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex="-1"])';

export class SettingsPanel {
  // host: where the panel goes; background: what it covers (made inert
  // while it is open); focusGrid(): gives the keyboard back to the history;
  // reloadList(): loads the history list; applyTheme(theme); geometry: the
  // window's geometry memory (its reset).
  constructor({ host, background, focusGrid, reloadList, applyTheme, geometry }) {
    this.host = host;
    this.background = background;
    this.focusGrid = focusGrid;
    this.reloadList = reloadList;
    this.applyTheme = applyTheme;
    this.geometry = geometry;
    this.view = null;
    this.generation = 0;
    this.onRecordKey = (event) => this.catchKey(event);
    this.onFocusIn = (event) => {
      if (this.view && !this.view.modal.contains(event.target)) this.view.modal.focus();
    };
  }

  isOpen() {
    return this.view !== null;
  }

  open() {
    if (this.view) return;
    this.generation += 1;
    const store = createStore(initialSettings());
    // Values the user changed while the stored ones were still being read:
    // the late reads leave them alone.
    const touched = new Set();
    const view = { store, touched, copyTimer: null, hotkeyBusy: false, launchBusy: false, ...this.build(store, touched) };
    this.view = view;
    // Each build draws only itself, also when an answer arrives late.
    store.subscribe((state, previous, changed) => this.render(view, state, changed));
    this.render(view, store.get(), new Set(Object.keys(store.get())));
    this.host.append(view.backdrop);
    if (this.background) this.background.inert = true;
    document.addEventListener('focusin', this.onFocusIn);
    this.view.modal.focus();
    this.readStored(this.generation);
  }

  close() {
    const view = this.view;
    if (!view) return;
    this.view = null;
    this.generation += 1;
    this.stopRecording(view);
    if (view.copyTimer !== null) clearTimeout(view.copyTimer);
    document.removeEventListener('focusin', this.onFocusIn);
    if (this.background) this.background.inert = false;
    leaveThenRemove(view.backdrop, 'leaving');
    this.focusGrid();
  }

  // Whether an answer that has just arrived still belongs to the open panel.
  current(generation) {
    return this.view !== null && this.generation === generation;
  }

  async readStored(generation) {
    const setting = (key) => invoke('get_setting', { key });
    const apply = (field, value) => {
      if (!this.current(generation) || this.view.touched.has(field)) return;
      this.view.store.set({ [field]: value });
    };
    try {
      const theme = await setting('theme');
      if (!this.current(generation)) return;
      apply('theme', readTheme(theme, this.view.store.get().theme));
      const hotkey = await setting('hotkey');
      if (!this.current(generation)) return;
      apply('hotkey', readHotkey(hotkey, this.view.store.get().hotkey));
      const maxItems = await setting('max_items');
      if (!this.current(generation)) return;
      apply('maxItems', readMaxItems(maxItems, this.view.store.get().maxItems));
      const paused = await setting('is_paused');
      apply('paused', readPaused(paused));
      const info = await invoke('get_app_info');
      if (!this.current(generation)) return;
      if (info && typeof info === 'object') {
        this.view.store.set({ appInfo: { version: String(info.version ?? ''), dbPath: String(info.dbPath ?? '') } });
      }
      try {
        const enabled = await autostart.isEnabled();
        apply('launchAtLogin', enabled === true);
      } catch (error) {
        console.error('Failed to read autostart state:', error);
      }
      if (!this.current(generation)) return;
      const ignored = await setting('ignored_apps');
      apply('ignoredApps', readIgnoredApps(ignored));
      if (!this.current(generation)) return;
      const gpu = await setting('gpu_drawing');
      apply('gpuDrawing', gpu === 'true');
      if (!this.current(generation)) return;
      const release = await setting('release_page_after');
      apply('releaseMinutes', readReleaseMinutes(release, this.view.store.get().releaseMinutes));
    } catch (error) {
      if (this.current(generation)) console.error('Failed to load settings:', error);
    }
  }

  // ---- building ----

  build(store, touched) {
    builds += 1;
    const id = (name) => `settings-${name}-${builds}`;

    const backdrop = el('div', 'settings-backdrop');
    let pressedOnBackdrop = false;
    backdrop.addEventListener('pointerdown', (event) => {
      pressedOnBackdrop = event.target === backdrop;
    });
    backdrop.addEventListener('click', (event) => {
      // Only a click that began and ended outside the panel closes it (a
      // text selection dragged out of the field does not).
      if (event.target === backdrop && pressedOnBackdrop) this.close();
      pressedOnBackdrop = false;
    });

    const modal = el('div', 'settings-modal');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    modal.setAttribute('aria-labelledby', id('title'));
    modal.tabIndex = -1;
    modal.addEventListener('keydown', (event) => this.trapTab(event));

    const header = el('div', 'settings-header');
    const title = el('h2', 'settings-title', 'Settings');
    title.id = id('title');
    const closeButton = button('settings-close', '\u00d7', { title: 'Close (Esc)', label: 'Close settings' });
    closeButton.addEventListener('click', () => this.close());
    header.append(title, closeButton);

    const body = el('div', 'settings-body');
    const section = (name, label) => {
      const node = el('section', 'settings-section');
      const heading = el('h3', 'settings-section-label', label);
      heading.id = id(name);
      node.setAttribute('aria-labelledby', heading.id);
      node.append(heading);
      body.append(node);
      return node;
    };

    // Appearance: a radio group of three segments, one tab stop, arrows move.
    const appearance = section('appearance', 'Appearance');
    const segmented = el('div', 'segmented');
    segmented.setAttribute('role', 'radiogroup');
    segmented.setAttribute('aria-labelledby', id('appearance'));
    const themeButtons = new Map();
    for (const theme of THEMES) {
      const segment = button('segment', THEME_LABELS[theme]);
      segment.setAttribute('role', 'radio');
      segment.dataset.theme = theme;
      segment.addEventListener('click', () => this.chooseTheme(theme));
      themeButtons.set(theme, segment);
      segmented.append(segment);
    }
    segmented.addEventListener('keydown', (event) => this.themeKey(event));
    appearance.append(segmented);

    // Global hotkey.
    const hotkeySection = section('hotkey', 'Global Hotkey');
    const recorder = button('hotkey-recorder');
    const hotkeyHint = el('p', 'settings-hint', HOTKEY_HINT);
    hotkeyHint.id = id('hotkey-hint');
    recorder.setAttribute('aria-describedby', hotkeyHint.id);
    recorder.addEventListener('click', () => this.toggleRecording());
    hotkeySection.append(recorder, hotkeyHint);

    // History.
    const history = section('history', 'History');
    const sliderRow = el('div', 'settings-row');
    const sliderLabel = el('label', 'settings-row-label', 'Max items');
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.className = 'settings-slider';
    slider.min = String(MAX_ITEMS_MIN);
    slider.max = String(MAX_ITEMS_MAX);
    slider.step = String(MAX_ITEMS_STEP);
    slider.id = id('max-items');
    sliderLabel.htmlFor = slider.id;
    const sliderValue = el('span', 'slider-value');
    sliderValue.setAttribute('aria-hidden', 'true');
    const sliderWrap = el('div', 'slider-wrap');
    sliderWrap.append(slider, sliderValue);
    sliderRow.append(sliderLabel, sliderWrap);
    // The number follows the drag; the setting is stored on release.
    slider.addEventListener('input', () => {
      touched.add('maxItems');
      store.set({ maxItems: Number(slider.value) });
    });
    slider.addEventListener('change', () => {
      touched.add('maxItems');
      store.set({ maxItems: Number(slider.value) });
      this.save('max_items', slider.value);
    });

    const pauseSwitch = this.switchRow(history, id('pause'), 'Pause recording', () => this.togglePaused());
    const clearButton = button('settings-button danger', 'Clear All History');
    clearButton.addEventListener('click', () => this.clearHistory());
    history.append(sliderRow, pauseSwitch.row, clearButton);

    // Startup.
    const startup = section('startup', 'Startup');
    const launchSwitch = this.switchRow(startup, id('launch'), 'Launch at login', () => this.toggleLaunch());
    startup.append(launchSwitch.row);

    // Privacy.
    const privacy = section('privacy', 'Privacy');
    const privacyHint = el('p', 'settings-hint', PRIVACY_HINT);
    const ignoredList = el('ul', 'ignored-list');
    ignoredList.setAttribute('aria-label', 'Ignored applications');
    const ignoredEmpty = el('p', 'ignored-empty', 'No apps ignored');
    const addRow = el('div', 'ignored-add');
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'ignored-input';
    field.placeholder = APP_ID_PLACEHOLDER;
    field.spellcheck = false;
    field.autocomplete = 'off';
    field.setAttribute('aria-label', 'Application to ignore');
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        this.addTyped();
      }
    });
    const addButton = button('settings-button', 'Add');
    addButton.addEventListener('click', () => this.addTyped());
    addRow.append(field, addButton);
    const frontmostButton = button('settings-button', 'Add Current Frontmost App');
    frontmostButton.addEventListener('click', () => this.addFrontmost());
    privacy.append(privacyHint, ignoredList, ignoredEmpty, addRow, frontmostButton);

    // Window.
    const windowSection = section('window', 'Window');
    const resetButton = button('settings-button', 'Reset Position & Size');
    resetButton.addEventListener('click', () => this.resetGeometry());
    const gpuSwitch = this.switchRow(windowSection, id('gpu'), 'Draw with the graphics card', () => this.toggleGpuDrawing());
    const gpuHint = el('p', 'settings-hint', GPU_HINT);
    gpuHint.id = id('gpu-hint');
    gpuSwitch.control.setAttribute('aria-describedby', gpuHint.id);
    const releaseRow = el('div', 'settings-row');
    const releaseLabelNode = el('label', 'settings-row-label', 'Free memory when hidden');
    const releaseSelect = document.createElement('select');
    releaseSelect.className = 'settings-select';
    releaseSelect.id = id('release');
    releaseLabelNode.htmlFor = releaseSelect.id;
    const releaseHint = el('p', 'settings-hint', RELEASE_HINT);
    releaseHint.id = id('release-hint');
    releaseSelect.setAttribute('aria-describedby', releaseHint.id);
    releaseSelect.addEventListener('change', () => this.chooseRelease(Number(releaseSelect.value)));
    releaseRow.append(releaseLabelNode, releaseSelect);
    windowSection.append(resetButton, gpuSwitch.row, gpuHint, releaseRow, releaseHint);

    // About: filled in once the application information has arrived.
    const about = section('about', 'About');
    const aboutRows = el('div', 'about-rows');
    about.append(aboutRows);

    modal.append(header, body);
    backdrop.append(modal);
    return {
      backdrop,
      modal,
      closeButton,
      themeButtons,
      recorder,
      slider,
      sliderValue,
      pauseSwitch: pauseSwitch.control,
      gpuSwitch: gpuSwitch.control,
      releaseSelect,
      launchSwitch: launchSwitch.control,
      clearButton,
      ignoredList,
      ignoredEmpty,
      field,
      aboutRows,
      copyButton: null,
    };
  }

  switchRow(section, controlId, label, onToggle) {
    const row = el('div', 'settings-row');
    const text = el('span', 'settings-row-label', label);
    text.id = `${controlId}-label`;
    const control = button('switch');
    control.id = controlId;
    control.setAttribute('role', 'switch');
    control.setAttribute('aria-labelledby', text.id);
    control.append(el('span', 'switch-knob'));
    control.addEventListener('click', onToggle);
    // A click on the label works the switch too, as with a check box.
    text.addEventListener('click', () => control.click());
    row.append(text, control);
    return { row, control };
  }

  // ---- drawing ----

  render(view, state, changed) {
    if (changed.has('theme')) {
      for (const [theme, segment] of view.themeButtons) {
        const active = theme === state.theme;
        segment.classList.toggle('active', active);
        segment.setAttribute('aria-checked', String(active));
        segment.tabIndex = active ? 0 : -1;
      }
      // An unknown stored theme marks none: the first segment takes the tab stop.
      if (!THEMES.includes(state.theme)) view.themeButtons.get(THEMES[0]).tabIndex = 0;
    }
    if (changed.has('hotkey') || changed.has('recording')) {
      const label = hotkeyLabel(state.hotkey);
      view.recorder.textContent = state.recording ? RECORDING_TEXT : label;
      view.recorder.classList.toggle('recording', state.recording);
      view.recorder.setAttribute('aria-pressed', String(state.recording));
      view.recorder.setAttribute('aria-label', state.recording ? `Global hotkey: ${RECORDING_TEXT}` : `Global hotkey: ${label}`);
    }
    if (changed.has('maxItems')) {
      view.slider.value = String(state.maxItems);
      view.sliderValue.textContent = String(state.maxItems);
    }
    if (changed.has('paused')) view.pauseSwitch.setAttribute('aria-checked', String(state.paused));
    if (changed.has('gpuDrawing')) view.gpuSwitch.setAttribute('aria-checked', String(state.gpuDrawing));
    if (changed.has('releaseMinutes')) this.renderRelease(view, state.releaseMinutes);
    if (changed.has('launchAtLogin')) view.launchSwitch.setAttribute('aria-checked', String(state.launchAtLogin));
    if (changed.has('ignoredApps')) this.renderIgnored(view, state.ignoredApps);
    if (changed.has('appInfo')) this.renderAbout(view, state.appInfo);
    if (changed.has('copied') && view.copyButton) view.copyButton.textContent = state.copied ? 'Copied!' : 'Copy path';
  }

  renderRelease(view, minutes) {
    const choices = RELEASE_CHOICES.includes(minutes) ? RELEASE_CHOICES : [...RELEASE_CHOICES, minutes].sort((a, b) => a - b);
    view.releaseSelect.replaceChildren(
      ...choices.map((choice) => {
        const option = document.createElement('option');
        option.value = String(choice);
        option.textContent = releaseLabel(choice);
        return option;
      }),
    );
    view.releaseSelect.value = String(minutes);
  }

  renderIgnored(view, list) {
    const hadFocus = view.ignoredList.contains(document.activeElement);
    const rows = list.map((appId) => {
      const row = el('li', 'ignored-row');
      const name = el('span', 'ignored-id', appId);
      name.title = appId;
      const remove = button('ignored-remove', '\u00d7', { title: 'Remove', label: `Remove ${appId}` });
      remove.addEventListener('click', () => this.removeApp(appId));
      row.append(name, remove);
      return row;
    });
    view.ignoredList.replaceChildren(...rows);
    view.ignoredList.hidden = list.length === 0;
    view.ignoredEmpty.hidden = list.length !== 0;
    // A removed row took the focus with it: keep it in the panel.
    if (hadFocus && !view.ignoredList.contains(document.activeElement)) view.field.focus();
  }

  renderAbout(view, info) {
    if (!info) {
      view.aboutRows.replaceChildren();
      return;
    }
    const version = el('div', 'info-row');
    version.append(el('span', 'info-key', 'Version'), el('span', 'info-value', info.version));
    const database = el('div', 'info-row');
    const copy = button('copy-button', 'Copy path', { title: info.dbPath });
    copy.addEventListener('click', () => this.copyPath());
    const status = el('span', 'visually-hidden');
    status.setAttribute('role', 'status');
    database.append(el('span', 'info-key', 'Database'), copy, status);
    view.copyButton = copy;
    view.copyStatus = status;
    view.aboutRows.replaceChildren(version, database);
  }

  // ---- keyboard inside the panel ----

  trapTab(event) {
    if (event.key !== 'Tab' || !this.view) return;
    const modal = this.view.modal;
    const stops = [...modal.querySelectorAll(FOCUSABLE)].filter((node) => node.getClientRects().length > 0);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === modal)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  }

  themeKey(event) {
    const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    const current = THEMES.indexOf(this.view.store.get().theme);
    let next;
    if (event.key in moves) next = ((current < 0 ? 0 : current) + moves[event.key] + THEMES.length) % THEMES.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = THEMES.length - 1;
    else return;
    event.preventDefault();
    const theme = THEMES[next];
    this.chooseTheme(theme);
    this.view.themeButtons.get(theme).focus();
  }

  // ---- changes ----

  async save(key, value) {
    try {
      await invoke('set_setting', { key, value });
      return true;
    } catch (error) {
      console.error('Failed to save setting:', error);
      return false;
    }
  }

  async chooseTheme(theme) {
    const view = this.view;
    if (!view) return;
    view.touched.add('theme');
    view.store.set({ theme });
    // The document changes colour only once the choice is stored.
    if (await this.save('theme', theme)) this.applyTheme(theme);
  }

  toggleRecording() {
    const view = this.view;
    if (!view || view.hotkeyBusy) return;
    if (view.store.get().recording) this.stopRecording(view);
    else this.startRecording(view);
  }

  startRecording(view) {
    view.store.set({ recording: true });
    // Every key press goes to the recorder first and no further.
    window.addEventListener('keydown', this.onRecordKey, true);
    window.addEventListener('keyup', this.onRecordKey, true);
    window.addEventListener('keypress', this.onRecordKey, true);
  }

  stopRecording(view) {
    window.removeEventListener('keydown', this.onRecordKey, true);
    window.removeEventListener('keyup', this.onRecordKey, true);
    window.removeEventListener('keypress', this.onRecordKey, true);
    view.store.set({ recording: false });
  }

  catchKey(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.type !== 'keydown' || event.isComposing) return;
    const view = this.view;
    if (!view) return;
    const decision = recordKey({
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
      superKey: event.metaKey || event.getModifierState?.('Super') === true || event.getModifierState?.('OS') === true,
    });
    if (decision.action === 'wait') return;
    this.stopRecording(view);
    if (decision.action === 'record') this.updateHotkey(view, decision.hotkey);
  }

  async updateHotkey(view, hotkey) {
    view.hotkeyBusy = true;
    try {
      await invoke('update_hotkey', { hotkey });
      view.touched.add('hotkey');
      view.store.set({ hotkey });
    } catch (error) {
      console.error('Failed to update hotkey:', error);
      const text = String(error);
      globalThis.alert(text.startsWith(HOTKEY_FAILURE) ? text : `${HOTKEY_FAILURE}${text}`);
    } finally {
      view.hotkeyBusy = false;
    }
  }

  toggleGpuDrawing() {
    const view = this.view;
    if (!view) return;
    const gpuDrawing = !view.store.get().gpuDrawing;
    view.touched.add('gpuDrawing');
    view.store.set({ gpuDrawing });
    this.save('gpu_drawing', String(gpuDrawing));
  }

  chooseRelease(minutes) {
    const view = this.view;
    if (!view || !Number.isSafeInteger(minutes)) return;
    view.touched.add('releaseMinutes');
    view.store.set({ releaseMinutes: minutes });
    this.save('release_page_after', String(minutes));
  }

  togglePaused() {
    const view = this.view;
    if (!view) return;
    const paused = !view.store.get().paused;
    view.touched.add('paused');
    view.store.set({ paused });
    this.save('is_paused', pausedText(paused));
  }

  async toggleLaunch() {
    const view = this.view;
    if (!view || view.launchBusy) return;
    const before = view.store.get().launchAtLogin;
    view.touched.add('launchAtLogin');
    view.store.set({ launchAtLogin: !before });
    view.launchBusy = true;
    try {
      if (before) await autostart.disable();
      else await autostart.enable();
    } catch (error) {
      console.error('Launch at login toggle failed:', error);
      view.store.set({ launchAtLogin: before });
    } finally {
      view.launchBusy = false;
    }
  }

  async clearHistory() {
    if (!globalThis.confirm(CLEAR_QUESTION)) return;
    try {
      await invoke('clear_history');
    } catch (error) {
      console.error('Failed to clear history:', error);
      return;
    }
    // The core sends no event for this; the list is reloaded here.
    try {
      await this.reloadList();
    } catch (error) {
      console.error('Failed to load the history:', error);
    }
  }

  setIgnored(list) {
    const view = this.view;
    view.touched.add('ignoredApps');
    view.store.set({ ignoredApps: list });
    this.save('ignored_apps', ignoredAppsText(list));
  }

  addTyped() {
    const view = this.view;
    if (!view) return;
    const list = addIgnoredApp(view.store.get().ignoredApps, view.field.value);
    if (!list) return;
    view.field.value = '';
    this.setIgnored(list);
  }

  removeApp(appId) {
    if (!this.view) return;
    this.setIgnored(removeIgnoredApp(this.view.store.get().ignoredApps, appId));
  }

  async addFrontmost() {
    const generation = this.generation;
    let appId;
    try {
      appId = await invoke('get_frontmost_app');
    } catch (error) {
      console.error('Failed to get frontmost app:', error);
      return;
    }
    if (!this.current(generation) || typeof appId !== 'string') return;
    const list = addIgnoredApp(this.view.store.get().ignoredApps, appId);
    if (list) this.setIgnored(list);
  }

  async resetGeometry() {
    try {
      await this.geometry.reset();
    } catch (error) {
      console.error('Failed to reset the window:', error);
    }
  }

  async copyPath() {
    const view = this.view;
    const info = view?.store.get().appInfo;
    if (!info) return;
    try {
      await writeClipboardText(info.dbPath);
    } catch (error) {
      console.error('Failed to copy path:', error);
      return;
    }
    if (this.view !== view) return;
    view.copyStatus.textContent = 'Copied!';
    // A second press while "Copied!" shows keeps the first press's timer.
    if (view.store.get().copied) return;
    view.store.set({ copied: true });
    view.copyTimer = setTimeout(() => {
      view.copyTimer = null;
      view.store.set({ copied: false });
      view.copyStatus.textContent = '';
    }, COPIED_MS);
  }
}
