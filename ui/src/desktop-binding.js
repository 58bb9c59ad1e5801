// Where the desktop binds its shortcuts itself (a Wayland compositor
// without the global shortcuts portal), what the user does to open the
// popup with a key: bind the command `vemra toggle` in the desktop's own
// settings. For each desktop the panel knows, the steps and, where the
// desktop reads a configuration line, the exact line, written with the
// stored hotkey where the desktop's syntax can name its key. Pure logic.

import { hotkeyLabel, hotkeyParts } from './hotkey-recorder.js';

export const TOGGLE_COMMAND = 'vemra toggle';
// The combination a line is written with when the stored one names a key
// the desktop's syntax has no name for.
const FALLBACK_HOTKEY = 'Super+Shift+V';

// Key names of the hotkey texts → the keysym names the desktops read.
const KEYSYMS = new Map([
  ['ARROWUP', 'Up'], ['UP', 'Up'], ['ARROWDOWN', 'Down'], ['DOWN', 'Down'],
  ['ARROWLEFT', 'Left'], ['LEFT', 'Left'], ['ARROWRIGHT', 'Right'], ['RIGHT', 'Right'],
  ['ENTER', 'Return'], ['RETURN', 'Return'], ['SPACE', 'space'], [' ', 'space'], ['TAB', 'Tab'],
  ['ESCAPE', 'Escape'], ['ESC', 'Escape'], ['BACKSPACE', 'BackSpace'], ['DELETE', 'Delete'], ['DEL', 'Delete'],
  ['INSERT', 'Insert'], ['HOME', 'Home'], ['END', 'End'], ['PAGEUP', 'Prior'], ['PAGEDOWN', 'Next'],
  ['CAPSLOCK', 'Caps_Lock'], ['NUMLOCK', 'Num_Lock'], ['SCROLLLOCK', 'Scroll_Lock'], ['PRINTSCREEN', 'Print'],
  ['PAUSE', 'Pause'], ['CONTEXTMENU', 'Menu'], ['CLEAR', 'Clear'], ['HELP', 'Help'],
  ['AUDIOVOLUMEUP', 'XF86AudioRaiseVolume'], ['VOLUMEUP', 'XF86AudioRaiseVolume'],
  ['AUDIOVOLUMEDOWN', 'XF86AudioLowerVolume'], ['VOLUMEDOWN', 'XF86AudioLowerVolume'],
  ['AUDIOVOLUMEMUTE', 'XF86AudioMute'], ['VOLUMEMUTE', 'XF86AudioMute'],
  ['MEDIAPLAYPAUSE', 'XF86AudioPlay'], ['MEDIASTOP', 'XF86AudioStop'],
  ['MEDIATRACKNEXT', 'XF86AudioNext'], ['MEDIANEXTTRACK', 'XF86AudioNext'],
  ['MEDIATRACKPREVIOUS', 'XF86AudioPrev'], ['MEDIAPREVTRACK', 'XF86AudioPrev'],
  [',', 'comma'], ['COMMA', 'comma'], ['.', 'period'], ['PERIOD', 'period'], ['/', 'slash'], ['SLASH', 'slash'],
  [';', 'semicolon'], ['SEMICOLON', 'semicolon'], ["'", 'apostrophe'], ['QUOTE', 'apostrophe'],
  ['[', 'bracketleft'], ['BRACKETLEFT', 'bracketleft'], [']', 'bracketright'], ['BRACKETRIGHT', 'bracketright'],
  ['\\', 'backslash'], ['BACKSLASH', 'backslash'], ['-', 'minus'], ['MINUS', 'minus'], ['=', 'equal'],
  ['EQUAL', 'equal'], ['`', 'grave'], ['BACKQUOTE', 'grave'], ['+', 'plus'], ['PLUS', 'plus'],
]);

// The key's keysym name: letters lower-case ("v"), digits and F1–F24 as
// they are, the named keys and punctuation by their names; null for a key
// without one here (a character of another layout).
export function keysymName(key) {
  if (typeof key !== 'string' || key === '') return null;
  const upper = key.toUpperCase();
  if (/^[A-Z]$/.test(upper)) return upper.toLowerCase();
  if (/^[0-9]$/.test(key)) return key;
  const fn = /^F([1-9]|1[0-9]|2[0-4])$/.exec(upper);
  if (fn) return `F${fn[1]}`;
  return KEYSYMS.get(upper) ?? null;
}

