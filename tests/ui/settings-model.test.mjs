// The settings panel's reading and writing rules and the hotkey recorder,
// from the page's own modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addIgnoredApp,
  ignoredAppsText,
  readHotkeyStatus,
  readIgnoredApps,
  readMaxItems,
  readPaused,
  readLinkPreviews,
  LINK_PREVIEW_CHOICES,
  readReleaseMinutes,
  readTheme,
  releaseLabel,
  removeIgnoredApp,
} from '../../ui/src/settings-model.js';
import { hotkeyLabel, recordKey } from '../../ui/src/hotkey-recorder.js';

describe('ignored applications', () => {
  test('the stored text reads as a list, whatever form it has', () => {
    const cases = [
      [null, []],
      [undefined, []],
      ['', []],
      ['[]', []],
      ['["org.gnome.TextEditor","keepassxc"]', ['org.gnome.TextEditor', 'keepassxc']],
      // Other elements of an array are dropped.
      ['["keepassxc", 42, null, {"a": 1}, ["x"], "Slack"]', ['keepassxc', 'Slack']],
      // JSON that is no array is an empty list.
      ['{"apps": ["keepassxc"]}', []],
      ['"keepassxc"', []],
      ['17', []],
      ['null', []],
      // Not JSON: a comma list, trimmed, empty pieces dropped.
      ['org.gnome.TextEditor, keepassxc,,', ['org.gnome.TextEditor', 'keepassxc']],
      ['  Slack  ,\tdiscord\n', ['Slack', 'discord']],
      [',,, ,', []],
      ['keepassxc', ['keepassxc']],
      ['[broken, json', ['[broken', 'json']],
    ];
    for (const [stored, expected] of cases) assert.deepEqual(readIgnoredApps(stored), expected, String(stored));
  });

  test('the list is stored as a JSON array without spaces, in order', () => {
    assert.equal(ignoredAppsText([]), '[]');
    assert.equal(ignoredAppsText(['org.gnome.TextEditor', 'a "quoted" one']), '["org.gnome.TextEditor","a \\"quoted\\" one"]');
    assert.deepEqual(readIgnoredApps(ignoredAppsText(['x, y', 'z'])), ['x, y', 'z']);
  });

  test('adding trims the text, refuses empty and listed names (case counts), removing drops one', () => {
    const list = ['keepassxc'];
    assert.deepEqual(addIgnoredApp(list, '  org.gnome.TextEditor \t'), ['keepassxc', 'org.gnome.TextEditor']);
    assert.equal(addIgnoredApp(list, ' keepassxc '), null);
    assert.equal(addIgnoredApp(list, '   '), null);
    assert.equal(addIgnoredApp(list, ''), null);
    assert.deepEqual(addIgnoredApp(list, 'KeePassXC'), ['keepassxc', 'KeePassXC']);
    assert.deepEqual(list, ['keepassxc'], 'the list given is left as it was');
    assert.deepEqual(removeIgnoredApp(['a', 'b', 'c'], 'b'), ['a', 'c']);
    assert.deepEqual(removeIgnoredApp(['a'], 'zz'), ['a']);
  });
});

describe('other stored settings', () => {
  test('theme, max items and pause read with their fallbacks', () => {
    for (const [stored, expected] of [['light', 'light'], ['dark', 'dark'], ['system', 'system'], ['', 'dark'], [null, 'dark'], ['purple', 'system']]) {
      assert.equal(readTheme(stored, 'dark'), expected, String(stored));
    }
    const items = [['350', 350], ['10', 10], ['2000', 2000], ['', 200], [null, 200], ['many', 200], ['5', 10], ['99999', 2000], ['355', 360], ['1e3', 200]];
    for (const [stored, expected] of items) assert.equal(readMaxItems(stored, 200), expected, String(stored));
    for (const [stored, expected] of [['true', true], ['false', false], ['', false], [null, false], ['TRUE', false], ['1', false]]) {
      assert.equal(readPaused(stored), expected, String(stored));
    }
  });

  test('the minutes before the popup frees its memory read as the core accepts them, and name themselves', () => {
    const stored = [['0', 0], ['15', 15], ['1440', 1440], ['1441', 5], ['', 5], [null, 5], ['-1', 5], ['+5', 5], ['1.5', 5], ['soon', 5]];
    for (const [text, expected] of stored) assert.equal(readReleaseMinutes(text, 5), expected, String(text));
    const labels = [[0, 'Never'], [1, 'After 1 minute'], [5, 'After 5 minutes'], [60, 'After 1 hour'], [120, 'After 2 hours'], [90, 'After 90 minutes']];
    for (const [minutes, expected] of labels) assert.equal(releaseLabel(minutes), expected);
  });

  test('link previews read as one of the three choices, anything else as the default the core takes', () => {
    const stored = [
      ['always', 'always'], ['except_single_use', 'except_single_use'], ['never', 'never'],
      [null, 'except_single_use'], ['', 'except_single_use'], ['Never', 'except_single_use'], ['off', 'except_single_use'],
    ];
    for (const [text, expected] of stored) assert.equal(readLinkPreviews(text), expected, String(text));
    assert.deepEqual(LINK_PREVIEW_CHOICES, [['always', 'Always'], ['except_single_use', 'Not for single-use links'], ['never', 'Never']]);
  });
});

