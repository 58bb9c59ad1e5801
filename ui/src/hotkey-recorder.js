// Global-hotkey texts for the settings panel: a key press turned into the
// combination the core's hotkey parser reads ("CmdOrCtrl+Shift+V",
// "Super+Alt+1"), and a stored combination turned into the text the panel
// shows ("Ctrl+Shift+V"). Pure logic.

import { isModifierKey } from './keyboard.js';

// Values that name no key the core could grab (a dead key of a layout, an
// input method's composition, a key the system does not know).
const UNNAMED_KEYS = new Set(['Dead', 'Unidentified', 'Process', '']);

// Keys that type nothing, so the core takes them without a modifier.
const BARE_KEYS = new Set([
  'PAUSE', 'SCROLLLOCK', 'PRINTSCREEN', 'HELP', 'AUDIOVOLUMEUP', 'AUDIOVOLUMEDOWN', 'AUDIOVOLUMEMUTE',
  'MEDIAPLAYPAUSE', 'MEDIASTOP', 'MEDIATRACKNEXT', 'MEDIATRACKPREVIOUS',
]);
for (let n = 13; n <= 24; n += 1) BARE_KEYS.add(`F${n}`);

export function takesNoModifier(key) {
  return BARE_KEYS.has(key);
}

// The key's name in the combination: letters and digits by the physical
// key (whatever the layout types for them), everything else by the key
// value the page sees, in capitals. The space bar is written "SPACE", which
// the parser reads the same as a blank and which can be shown.
export function keyName({ key, code }) {
  if (typeof code === 'string') {
    const letter = /^Key([A-Z])$/.exec(code);
    if (letter) return letter[1];
    const digit = /^Digit([0-9])$/.exec(code);
    if (digit) return digit[1];
  }
  if (typeof key !== 'string' || UNNAMED_KEYS.has(key)) return null;
  if (key === ' ') return 'SPACE';
  return key.toUpperCase();
}

// What one key press does to a recording in progress. `press` has the
// fields of a keyboard event: key, code, ctrlKey, altKey, shiftKey and
// superKey (the Super/logo key; metaKey counts as it). Answers
//   {action: 'cancel'}            Escape: recording ends, nothing changes
//   {action: 'wait'}              recording goes on
//   {action: 'record', hotkey}    recording ends with this combination
export function recordKey(press) {
  const key = press.key;
  if (key === 'Escape') return { action: 'cancel' };
  // Keys that only modify: pressed alone they leave the recorder waiting.
  if (isModifierKey(key)) return { action: 'wait' };
  const name = keyName(press);
  if (name === null) return { action: 'wait' };
  const modifiers = [];
  if (press.ctrlKey) modifiers.push('CmdOrCtrl');
  if (press.superKey || press.metaKey) modifiers.push('Super');
  if (press.altKey) modifiers.push('Alt');
  if (press.shiftKey) modifiers.push('Shift');
  // Shift alone does not make a typing key safe to take from every
  // program (Shift+A types "A"): the core wants Ctrl, Alt or Super.
  const guarded = modifiers.some((m) => m !== 'Shift');
  if (!guarded && !takesNoModifier(name)) return { action: 'wait' };
  return { action: 'record', hotkey: [...modifiers, name].join('+') };
}

const MODIFIER_LABELS = new Map([
  ['CMDORCTRL', 'Ctrl'],
  ['COMMANDORCONTROL', 'Ctrl'],
  ['CTRL', 'Ctrl'],
  ['CONTROL', 'Ctrl'],
  ['CMD', 'Super'],
  ['COMMAND', 'Super'],
  ['SUPER', 'Super'],
  ['META', 'Super'],
  ['ALT', 'Alt'],
  ['OPTION', 'Alt'],
  ['SHIFT', 'Shift'],
]);