const SWAY_MODIFIERS = { Super: 'Mod4', Ctrl: 'Ctrl', Alt: 'Mod1', Shift: 'Shift' };
const HYPRLAND_MODIFIERS = { Super: 'SUPER', Ctrl: 'CTRL', Alt: 'ALT', Shift: 'SHIFT' };
const GNOME_MODIFIERS = { Super: '<Super>', Ctrl: '<Control>', Alt: '<Alt>', Shift: '<Shift>' };

// The stored combination when the desktop can name its key, else the
// fallback: {modifiers, keysym, label}.
function combination(hotkey) {
  for (const text of [hotkey, FALLBACK_HOTKEY]) {
    const parts = hotkeyParts(text);
    const keysym = parts ? keysymName(parts.key) : null;
    if (keysym !== null) return { modifiers: parts.modifiers, keysym, label: hotkeyLabel(text) };
  }
  return null;
}

const GNOME_PATH = '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vemra/';

// Which of the known desktops `desktop` (the capabilities' name, or the
// session's XDG_CURRENT_DESKTOP such as "ubuntu:GNOME") is: 'sway',
// 'hyprland', 'gnome', 'kde', 'cosmic' or null.
export function knownDesktop(desktop) {
  if (typeof desktop !== 'string') return null;
  for (const name of desktop.toLowerCase().split(':')) {
    const trimmed = name.trim();
    if (trimmed === 'sway') return 'sway';
    if (trimmed === 'hyprland') return 'hyprland';
    if (trimmed === 'gnome') return 'gnome';
    if (trimmed === 'kde' || trimmed === 'plasma') return 'kde';
    if (trimmed === 'cosmic') return 'cosmic';
  }
  return null;
}

// What the panel shows for `desktop` and the stored `hotkey`:
// {steps: a sentence, line: the text to put in the desktop's configuration
// or run in a terminal (null where it has none), shortcut: the combination
// the steps and line use, as the panel shows it}.
export function desktopBinding(desktop, hotkey) {
  const combo = combination(hotkey);
  const label = combo.label;
  switch (knownDesktop(desktop)) {
    case 'sway': {
      const keys = [...combo.modifiers.map((m) => SWAY_MODIFIERS[m]), combo.keysym].join('+');
      return {
        steps: 'Add this line to ~/.config/sway/config, then reload sway (swaymsg reload):',
        line: `bindsym ${keys} exec ${TOGGLE_COMMAND}`,
        shortcut: label,
      };
    }
    case 'hyprland': {
      const key = /^[a-z]$/.test(combo.keysym) ? combo.keysym.toUpperCase() : combo.keysym;
      const mods = combo.modifiers.map((m) => HYPRLAND_MODIFIERS[m]).join(' ');
      return {
        steps: 'Add this line to ~/.config/hypr/hyprland.conf (Hyprland reads it again when it is saved):',
        line: `bind = ${mods}, ${key}, exec, ${TOGGLE_COMMAND}`,
        shortcut: label,
      };
    }
    case 'gnome': {
      const binding = combo.modifiers.map((m) => GNOME_MODIFIERS[m]).join('') + combo.keysym;
      const schema = `org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:${GNOME_PATH}`;
      return {
        steps:
          `In Settings \u2192 Keyboard \u2192 View and Customize Shortcuts \u2192 Custom Shortcuts, add one with the ` +
          `command ${TOGGLE_COMMAND} and the shortcut ${label}. Or run these lines in a terminal (the first replaces ` +
          'the list of custom shortcuts):',
        line: [
          `gsettings set org.gnome.settings-daemon.plugins.media-keys custom-keybindings "['${GNOME_PATH}']"`,
          `gsettings set ${schema} name 'Vemra'`,
          `gsettings set ${schema} command '${TOGGLE_COMMAND}'`,
          `gsettings set ${schema} binding '${binding}'`,
        ].join('\n'),
        shortcut: label,
      };
    }
    case 'kde':
      return {
        steps:
          'In System Settings \u2192 Shortcuts \u2192 Custom Shortcuts (Plasma 6: Shortcuts \u2192 Add New \u2192 ' +
          `Command or Script), add a global shortcut with the command ${TOGGLE_COMMAND} and the trigger ${label}.`,
        line: null,
        shortcut: label,
      };
    case 'cosmic':
      return {
        steps:
          'In COSMIC Settings \u2192 Input Devices \u2192 Keyboard \u2192 Keyboard Shortcuts \u2192 Custom Shortcuts, ' +
          `add one with the command ${TOGGLE_COMMAND} and the shortcut ${label}.`,
        line: null,
        shortcut: label,
      };
    default:
      return {
        steps: `Bind the command ${TOGGLE_COMMAND} to a key (such as ${label}) in your desktop's keyboard settings.`,
        line: null,
        shortcut: label,
      };
  }
}