const press = (key, code, modifiers = {}) => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  superKey: false,
  ...modifiers,
});

describe('hotkey recorder', () => {
  test('key presses become the combination the core reads', () => {
    const cases = [
      [press('V', 'KeyV', { ctrlKey: true, shiftKey: true }), 'CmdOrCtrl+Shift+V'],
      [press('k', 'KeyK', { ctrlKey: true, shiftKey: true }), 'CmdOrCtrl+Shift+K'],
      // The digit row by its digit, whatever the layout types there.
      [press('"', 'Digit2', { altKey: true, shiftKey: true }), 'Alt+Shift+2'],
      [press('é', 'Digit2', { ctrlKey: true }), 'CmdOrCtrl+2'],
      // Letters by the physical key, too.
      [press('q', 'KeyA', { ctrlKey: true }), 'CmdOrCtrl+A'],
      [press('1', 'Digit1', { superKey: true, altKey: true }), 'Super+Alt+1'],
      [press('1', 'Digit1', { metaKey: true }), 'Super+1'],
      [press('x', 'KeyX', { ctrlKey: true, superKey: true, altKey: true, shiftKey: true }), 'CmdOrCtrl+Super+Alt+Shift+X'],
      [press('F5', 'F5', { ctrlKey: true }), 'CmdOrCtrl+F5'],
      [press('ArrowUp', 'ArrowUp', { altKey: true }), 'Alt+ARROWUP'],
      [press('Enter', 'Enter', { ctrlKey: true }), 'CmdOrCtrl+ENTER'],
      [press(',', 'Comma', { ctrlKey: true }), 'CmdOrCtrl+,'],
      [press(' ', 'Space', { ctrlKey: true }), 'CmdOrCtrl+SPACE'],
      [press('F1', 'F1', { shiftKey: true, superKey: true }), 'Super+Shift+F1'],
      // Keys that type nothing work alone, with Shift too.
      [press('F13', 'F13'), 'F13'],
      [press('F24', 'F24'), 'F24'],
      [press('Pause', 'Pause'), 'PAUSE'],
      [press('ScrollLock', 'ScrollLock'), 'SCROLLLOCK'],
      [press('PrintScreen', 'PrintScreen'), 'PRINTSCREEN'],
      [press('AudioVolumeMute', 'AudioVolumeMute'), 'AUDIOVOLUMEMUTE'],
      [press('F13', 'F13', { shiftKey: true }), 'Shift+F13'],
    ];
    for (const [event, hotkey] of cases) assert.deepEqual(recordKey(event), { action: 'record', hotkey }, hotkey);
  });

  test('modifiers alone, bare typing keys and unnamed keys keep it waiting; Escape cancels', () => {
    const waiting = [
      press('Shift', 'ShiftLeft', { shiftKey: true }),
      press('Control', 'ControlLeft', { ctrlKey: true }),
      press('Alt', 'AltLeft', { altKey: true }),
      press('Meta', 'MetaLeft', { superKey: true }),
      press('AltGraph', 'AltRight'),
      press('a', 'KeyA'),
      press('1', 'Digit1'),
      press('Enter', 'Enter'),
      press(' ', 'Space'),
      press('F5', 'F5'),
      press('F12', 'F12'),
      // Shift alone does not make a typing key a safe global hotkey.
      press('A', 'KeyA', { shiftKey: true }),
      press('F5', 'F5', { shiftKey: true }),
      press('Dead', 'BracketLeft', { ctrlKey: true }),
      press('Unidentified', '', { altKey: true }),
    ];
    for (const event of waiting) assert.deepEqual(recordKey(event), { action: 'wait' }, `${event.key}/${event.code}`);
    assert.deepEqual(recordKey(press('Escape', 'Escape')), { action: 'cancel' });
    assert.deepEqual(recordKey(press('Escape', 'Escape', { ctrlKey: true })), { action: 'cancel' });
  });

  test('Shift, then Shift with A, then Ctrl+Shift with A: only the last records', () => {
    assert.equal(recordKey(press('Shift', 'ShiftLeft', { shiftKey: true })).action, 'wait');
    assert.equal(recordKey(press('A', 'KeyA', { shiftKey: true })).action, 'wait');
    assert.deepEqual(recordKey(press('A', 'KeyA', { ctrlKey: true, shiftKey: true })), {
      action: 'record',
      hotkey: 'CmdOrCtrl+Shift+A',
    });
  });

  test('stored combinations show in the names of this desktop, never symbols', () => {
    const cases = [
      ['CmdOrCtrl+Shift+V', 'Ctrl+Shift+V'],
      ['Super+Alt+1', 'Super+Alt+1'],
      ['CommandOrControl+Option+k', 'Ctrl+Alt+K'],
      ['Cmd+Shift+V', 'Super+Shift+V'],
      ['ctrl+alt+ARROWUP', 'Ctrl+Alt+Up'],
      ['CmdOrCtrl+ENTER', 'Ctrl+Enter'],
      ['CmdOrCtrl+SPACE', 'Ctrl+Space'],
      ['Ctrl+ ', 'Ctrl+Space'],
      ['CmdOrCtrl+Shift+PAGEDOWN', 'Ctrl+Shift+Page Down'],
      ['F13', 'F13'],
      ['SCROLLLOCK', 'Scroll Lock'],
      ['CmdOrCtrl++', 'Ctrl+Plus'],
      ['CmdOrCtrl+,', 'Ctrl+,'],
      ['CmdOrCtrl+Ctrl+V', 'Ctrl+V'],
      ['', ''],
    ];
    for (const [stored, shown] of cases) {
      assert.equal(hotkeyLabel(stored), shown, stored);
      assert.doesNotMatch(hotkeyLabel(stored), /[⌘⌃⌥⇧]/);
    }
  });
});