const KEY_LABELS = new Map([
  ['ARROWUP', 'Up'],
  ['ARROWDOWN', 'Down'],
  ['ARROWLEFT', 'Left'],
  ['ARROWRIGHT', 'Right'],
  ['UP', 'Up'],
  ['DOWN', 'Down'],
  ['LEFT', 'Left'],
  ['RIGHT', 'Right'],
  ['PAGEUP', 'Page Up'],
  ['PAGEDOWN', 'Page Down'],
  ['SCROLLLOCK', 'Scroll Lock'],
  ['CAPSLOCK', 'Caps Lock'],
  ['NUMLOCK', 'Num Lock'],
  ['PRINTSCREEN', 'Print Screen'],
  ['CONTEXTMENU', 'Menu'],
  ['ESCAPE', 'Esc'],
  ['ESC', 'Esc'],
  ['RETURN', 'Enter'],
  ['DEL', 'Delete'],
  ['PLUS', 'Plus'],
  ['+', 'Plus'],
  [' ', 'Space'],
  ['AUDIOVOLUMEUP', 'Volume Up'],
  ['AUDIOVOLUMEDOWN', 'Volume Down'],
  ['AUDIOVOLUMEMUTE', 'Mute'],
  ['MEDIAPLAYPAUSE', 'Play/Pause'],
  ['MEDIASTOP', 'Stop'],
  ['MEDIATRACKNEXT', 'Next Track'],
  ['MEDIATRACKPREVIOUS', 'Previous Track'],
]);

function keyLabel(name) {
  const upper = name.toUpperCase();
  if (KEY_LABELS.has(upper)) return KEY_LABELS.get(upper);
  if (/^F\d{1,2}$/.test(upper)) return upper;
  // A word such as ENTER or HOME: capital first letter.
  if (/^[A-Z]{2,}$/.test(upper)) return upper[0] + upper.slice(1).toLowerCase();
  // One character (a letter, a digit, punctuation, a key of another layout).
  return name.length === 1 ? name.toUpperCase() : name;
}

// Splits a combination as the core does: parts between "+" signs, the plus
// key written as a "+" after the last separator ("Ctrl++"), and a blank
// last part standing for the space bar.
function parts(text) {
  if (text === '+') return ['+'];
  let rest = text;
  let plusKey = false;
  if (rest.length >= 2 && rest.endsWith('++')) {
    plusKey = true;
    rest = rest.slice(0, -2);
  }
  const pieces = rest === '' ? [] : rest.split('+').map((piece, i, all) => {
    const trimmed = piece.trim();
    return trimmed === '' && i === all.length - 1 && piece !== '' ? ' ' : trimmed;
  });
  if (plusKey) pieces.push('+');
  return pieces.filter((piece) => piece !== '');
}

// A stored combination as its modifiers (a subset of Super, Ctrl, Alt and
// Shift, in that order) and its one key as written; null when it names no
// key or more than one.
export function hotkeyParts(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const modifiers = new Set();
  const keys = [];
  for (const part of parts(text)) {
    const modifier = MODIFIER_LABELS.get(part.toUpperCase());
    if (modifier) modifiers.add(modifier);
    else keys.push(part);
  }
  if (keys.length !== 1) return null;
  return { modifiers: ['Super', 'Ctrl', 'Alt', 'Shift'].filter((name) => modifiers.has(name)), key: keys[0] };
}

// The stored combination as the panel shows it, in the names this desktop
// uses: "CmdOrCtrl+Shift+V" shows as "Ctrl+Shift+V", "Super+Alt+1" as it
// is, "CmdOrCtrl+ARROWUP" as "Ctrl+Up".
export function hotkeyLabel(text) {
  if (typeof text !== 'string' || text.trim() === '') return '';
  const shown = [];
  for (const part of parts(text)) {
    const modifier = MODIFIER_LABELS.get(part.toUpperCase());
    const label = modifier ?? keyLabel(part);
    if (modifier && shown.includes(modifier)) continue;
    shown.push(label);
  }
  return shown.join('+');
}
