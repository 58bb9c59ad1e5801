// The backend the real program takes in a Wayland session that clipboard
// managers cannot use (here: a Wayland display that is not there, as on
// GNOME, whose compositor offers no data-control): it runs on X11 through
// XWayland, says once on stderr what does not work there, and tells the
// settings panel the same. Asked for X11, it says nothing of the kind. Run
// inside scripts/with-desktop, with VEMRA_BIN naming the built program.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { makeDataDir, removeDir, startAndWaitForPopup } from './support/desktop.mjs';
import { invoke } from './support/road.mjs';

const waylandSession = { XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: 'no-such-wayland-display' };

describe('the backend in a Wayland session without clipboard access', () => {
  const starts = [
    { how: 'chosen by itself', env: { ...waylandSession }, notes: 3 },
    { how: 'asked for X11', env: { ...waylandSession, VEMRA_BACKEND: 'x11' }, notes: 0 },
  ];
  for (const start of starts) {
    test(`${start.how}, it runs on X11 with ${start.notes} notes on what does not work`, async () => {
      const dir = await makeDataDir();
      let vemra;
      try {
        ({ vemra } = await startAndWaitForPopup(dir, { env: start.env }));
        await vemra.waitForPage();
        const { value } = await invoke(vemra, 'get_capabilities');
        assert.equal(value.backend, 'x11');
        assert.equal(value.hotkeyMode, 'grab');
        assert.equal(value.windowPositions, true);
        assert.equal(value.notes.length, start.notes);
        for (const note of value.notes) {
          // Each note is said once on stderr.
          assert.equal(vemra.stderr.split(`Vemra: ${note}\n`).length, 2, note);
        }
        if (start.notes > 0) {
          assert.match(value.notes.join(' '), /no access to the clipboard \(cannot connect to the Wayland display/);
          assert.match(value.notes.join(' '), /vemra toggle/);
        } else {
          assert.doesNotMatch(vemra.stderr, /XWayland/);
        }
      } finally {
        await vemra?.stop();
        await removeDir(dir);
      }
    });
  }
});
