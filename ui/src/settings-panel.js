// The settings panel: a modal dialog over the history window. It is built
// anew each time it opens, shows its initial values at once and then reads
// the stored ones one after the other; every change is stored at once.
// Opens from the footer's gear button, Ctrl+"," and the tray's
// "open-settings" event; closes by its close button, Escape (handled by the
// window's keyboard handler) and a click on the backdrop.

import { appWindow, autostart, host, writeClipboardText } from './bridge.js';
import { leaveThenRemove } from './dom.js';
import { createStore } from './store.js';
import { THEMES } from './theme.js';
import { recordKey } from './hotkey-recorder.js';
import {
  addIgnoredApp,
  ignoredAppsText,
  initialSettings,
  pausedText,
  readHotkeyStatus,
  readIgnoredApps,
  readMaxItems,
  readLinkPreviews,
  readPaused,
  readReleaseMinutes,
  readTheme,
  removeIgnoredApp,
} from './settings-model.js';
import { SETTING_KEYS } from './setting-keys.js';
import { FULL_CAPABILITIES } from './capabilities.js';
import { buildSettingsView, renderSettingsView } from './settings-view.js';

export const COPIED_MS = 1500;
export const CLEAR_QUESTION = 'Clear all clipboard history? Pinned entries are kept. This cannot be undone.';
// The start of the message box's text when a combination is refused. The
// core's own refusal already starts with it and is shown as it is.
export const HOTKEY_FAILURE = 'Failed to register hotkey: ';

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex="-1"])';

function endHotkeyRecording() {
  return host.endHotkeyRecording().catch((error) => console.error('Failed to end recording the hotkey:', error));
}

export class SettingsPanel {
  // host: where the panel goes; background: what it covers (made inert
  // while it is open); focusGrid(): gives the keyboard back to the history;
  // reloadList(): loads the history list; applyTheme(theme); geometry: the
  // window's geometry memory (its reset); capabilities: what the desktop
  // can do (capabilities.js), read as the panel is built;
  // linkPreviewsChanged(value): the link previews setting was stored anew.
  constructor({
    host, background, focusGrid, reloadList, applyTheme, geometry, capabilities = FULL_CAPABILITIES,
    linkPreviewsChanged = () => {},
  }) {
    this.host = host;
    this.background = background;
    this.focusGrid = focusGrid;
    this.reloadList = reloadList;
    this.applyTheme = applyTheme;
    this.geometry = geometry;
    this.capabilities = capabilities;
    this.linkPreviewsChanged = linkPreviewsChanged;
    this.view = null;
    this.generation = 0;
    this.onRecordKey = (event) => this.catchKey(event);
    // The window losing the keyboard ends a recording.
    this.onRecordBlur = () => {
      if (this.view?.store.get().recording) this.stopRecording(this.view);
    };
    this.stopFocusWatch = null;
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
    const view = { store, touched, copyTimer: null, hotkeyBusy: false, launchBusy: false, ...buildSettingsView(this, store, touched) };
    this.view = view;
    // Each build draws only itself, also when an answer arrives late.
    store.subscribe((state, previous, changed) => renderSettingsView(this, view, state, changed));
    renderSettingsView(this, view, store.get(), new Set(Object.keys(store.get())));
    this.host.append(view.backdrop);
    if (this.background) this.background.inert = true;
    document.addEventListener('focusin', this.onFocusIn);
    this.view.modal.focus();
    // The desktop's later answers about the hotkey show as they come.
    const generation = this.generation;
    view.stopHotkeyWatch = host.onHotkeyChanged(() => {
      this.readHotkey(generation, { always: true }).catch((error) => console.error('Failed to read the hotkey:', error));
    });
    this.readStored(this.generation);
  }

  close() {
    const view = this.view;
    if (!view) return;
    this.view = null;
    this.generation += 1;
    this.stopRecording(view);
    view.stopHotkeyWatch?.();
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
    const setting = (name) => host.getSetting(SETTING_KEYS[name]);
    const apply = (field, value) => {
      if (!this.current(generation) || this.view.touched.has(field)) return;
      this.view.store.set({ [field]: value });
    };
    try {
      const theme = await setting('theme');
      if (!this.current(generation)) return;
      apply('theme', readTheme(theme, this.view.store.get().theme));
      await this.readHotkey(generation);
      if (!this.current(generation)) return;
      const maxItems = await setting('maxItems');
      if (!this.current(generation)) return;
      apply('maxItems', readMaxItems(maxItems, this.view.store.get().maxItems));
      const paused = await setting('paused');
      apply('paused', readPaused(paused));
      const info = await host.getAppInfo();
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
      const ignored = await setting('ignoredApps');
      apply('ignoredApps', readIgnoredApps(ignored));
      if (!this.current(generation)) return;
      const gpu = await setting('gpuDrawing');
      apply('gpuDrawing', gpu === 'true');
      if (!this.current(generation)) return;
      const release = await setting('releasePageAfter');
      apply('releaseMinutes', readReleaseMinutes(release, this.view.store.get().releaseMinutes));
      if (!this.current(generation)) return;
      const linkPreviews = await setting('linkPreviews');
      apply('linkPreviews', readLinkPreviews(linkPreviews));
    } catch (error) {
      if (this.current(generation)) console.error('Failed to load settings:', error);
    }
  }

