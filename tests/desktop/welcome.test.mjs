// The first start on a new store: nothing of Vemra would show until the
// hotkey is pressed (and a desktop may have no tray), so the popup shows
// once by itself with a line saying how to open it; later starts stay
// hidden. Run inside scripts/with-desktop.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { isViewable, makeDataDir, removeDir, requireWindowManager, run, startAndWaitForPopup, waitFor } from './support/desktop.mjs';

async function storedWelcome(dir) {
  const db = path.join(dir, 'com.vemra.app', 'vemra.db');
  const { code, stdout, stderr } = await run('sqlite3', [db, "SELECT value FROM settings WHERE key = 'show_welcome'"]);
  assert.equal(code, 0, stderr);
  return stdout.trim();
}

function welcomeLine(vemra) {
  return vemra.evaluate(`
    const line = document.querySelector('.welcome');
    return line ? { text: line.textContent, role: line.getAttribute('role'), button: line.querySelector('button')?.textContent } : null;
  `);
}

describe('the first start', () => {
  let dir;
  let vemra;

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
  });

  after(async () => {
    await vemra?.stop();
    if (dir) await removeDir(dir);
  });

  test('on a new store the popup shows once with how to open it; the next start stays hidden', async () => {
    let win;
    ({ vemra, win } = await startAndWaitForPopup(dir, { welcome: true }));
    await waitFor(() => isViewable(win), { what: 'the popup shown at the first start' });
    await vemra.waitForPage();
    const line = await waitFor(() => welcomeLine(vemra), { what: 'the welcome line' });
    assert.match(line.text, /^Press Ctrl\+Shift\+V to open Vemra at any time; where your desktop has a tray, its menu opens Vemra too\./);
    assert.equal(line.role, 'status');
    assert.equal(line.button, 'Got it');
    await waitFor(async () => (await storedWelcome(dir)) === 'false', { what: 'the welcome stored as shown' });

    await vemra.evaluate(`document.querySelector('.welcome button').click(); return null;`);
    await waitFor(async () => (await welcomeLine(vemra)) === null, { what: 'the line to go' });

    await vemra.stop();
    ({ vemra, win } = await startAndWaitForPopup(dir, { welcome: true }));
    await vemra.waitForPage();
    assert.equal(await isViewable(win), false);
    assert.equal(await welcomeLine(vemra), null);
  });
});
