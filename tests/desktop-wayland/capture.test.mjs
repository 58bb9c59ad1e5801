// What the real program on its Wayland backend keeps of what is copied,
// and what it costs: its watcher does not wake while the clipboard stays
// the same; a copy that a password manager marks secret is recorded
// nowhere; a 50 MB text is recorded without the program stalling, and its
// memory comes back once another copy replaced it. One running program
// for all. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { databasePath, invoke, sha256, storedRows } from '../desktop/support/road.mjs';
import { ownClipboard, pssKb, stopOwners, threadSwitches } from './support/clients.mjs';
import {
  closeSession,
  holdFor,
  key,
  openSession,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
  wlCopy,
} from './support/wayland.mjs';

const MB = 1 << 20;

const textRow = async (dir, text) => (await storedRows(dir, `hash = '${sha256(text)}'`))[0] ?? null;

async function copyAndWait(dir, text) {
  const copier = wlCopy(text);
  const row = await waitFor(() => textRow(dir, text), { timeout: 20000, interval: 20, what: `"${text}" in the store` });
  return { copier, row };
}

describe('capture on Wayland', () => {
  let dir;
  let vemra;

  before(async () => ({ dir, vemra } = await openSession()));

  after(async () => {
    await stopOwners();
    await closeSession({ dir, vemra });
  });

  test('the watcher does not wake over 10 s with the clipboard unchanged, and records the next change', async () => {
    await copyAndWait(dir, 'resting on Wayland');
    const before = await threadSwitches(vemra.pid, 'vemra-watcher');
    assert.notEqual(before, null, 'the watcher thread is named vemra-watcher');
    // Done with the pass: the thread is back to waiting (its count stays).
    await waitFor(async () => {
      const first = await threadSwitches(vemra.pid, 'vemra-watcher');
      await holdFor(500, 'to see the count stay');
      return first === (await threadSwitches(vemra.pid, 'vemra-watcher'));
    }, { what: 'the watcher back to waiting' });
    const settled = await threadSwitches(vemra.pid, 'vemra-watcher');
    await holdFor(10000, 'to see that the watcher does not wake while the clipboard is unchanged');
    assert.equal((await threadSwitches(vemra.pid, 'vemra-watcher')) - settled, 0, 'switches of the watcher in 10 s at rest');
    await copyAndWait(dir, 'the next text on Wayland');
  });

  test('a copy marked secret by its source is recorded nowhere: not in the store, not in the page', async () => {
    const secret = `hunter2 wayland ${Date.now()}`;
    const owner = await ownClipboard('text/plain;charset=utf-8', secret, 'x-kde-passwordManagerHint', 'secret');
    // The program read the mark; a later copy recorded means it is done
    // with the secret.
    await owner.served('x-kde-passwordManagerHint');
    const after = 'copied after the secret';
    await copyAndWait(dir, after);
    assert.equal(owner.lines.includes('sent text/plain;charset=utf-8'), false, 'the secret text itself was never read');

    assert.deepEqual(await storedRows(dir, `content_text LIKE '%hunter2%'`), []);
    for (const file of ['vemra.db', 'vemra.db-wal']) {
      const bytes = await readFile(path.join(path.dirname(databasePath(dir)), file)).catch(() => Buffer.alloc(0));
      assert.equal(bytes.includes(secret), false, `${file} holds the secret`);
    }
    const { value } = await invoke(vemra, 'get_clipboard_items', { limit: 50 });
    assert.equal(value[0].contentText, after);
    assert.equal(value.some((item) => item.contentText?.includes('hunter2')), false, 'the page is given the secret');
    await owner.stop();
  });

  test('a 50 MB text is recorded, the popup still opens and the next copy is recorded; memory comes back after it is replaced', async (t) => {
    const settledPss = await pssKb(vemra.pid);
    const big = `bigwayland ${'0123456789abcdef'.repeat((50 * MB) / 16)} end`;
    const copier = wlCopy(big, { type: 'text/plain;charset=utf-8' });
    const row = await waitFor(async () => (await storedRows(dir, `byte_size = ${Buffer.byteLength(big)}`))[0], {
      timeout: 120000,
      interval: 200,
      what: 'the 50 MB text in the store',
    });
    assert.equal(row.hash, sha256(big));

    const shown = await vemraCli(dir, ['toggle']);
    assert.equal(shown.code, 0, shown.stderr);
    await waitShownWithFocus(vemra);
    await waitFor(
      () => vemra.evaluate(`return document.querySelector('.grid .card')?.dataset.id === ${JSON.stringify(String(row.id))};`),
      { what: "the big text's card first in the popup" },
    );
    await key('Escape');
    await waitHidden(vemra);

    await copyAndWait(dir, 'a small text after the big one');
    await copier.exited;
    // Loose: the text itself is not held any more (it would add 50 MB).
    const bound = settledPss + 25 * 1024;
    const last = await waitFor(async () => {
      const now = await pssKb(vemra.pid);
      return now <= bound ? now : null;
    }, { timeout: 30000, interval: 250, what: `the program's PSS back under ${Math.round(bound / 1024)} MiB` });
    t.diagnostic(`PSS ${Math.round(settledPss / 1024)} MiB before the 50 MB text, ${Math.round(last / 1024)} MiB after it was replaced`);
  });
});
