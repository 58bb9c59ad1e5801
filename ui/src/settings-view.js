// The settings panel's DOM: built once per opening from the panel's state
// store, and drawn again from it on each change. Controls call the panel's
// actions (settings-panel.js); nothing here talks to the host.

import { button, el } from './dom.js';
import { THEMES } from './theme.js';
import { hotkeyLabel } from './hotkey-recorder.js';
import { desktopBinding } from './desktop-binding.js';
import {
  LINK_PREVIEW_CHOICES,
  MAX_ITEMS_MAX,
  MAX_ITEMS_MIN,
  MAX_ITEMS_STEP,
  RELEASE_CHOICES,
  releaseLabel,
} from './settings-model.js';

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
  'The first opening after that takes about half a second longer.';
export const LINK_PREVIEWS_HINT =
  'A link\u2019s card and preview show its page\u2019s picture and title, which Vemra fetches from the site. ' +
  'Single-use links (such as password reset or sign-in links) can stop working once opened; ' +
  'whatever the choice, \u201cLoad preview\u201d on a card fetches its page.';
export const HOTKEY_CONFIRMS_LATER = 'Registered; the desktop confirms it later.';
export const DESKTOP_BINDS_HOTKEYS =
  'This desktop binds its shortcuts itself, so Vemra has no hotkey of its own here: bind the command ' +
  'vemra toggle to a key in the desktop\u2019s settings.';
// Where the desktop does not tell which application is in front.
export const FRONTMOST_UNKNOWN_HINT =
  'This desktop does not tell Vemra which application is in front, so it cannot add that one for you: ' +
  'type its app ID instead.';
export const NOTES_TITLE = 'On this desktop';
// The trigger the desktop reports for the hotkey.
export function hotkeyTriggerText(trigger) {
  return `The desktop binds it as ${trigger}.`;
}
export const RESET_GEOMETRY_TEXT = 'Reset Position & Size';
// Where the desktop places the popup itself, only its size is remembered.
export const RESET_SIZE_TEXT = 'Reset Size';
const RECORDING_TEXT = 'Press any key combo\u2026';
const NO_HOTKEY = 'None';

// What the panel says when the stored combination is not the one in force
// (`problem`: {stored, reason}).
export function hotkeyProblemText(hotkey, problem) {
  if (!problem) return '';
  const stored = hotkeyLabel(problem.stored) || problem.stored;
  const why = `The saved hotkey ${stored} cannot be used (${problem.reason}).`;
  if (hotkey === null) return `${why} No hotkey opens Vemra now: record another combination.`;
  return `${why} ${hotkeyLabel(hotkey)} opens Vemra instead.`;
}
const THEME_LABELS = { light: 'Light', dark: 'Dark', system: 'System' };

let builds = 0;

