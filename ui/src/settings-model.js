// The settings panel's rules on stored values: how each stored text reads,
// what the panel writes back, and the ignored-applications list. Pure
// logic, no page and no host.

import { THEMES } from './theme.js';
import { LINK_PREVIEWS, SETTING_DEFAULTS } from './setting-keys.js';

const DEFAULT_THEME = SETTING_DEFAULTS.theme;
const DEFAULT_MAX_ITEMS = SETTING_DEFAULTS.maxItems;
export const DEFAULT_HOTKEY = 'CmdOrCtrl+Shift+V';
export const MAX_ITEMS_MIN = 10;
export const MAX_ITEMS_MAX = 2000;
export const MAX_ITEMS_STEP = 10;
// The choices for SETTING_KEYS.releasePageAfter, in minutes (0: never).
export const RELEASE_CHOICES = [0, 1, 5, 15, 60];

// The panel's values before the stored ones have been read.
export function initialSettings() {
  return {
    theme: DEFAULT_THEME,
    hotkey: DEFAULT_HOTKEY,
    // Why the stored hotkey is not the one in force (the core's words), with
    // the stored text, or null when it is.
    hotkeyProblem: null,
    // The combination is registered but only the desktop can tell, later,
    // whether it is free (a desktop without an immediate answer).
    hotkeyConfirmsLater: false,
    // The stored combination (which the line to bind on a desktop that
    // binds shortcuts itself is written with), and the desktop's own text
    // for the trigger it binds, once it told (null before).
    hotkeyStored: DEFAULT_HOTKEY,
    hotkeyTrigger: null,
    recording: false,
    maxItems: DEFAULT_MAX_ITEMS,
    paused: SETTING_DEFAULTS.paused,
    gpuDrawing: SETTING_DEFAULTS.gpuDrawing,
    releaseMinutes: SETTING_DEFAULTS.releasePageAfter,
    linkPreviews: SETTING_DEFAULTS.linkPreviews,
    launchAtLogin: false,
    ignoredApps: [...SETTING_DEFAULTS.ignoredApps],
    appInfo: null,
    copied: false,
  };
}

const isBlank = (text) => typeof text !== 'string' || text === '';

// SETTING_KEYS.theme: one of the three names; an empty or unknown value leaves `current`.
export function readTheme(text, current = DEFAULT_THEME) {
  if (isBlank(text)) return current;
  return THEMES.includes(text) ? text : DEFAULT_THEME;
}

// "hotkey": any non-empty text; the core checks it when it registers it.
export function readHotkey(text, current = DEFAULT_HOTKEY) {
  return isBlank(text) ? current : text;
}

// get_hotkey's answer: {hotkey, problem} for the panel: the combination in
// force (null when none is), and {stored, reason} when the stored one is
// not it, and confirmsLater: true when the desktop settles later whether the
// combination is free, with trigger: the desktop's text for the trigger it
// binds, once it told; an answer of another shape leaves `current`.
export function readHotkeyStatus(answer, current = DEFAULT_HOTKEY) {
  if (!answer || typeof answer !== 'object') return { hotkey: current, problem: null };
  const hotkey = typeof answer.hotkey === 'string' && answer.hotkey !== '' ? answer.hotkey : null;
  const problem = typeof answer.problem === 'string' && answer.problem !== ''
    ? { stored: typeof answer.stored === 'string' ? answer.stored : '', reason: answer.problem }
    : null;
  const status = answer.confirmsLater === true && hotkey !== null ? { hotkey, problem, confirmsLater: true } : { hotkey, problem };
  if (hotkey !== null && typeof answer.trigger === 'string' && answer.trigger !== '') status.trigger = answer.trigger;
  return status;
}

// SETTING_KEYS.maxItems: a decimal integer, brought onto the slider's scale (10 to
// 2000 in steps of 10) so that the number shown is the slider's own. Empty
// or unreadable text leaves `current`.
export function readMaxItems(text, current = DEFAULT_MAX_ITEMS) {
  if (isBlank(text) || !/^\s*[+-]?\d+\s*$/.test(text)) return current;
  const number = Number.parseInt(text, 10);
  if (!Number.isSafeInteger(number)) return current;
  return snapMaxItems(number);
}

export function snapMaxItems(number) {
  const clamped = Math.min(MAX_ITEMS_MAX, Math.max(MAX_ITEMS_MIN, number));
  return Math.round(clamped / MAX_ITEMS_STEP) * MAX_ITEMS_STEP;
}

// SETTING_KEYS.releasePageAfter: whole minutes from 0 to 1440, as the core accepts
// them; anything else leaves `current`. A stored value outside the choices
// is shown as it is.
export function readReleaseMinutes(text, current = SETTING_DEFAULTS.releasePageAfter) {
  if (isBlank(text) || !/^\d{1,4}$/.test(text)) return current;
  const minutes = Number.parseInt(text, 10);
  return minutes <= 1440 ? minutes : current;
}

export function releaseLabel(minutes) {
  if (minutes === 0) return 'Never';
  if (minutes % 60 === 0) return minutes === 60 ? 'After 1 hour' : `After ${minutes / 60} hours`;
  return minutes === 1 ? 'After 1 minute' : `After ${minutes} minutes`;
}

// SETTING_KEYS.linkPreviews: one of the three values; anything else (or
// nothing stored) is the default, as the core takes it.
export function readLinkPreviews(text) {
  return Object.values(LINK_PREVIEWS).includes(text) ? text : SETTING_DEFAULTS.linkPreviews;
}

// The choices of SETTING_KEYS.linkPreviews with their labels, in order.
export const LINK_PREVIEW_CHOICES = Object.freeze([
  [LINK_PREVIEWS.always, 'Always'],
  [LINK_PREVIEWS.exceptSingleUse, 'Not for single-use links'],
  [LINK_PREVIEWS.never, 'Never'],
]);

// SETTING_KEYS.paused: on exactly when it is "true".
export function readPaused(text) {
  return text === 'true';
}

export function pausedText(paused) {
  return paused ? 'true' : 'false';
}

// SETTING_KEYS.ignoredApps: empty or missing is the empty list; a JSON array gives its
// string elements in order (others are dropped); other JSON gives the empty
// list; text that is not JSON is a comma-separated list, each piece trimmed
// and empty pieces dropped.
export function readIgnoredApps(text) {
  if (isBlank(text)) return [];
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text
      .split(',')
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '');
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((item) => typeof item === 'string');
}

// The stored form: a JSON array with no spaces between the elements.
export function ignoredAppsText(list) {
  return JSON.stringify(list);
}

// Adds the field's text, trimmed, when it is not empty and not yet listed
// (compared exactly). Answers the new list, or null when nothing changes.
export function addIgnoredApp(list, text) {
  const id = typeof text === 'string' ? text.trim() : '';
  if (id === '' || list.includes(id)) return null;
  return [...list, id];
}

export function removeIgnoredApp(list, id) {
  return list.filter((item) => item !== id);
}