  // The hotkey in force, and why the stored one is not when it is not.
  // `always`: also after the user changed it here.
  async readHotkey(generation, { always = false } = {}) {
    const answer = await host.getHotkey();
    if (!this.current(generation) || (!always && this.view.touched.has('hotkey'))) return;
    const { hotkey, problem, confirmsLater, trigger } = readHotkeyStatus(answer, this.view.store.get().hotkey);
    const stored = typeof answer?.stored === 'string' && answer.stored !== '' ? answer.stored : this.view.store.get().hotkeyStored;
    this.view.store.set({
      hotkey,
      hotkeyProblem: problem,
      hotkeyConfirmsLater: confirmsLater === true,
      hotkeyTrigger: trigger ?? null,
      hotkeyStored: stored,
    });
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

  // `name`: the setting's name in SETTING_KEYS.
  async save(name, value) {
    try {
      await host.setSetting(SETTING_KEYS[name], value);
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
    window.addEventListener('blur', this.onRecordBlur);
    this.stopFocusWatch = appWindow.onFocusChanged((focused) => {
      if (!focused) this.onRecordBlur();
    });
    // Meanwhile the core lets go of the hotkey (pressing it is recorded
    // instead of hiding the popup) and gives the popup the whole keyboard
    // (a combination another program holds reaches the recorder, and its
    // registration says that it is taken).
    host.beginHotkeyRecording().catch((error) => console.error('Failed to begin recording the hotkey:', error));
  }

  // `tellCore`: false when update_hotkey ends the core's side of it.
  stopRecording(view, { tellCore = true } = {}) {
    const wasRecording = view.store.get().recording;
    window.removeEventListener('keydown', this.onRecordKey, true);
    window.removeEventListener('keyup', this.onRecordKey, true);
    window.removeEventListener('keypress', this.onRecordKey, true);
    window.removeEventListener('blur', this.onRecordBlur);
    this.stopFocusWatch?.();
    this.stopFocusWatch = null;
    view.store.set({ recording: false });
    if (wasRecording && tellCore) endHotkeyRecording();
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
    const record = decision.action === 'record';
    this.stopRecording(view, { tellCore: !record });
    if (record) this.updateHotkey(view, decision.hotkey);
  }

  async updateHotkey(view, hotkey) {
    view.hotkeyBusy = true;
    try {
      const answer = await host.updateHotkey(hotkey);
      view.touched.add('hotkey');
      view.store.set({
        hotkey,
        hotkeyStored: hotkey,
        hotkeyProblem: null,
        hotkeyConfirmsLater: answer?.confirmsLater === true,
        hotkeyTrigger: null,
      });
    } catch (error) {
      console.error('Failed to update hotkey:', error);
      // A refusal the core could not check before trying leaves the
      // recording to be ended here; then what is in force is read again
      // (the previous one, or the default when that could not be had).
      await endHotkeyRecording();
      const generation = this.generation;
      if (this.view === view) await this.readHotkey(generation, { always: true }).catch(() => {});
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
    this.save('gpuDrawing', String(gpuDrawing));
  }

  chooseRelease(minutes) {
    const view = this.view;
    if (!view || !Number.isSafeInteger(minutes)) return;
    view.touched.add('releaseMinutes');
    view.store.set({ releaseMinutes: minutes });
    this.save('releasePageAfter', String(minutes));
  }

  // The cards and the preview panel follow the choice once it is stored
  // (the core acts on the stored one).
  async chooseLinkPreviews(value) {
    const view = this.view;
    if (!view) return;
    const choice = readLinkPreviews(value);
    view.touched.add('linkPreviews');
    view.store.set({ linkPreviews: choice });
    if (await this.save('linkPreviews', choice)) this.linkPreviewsChanged(choice);
  }

  togglePaused() {
    const view = this.view;
    if (!view) return;
    const paused = !view.store.get().paused;
    view.touched.add('paused');
    view.store.set({ paused });
    this.save('paused', pausedText(paused));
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
      await host.clearHistory();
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
    this.save('ignoredApps', ignoredAppsText(list));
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
      appId = await host.getFrontmostApp();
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

  // The line to bind `vemra toggle` in the desktop's configuration.
  async copyBindingLine() {
    const view = this.view;
    const line = view?.bindingLine;
    if (!line) return;
    try {
      await writeClipboardText(line);
    } catch (error) {
      console.error('Failed to copy the line:', error);
      return;
    }
    if (this.view !== view) return;
    view.bindingStatus.textContent = 'Copied!';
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
