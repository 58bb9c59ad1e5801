// The watcher sleeps while nothing changes: with the X backend reporting
// clipboard changes, its thread blocks without a timer, so it does not wake
// at all while the clipboard stays the same, and a change still wakes it
// at once.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { holdFor, makeDataDir, removeDir, sleep, startAndWaitForPopup, waitFor } from './support/desktop.mjs';
import { copyWithXclip, invoke, stopAllClients } from './support/road.mjs';

// The thread's context switches (voluntary and not) from /proc: each time
// it ran since it started.
async function threadSwitches(pid, name) {
  for (const tid of await readdir(`/proc/${pid}/task`)) {
    const comm = (await readFile(`/proc/${pid}/task/${tid}/comm`, 'utf8').catch(() => '')).trim();
    if (comm !== name) continue;
    const status = await readFile(`/proc/${pid}/task/${tid}/status`, 'utf8');
    const field = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
    return field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches');
  }
  return null;
}

async function storedTexts(vemra) {
  const { value } = await invoke(vemra, 'get_clipboard_items', { limit: 10 });
  return value.map((item) => item.contentText);
}

describe('the watcher at rest', () => {
  let dir;
  let vemra;
  before(async () => {
    dir = await makeDataDir();
    ({ vemra } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
  });
  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('does not wake while the clipboard is unchanged, and records the next change', async () => {
    copyWithXclip('resting text');
    await waitFor(async () => (await storedTexts(vemra)).includes('resting text'), { what: 'the text to be stored' });
    // Let the recording settle (the thumbnail and list work are done).
    await sleep(1000);
    const before = await threadSwitches(vemra.pid, 'vemra-watcher');
    assert.notEqual(before, null, 'the watcher thread is named vemra-watcher');
    await holdFor(10000, 'to see that the watcher does not wake while the clipboard is unchanged');
    const after = await threadSwitches(vemra.pid, 'vemra-watcher');
    assert.equal(after - before, 0, 'wakeups of the watcher over 10 s with the clipboard unchanged');

    copyWithXclip('the next text');
    await waitFor(async () => (await storedTexts(vemra)).includes('the next text'), {
      what: 'the change to be recorded',
    });
  });
});