// The panel's elements, wired to `panel`'s actions; `store` and `touched`
// are the open panel's state and the values the user changed.
export function buildSettingsView(panel, store, touched) {
  // What the desktop can do: a control for something it cannot is not shown.
  const can = panel.capabilities ?? {};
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
    if (event.target === backdrop && pressedOnBackdrop) panel.close();
    pressedOnBackdrop = false;
  });

  const modal = el('div', 'settings-modal');
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.setAttribute('aria-labelledby', id('title'));
  modal.tabIndex = -1;
  modal.addEventListener('keydown', (event) => panel.trapTab(event));

  const header = el('div', 'settings-header');
  const title = el('h2', 'settings-title', 'Settings');
  title.id = id('title');
  const closeButton = button('settings-close', '\u00d7', { title: 'Close (Esc)', label: 'Close settings' });
  closeButton.addEventListener('click', () => panel.close());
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
    segment.addEventListener('click', () => panel.chooseTheme(theme));
    themeButtons.set(theme, segment);
    segmented.append(segment);
  }
  segmented.addEventListener('keydown', (event) => panel.themeKey(event));
  appearance.append(segmented);

  // Global hotkey.
  const hotkeySection = section('hotkey', 'Global Hotkey');
  const recorder = button('hotkey-recorder');
  const hotkeyHint = el('p', 'settings-hint', HOTKEY_HINT);
  hotkeyHint.id = id('hotkey-hint');
  // Why the stored combination is not the one that works, when it is not.
  const hotkeyProblem = el('p', 'settings-warning');
  hotkeyProblem.id = id('hotkey-problem');
  hotkeyProblem.hidden = true;
  // Where the desktop answers later whether the combination is free.
  const hotkeyPending = el('p', 'settings-hint', HOTKEY_CONFIRMS_LATER);
  hotkeyPending.id = id('hotkey-pending');
  hotkeyPending.hidden = true;
  // The trigger the desktop reports it binds (through its shortcuts portal).
  const hotkeyTrigger = el('p', 'settings-hint');
  hotkeyTrigger.id = id('hotkey-trigger');
  hotkeyTrigger.hidden = true;
  recorder.setAttribute(
    'aria-describedby',
    `${hotkeyProblem.id} ${hotkeyPending.id} ${hotkeyTrigger.id} ${hotkeyHint.id}`,
  );
  recorder.addEventListener('click', () => panel.toggleRecording());
  // Where the desktop binds its shortcuts itself: what to bind there,
  // instead of the recorder.
  let binding = null;
  if (can.hotkeyMode === 'desktop') {
    binding = {
      intro: el('p', 'settings-hint', DESKTOP_BINDS_HOTKEYS),
      steps: el('p', 'settings-hint'),
      line: el('pre', 'binding-line'),
      copy: button('settings-button', 'Copy line'),
      status: el('span', 'visually-hidden'),
    };
    binding.status.setAttribute('role', 'status');
    binding.copy.addEventListener('click', () => panel.copyBindingLine());
    hotkeySection.append(binding.intro, binding.steps, binding.line, binding.copy, binding.status);
  } else {
    hotkeySection.append(recorder, hotkeyProblem, hotkeyPending, hotkeyTrigger, hotkeyHint);
  }

  // What does not work on this desktop and what to do, as the backend says.
  const notes = Array.isArray(can.notes) ? can.notes : [];
  if (notes.length > 0) {
    const notesSection = section('desktop-notes', NOTES_TITLE);
    const list = el('ul', 'desktop-notes');
    for (const note of notes) list.append(el('li', 'settings-hint', note));
    notesSection.append(list);
  }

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
    panel.save('maxItems', slider.value);
  });

  const pauseSwitch = switchRow(id('pause'), 'Pause recording', () => panel.togglePaused());
  const clearButton = button('settings-button danger', 'Clear All History');
  clearButton.addEventListener('click', () => panel.clearHistory());
  history.append(sliderRow, pauseSwitch.row, clearButton);

  // Startup.
  const startup = section('startup', 'Startup');
  const launchSwitch = switchRow(id('launch'), 'Launch at login', () => panel.toggleLaunch());
  startup.append(launchSwitch.row);

  // Privacy.
  const privacy = section('privacy', 'Privacy');
  const privacyHint = el('p', 'settings-hint', PRIVACY_HINT);
  const ignoredList = el('ul', 'ignored-list');
  ignoredList.setAttribute('aria-label', 'Ignored applications');
  const ignoredEmpty = el('p', 'ignored-empty', 'No apps ignored');
  // Takes the keyboard when the last application is removed from the list.
  ignoredEmpty.tabIndex = -1;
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
      panel.addTyped();
    }
  });
  const addButton = button('settings-button', 'Add');
  addButton.addEventListener('click', () => panel.addTyped());
  addRow.append(field, addButton);
  privacy.append(privacyHint, ignoredList, ignoredEmpty, addRow);
  // Only where the desktop tells which application is in front.
  if (can.frontAppTracking !== false) {
    const frontmostButton = button('settings-button', 'Add Current Frontmost App');
    frontmostButton.addEventListener('click', () => panel.addFrontmost());
    privacy.append(frontmostButton);
  } else {
    privacy.append(el('p', 'settings-hint', FRONTMOST_UNKNOWN_HINT));
  }
  // Whether links' pages are fetched by themselves.
  const linkRow = el('div', 'settings-row');
  const linkLabel = el('label', 'settings-row-label', 'Link previews');
  const linkSelect = document.createElement('select');
  linkSelect.className = 'settings-select';
  linkSelect.id = id('link-previews');
  linkLabel.htmlFor = linkSelect.id;
  for (const [value, label] of LINK_PREVIEW_CHOICES) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    linkSelect.append(option);
  }
  const linkHint = el('p', 'settings-hint', LINK_PREVIEWS_HINT);
  linkHint.id = id('link-previews-hint');
  linkSelect.setAttribute('aria-describedby', linkHint.id);
  linkSelect.addEventListener('change', () => panel.chooseLinkPreviews(linkSelect.value));
  linkRow.append(linkLabel, linkSelect);
  privacy.append(linkRow, linkHint);

  // Window.
  const windowSection = section('window', 'Window');
  const resetButton = button(
    'settings-button',
    can.windowPositions !== false ? RESET_GEOMETRY_TEXT : RESET_SIZE_TEXT,
  );
  resetButton.addEventListener('click', () => panel.resetGeometry());
  const gpuSwitch = switchRow(id('gpu'), 'Draw with the graphics card', () => panel.toggleGpuDrawing());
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
  releaseSelect.addEventListener('change', () => panel.chooseRelease(Number(releaseSelect.value)));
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
    hotkeyProblem,
    hotkeyPending,
    hotkeyTrigger,
    binding,
    bindingLine: null,
    bindingStatus: binding?.status ?? null,
    desktop: typeof can.desktop === 'string' ? can.desktop : '',
    slider,
    sliderValue,
    pauseSwitch: pauseSwitch.control,
    gpuSwitch: gpuSwitch.control,
    releaseSelect,
    linkSelect,
    launchSwitch: launchSwitch.control,
    clearButton,
    ignoredList,
    ignoredEmpty,
    field,
    aboutRows,
    copyButton: null,
  };
}

