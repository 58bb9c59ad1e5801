// The first start's welcome line: its text for the hotkey in force.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { welcomeText } from '../../ui/src/welcome.js';

test('the welcome names the hotkey as the settings panel shows it, and the tray', () => {
  for (const [stored, keys] of [
    ['CmdOrCtrl+Shift+V', 'Ctrl+Shift+V'],
    ['Super+Alt+1', 'Super+Alt+1'],
  ]) {
    const text = welcomeText(stored);
    assert.ok(text.startsWith(`Press ${keys} to open Vemra at any time;`), text);
    assert.match(text, /tray/);
  }
  assert.match(welcomeText(''), /^Vemra opens with its hotkey/);
});
