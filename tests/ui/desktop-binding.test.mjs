// The line the settings panel shows where the desktop binds its shortcuts
// itself: the stored hotkey in each desktop's syntax, from the page's own
// module.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { desktopBinding, keysymName, knownDesktop } from '../../ui/src/desktop-binding.js';
import { hotkeyParts } from '../../ui/src/hotkey-recorder.js';

describe('the line to bind vemra toggle', () => {
  test('sway and Hyprland get a configuration line written with the stored hotkey', () => {
    const cases = [
      ['sway', 'Super+Shift+V', 'bindsym Mod4+Shift+v exec vemra toggle'],
      ['sway', 'CmdOrCtrl+Shift+V', 'bindsym Ctrl+Shift+v exec vemra toggle'],
      ['sway', 'Alt+Ctrl+F5', 'bindsym Ctrl+Mod1+F5 exec vemra toggle'],
      ['sway', 'Super+,', 'bindsym Mod4+comma exec vemra toggle'],
      ['sway', 'Ctrl++', 'bindsym Ctrl+plus exec vemra toggle'],
      ['sway', 'Ctrl+ ', 'bindsym Ctrl+space exec vemra toggle'],
      ['sway', 'Super+ARROWUP', 'bindsym Mod4+Up exec vemra toggle'],
      ['sway', 'F13', 'bindsym F13 exec vemra toggle'],
      ['sway', 'Pause', 'bindsym Pause exec vemra toggle'],
      ['sway', 'Ctrl+AUDIOVOLUMEUP', 'bindsym Ctrl+XF86AudioRaiseVolume exec vemra toggle'],
      // A key the desktop has no name for here: the usual combination.
      ['sway', 'Ctrl+ü', 'bindsym Mod4+Shift+v exec vemra toggle'],
      ['sway', 'nonsense+', 'bindsym Mod4+Shift+v exec vemra toggle'],
      ['Hyprland', 'Super+Shift+V', 'bind = SUPER SHIFT, V, exec, vemra toggle'],
      ['Hyprland', 'CmdOrCtrl+Alt+ENTER', 'bind = CTRL ALT, Return, exec, vemra toggle'],
      ['Hyprland', 'Super+PAGEDOWN', 'bind = SUPER, Next, exec, vemra toggle'],
      ['Hyprland', 'F20', 'bind = , F20, exec, vemra toggle'],
      ['hyprland', 'Super+1', 'bind = SUPER, 1, exec, vemra toggle'],
    ];
    for (const [desktop, hotkey, line] of cases) {
      assert.equal(desktopBinding(desktop, hotkey).line, line, `${desktop} ${hotkey}`);
    }
  });

  test('GNOME gets its steps and the gsettings lines; KDE, COSMIC and others the steps with the trigger', () => {
    const gnome = desktopBinding('ubuntu:GNOME', 'Super+Shift+V');
    assert.match(gnome.steps, /Settings → Keyboard → .*Custom Shortcuts/);
    assert.match(gnome.steps, /vemra toggle/);
    assert.deepEqual(gnome.line.split('\n').slice(-3), [
      "gsettings set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vemra/ name 'Vemra'",
      "gsettings set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vemra/ command 'vemra toggle'",
      "gsettings set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vemra/ binding '<Super><Shift>v'",
    ]);
    assert.match(desktopBinding('GNOME', 'CmdOrCtrl+Alt+F5').line, /binding '<Control><Alt>F5'$/);

    const cases = [
      ['KDE', /System Settings → Shortcuts → Custom Shortcuts.*vemra toggle.*Ctrl\+Shift\+V/],
      ['COSMIC', /COSMIC Settings → .*Custom Shortcuts.*vemra toggle.*Ctrl\+Shift\+V/],
      ['', /Bind the command vemra toggle to a key \(such as Ctrl\+Shift\+V\)/],
      ['Weston', /Bind the command vemra toggle/],
      [undefined, /Bind the command vemra toggle/],
    ];
    for (const [desktop, steps] of cases) {
      const binding = desktopBinding(desktop, 'CmdOrCtrl+Shift+V');
      assert.match(binding.steps, steps, String(desktop));
      assert.equal(binding.line, null, String(desktop));
      assert.equal(binding.shortcut, 'Ctrl+Shift+V');
    }
  });

  test('desktop names and key names', () => {
    const desktops = [
      ['sway', 'sway'], ['Hyprland', 'hyprland'], ['GNOME', 'gnome'], ['ubuntu:GNOME', 'gnome'], ['KDE', 'kde'],
      ['COSMIC', 'cosmic'], ['X-Cinnamon', null], ['', null], [null, null],
    ];
    for (const [name, known] of desktops) assert.equal(knownDesktop(name), known, String(name));
    const keys = [
      ['V', 'v'], ['v', 'v'], ['7', '7'], ['F24', 'F24'], ['F25', null], ['ESC', 'Escape'], ['BACKSPACE', 'BackSpace'],
      ['/', 'slash'], ['Quote', 'apostrophe'], ['ü', null], ['', null],
    ];
    for (const [key, name] of keys) assert.equal(keysymName(key), name, key);
    assert.deepEqual(hotkeyParts('Shift+CmdOrCtrl+Super+x'), { modifiers: ['Super', 'Ctrl', 'Shift'], key: 'x' });
    assert.equal(hotkeyParts('Ctrl+A+B'), null);
    assert.equal(hotkeyParts('Ctrl+Shift'), null);
  });
});