function switchRow(controlId, label, onToggle) {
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

export function renderSettingsView(panel, view, state, changed) {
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
    const label = state.hotkey === null ? NO_HOTKEY : hotkeyLabel(state.hotkey);
    view.recorder.textContent = state.recording ? RECORDING_TEXT : label;
    view.recorder.classList.toggle('recording', state.recording);
    view.recorder.setAttribute('aria-pressed', String(state.recording));
    view.recorder.setAttribute('aria-label', state.recording ? `Global hotkey: ${RECORDING_TEXT}` : `Global hotkey: ${label}`);
  }
  if (changed.has('hotkeyProblem') || changed.has('hotkey')) {
    view.hotkeyProblem.textContent = hotkeyProblemText(state.hotkey, state.hotkeyProblem);
    view.hotkeyProblem.hidden = state.hotkeyProblem === null;
  }
  if (changed.has('hotkeyConfirmsLater') || changed.has('hotkeyTrigger') || changed.has('recording')) {
    // Once the desktop told its trigger, it has confirmed the combination.
    view.hotkeyPending.hidden = !state.hotkeyConfirmsLater || state.hotkeyTrigger !== null || state.recording;
  }
  if (changed.has('hotkeyTrigger') || changed.has('recording')) {
    view.hotkeyTrigger.textContent = state.hotkeyTrigger === null ? '' : hotkeyTriggerText(state.hotkeyTrigger);
    view.hotkeyTrigger.hidden = state.hotkeyTrigger === null || state.recording;
  }
  if (view.binding && changed.has('hotkeyStored')) renderBinding(view, state.hotkeyStored);
  if (changed.has('maxItems')) {
    view.slider.value = String(state.maxItems);
    view.sliderValue.textContent = String(state.maxItems);
  }
  if (changed.has('paused')) view.pauseSwitch.setAttribute('aria-checked', String(state.paused));
  if (changed.has('gpuDrawing')) view.gpuSwitch.setAttribute('aria-checked', String(state.gpuDrawing));
  if (changed.has('releaseMinutes')) renderRelease(view, state.releaseMinutes);
  if (changed.has('linkPreviews')) view.linkSelect.value = state.linkPreviews;
  if (changed.has('launchAtLogin')) view.launchSwitch.setAttribute('aria-checked', String(state.launchAtLogin));
  if (changed.has('ignoredApps')) renderIgnored(panel, view, state.ignoredApps);
  if (changed.has('appInfo')) renderAbout(panel, view, state.appInfo);
  if (changed.has('copied') && view.copyButton) view.copyButton.textContent = state.copied ? 'Copied!' : 'Copy path';
}

function renderBinding(view, stored) {
  const { steps, line } = desktopBinding(view.desktop, stored);
  view.binding.steps.textContent = steps;
  view.binding.line.textContent = line ?? '';
  view.binding.line.hidden = line === null;
  view.binding.copy.hidden = line === null;
  view.binding.status.textContent = '';
  view.bindingLine = line;
}

function renderRelease(view, minutes) {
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

function renderIgnored(panel, view, list) {
  // The row that had the keyboard, by its application and its place.
  const rowsBefore = [...view.ignoredList.children];
  const focusedAt = rowsBefore.findIndex((row) => row.contains(document.activeElement));
  const focusedId = focusedAt >= 0 ? rowsBefore[focusedAt].dataset.appId : null;
  const rows = list.map((appId) => {
    const row = el('li', 'ignored-row');
    row.dataset.appId = appId;
    const name = el('span', 'ignored-id', appId);
    name.title = appId;
    const remove = button('ignored-remove', '\u00d7', { title: 'Remove', label: `Remove ${appId}` });
    remove.addEventListener('click', () => panel.removeApp(appId));
    row.append(name, remove);
    return row;
  });
  view.ignoredList.replaceChildren(...rows);
  view.ignoredList.hidden = list.length === 0;
  view.ignoredEmpty.hidden = list.length !== 0;
  if (focusedAt < 0) return;
  // The keyboard stays in the list: on the same application's row when it
  // is still listed, else on the row that took the removed one's place (the
  // next), else the one before it; with the list empty, on the line that
  // says so.
  const kept = list.indexOf(focusedId);
  const at = kept >= 0 ? kept : Math.min(focusedAt, rows.length - 1);
  if (at >= 0) rows[at].querySelector('.ignored-remove').focus();
  else view.ignoredEmpty.focus();
}

function renderAbout(panel, view, info) {
  if (!info) {
    view.aboutRows.replaceChildren();
    return;
  }
  const version = el('div', 'info-row');
  version.append(el('span', 'info-key', 'Version'), el('span', 'info-value', info.version));
  const database = el('div', 'info-row');
  const copy = button('copy-button', 'Copy path', { title: info.dbPath });
  copy.addEventListener('click', () => panel.copyPath());
  const status = el('span', 'visually-hidden');
  status.setAttribute('role', 'status');
  database.append(el('span', 'info-key', 'Database'), copy, status);
  view.copyButton = copy;
  view.copyStatus = status;
  view.aboutRows.replaceChildren(version, database);
}