describe('the hotkey in force', () => {
  test('get_hotkey\'s answer gives the combination in force and, when the stored one is not it, why', () => {
    const cases = [
      [{ hotkey: 'CmdOrCtrl+Shift+V', stored: 'CmdOrCtrl+Shift+V', problem: null }, { hotkey: 'CmdOrCtrl+Shift+V', problem: null }],
      [{ hotkey: 'CmdOrCtrl+Shift+V', stored: 'Shift+A', problem: 'needs Ctrl' }, { hotkey: 'CmdOrCtrl+Shift+V', problem: { stored: 'Shift+A', reason: 'needs Ctrl' } }],
      [{ hotkey: null, stored: 'Alt+Space', problem: 'taken' }, { hotkey: null, problem: { stored: 'Alt+Space', reason: 'taken' } }],
      [{ hotkey: '', stored: 5, problem: '' }, { hotkey: null, problem: null }],
      [null, { hotkey: 'Super+Alt+1', problem: null }],
      // A desktop that settles later whether the combination is free.
      [{ hotkey: 'Alt+Space', stored: 'Alt+Space', problem: null, confirmsLater: true }, { hotkey: 'Alt+Space', problem: null, confirmsLater: true }],
      [{ hotkey: null, stored: 'Alt+Space', problem: 'taken', confirmsLater: true }, { hotkey: null, problem: { stored: 'Alt+Space', reason: 'taken' } }],
      ['CmdOrCtrl+K', { hotkey: 'Super+Alt+1', problem: null }],
      // The trigger the desktop reports it binds, while a combination is in force.
      [{ hotkey: 'Alt+Space', stored: 'Alt+Space', problem: null, confirmsLater: true, trigger: 'Super+Insert' },
        { hotkey: 'Alt+Space', problem: null, confirmsLater: true, trigger: 'Super+Insert' }],
      [{ hotkey: null, stored: 'Alt+Space', problem: 'lost', trigger: 'Super+Insert' }, { hotkey: null, problem: { stored: 'Alt+Space', reason: 'lost' } }],
      [{ hotkey: 'Alt+Space', stored: 'Alt+Space', problem: null, trigger: 7 }, { hotkey: 'Alt+Space', problem: null }],
    ];
    for (const [answer, read] of cases) {
      assert.deepEqual(readHotkeyStatus(answer, 'Super+Alt+1'), read, JSON.stringify(answer));
    }
  });
});
