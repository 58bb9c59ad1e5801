// Capture: another program taking the clipboard to the entry in the store.
//   - a 3840 × 2160 image: the suite's clipboard owner switches to it on a
//     signal; the store is read with sqlite3 every few milliseconds from
//     the moment the signal is sent, until the entry and its thumbnail are
//     in (the program started as a user starts it, on the prepared
//     history);
//   - short texts copied with xclip while a test window is active: from
//     starting xclip, and from xclip announcing that it owns the clipboard,
//     to the page's "clipboard-changed" (stamped by the page on arrival;
//     the program writes the row before it sends the event). The page is
//     asked only every 100 ms and the store only afterwards, so that the
//     measuring does not compete for the CPU.

import { statSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import {
  changes,
  clearClipboard,
  copyWithXclip,
  listenForChanges,
  rowWithHash,
  sha256,
  startOwner,
  startTestWindow,
  stopAllClients,
} from '../../tests/desktop/support/road.mjs';
import { dataDirWith } from '../history.mjs';
import { latencyHeader, latencyRow, progress } from '../report.mjs';
import { now } from '../showing.mjs';
import { fixed, maximum, median, minimum, percentile } from '../statistics.mjs';
import { SETTLE_MS, newest, startAsUser } from '../user-run.mjs';

const CAPTURES = 5;
const COPIES = 20;

async function imageCaptures(context, template) {
  const dir = await dataDirWith(template);
  const files = [];
  for (let i = 0; i < CAPTURES; i += 1) files.push(await context.screenshotFile(700 + i));
  const runs = [];
  let vemra;
  try {
    vemra = await startAsUser(context, dir);
    const marker = `before the captures ${Date.now()}`;
    const owner = await startOwner({ UTF8_STRING: marker }, { then: files.map((file) => ({ 'image/png': `@${file}` })) });
    await waitFor(async () => (await newest(dir))?.text === marker, { timeout: 20000, what: 'the first text in the store' });
    await sleep(SETTLE_MS);
    let readies = 1;
    for (let i = 0; i < CAPTURES; i += 1) {
      const last = (await newest(dir)).id;
      readies += 1;
      const taken = now();
      process.kill(owner.pid, 'SIGUSR1');
      const result = { entry: NaN, thumbnail: NaN };
      await waitFor(async () => {
        const entry = await newest(dir);
        if (!entry || entry.id <= last || entry.type !== 'image') return false;
        const at = now() - taken;
        if (!Number.isFinite(result.entry)) result.entry = at;
        if (entry.thumbnail) result.thumbnail = at;
        return entry.thumbnail;
      }, { timeout: 30000, interval: 5, what: `capture ${i + 1}` });
      await waitFor(() => (owner.stdout.match(/ready/g) ?? []).length >= readies, { what: 'the owner to switch' });
      runs.push(result);
      await sleep(2000);
    }
    await owner.stop();
  } finally {
    if (vemra) {
      await vemra.stop();
      context.forget(vemra);
    }
    await stopAllClients();
    await removeDir(dir);
  }
  return runs;
}

async function textCopies(context) {
  await clearClipboard();
  const dir = await makeDataDir();
  const { vemra } = await startAndWaitForPopup(dir);
  context.watched(vemra);
  try {
    await vemra.waitForPage();
    await listenForChanges(vemra);
    await startTestWindow({ klass: 'Mousepad', instance: 'mousepad' });
    await sleep(3000);
    const fromStart = [];
    const fromOwned = [];
    for (let i = 0; i < COPIES; i += 1) {
      const count = (await changes(vemra)).length;
      const text = `latency probe ${i} ${Date.now()}`;
      const copiedAt = Date.now();
      let ownedAt = null;
      const xclip = copyWithXclip(text);
      xclip.child.stderr.on('data', (chunk) => {
        if (ownedAt === null && String(chunk).includes('Waiting for selection requests')) ownedAt = Date.now();
      });
      const events = await waitFor(
        async () => {
          const seen = await changes(vemra);
          return seen.length > count ? seen : null;
        },
        { timeout: 10000, interval: 100, what: `the event of copy ${i}` },
      );
      if (!(await rowWithHash(dir, sha256(text)))) throw new Error(`copy ${i} has no row after its event`);
      fromStart.push(events[count].at - copiedAt);
      if (ownedAt !== null) fromOwned.push(events[count].at - ownedAt);
      // Let the program go back to waiting, at a varying point of its cycle.
      await sleep(200 + ((i * 137) % 400));
    }
    return { fromStart, fromOwned };
  } finally {
    await vemra.stop();
    context.forget(vemra);
    await stopAllClients();
    await removeDir(dir);
  }
}

const summary = (values) =>
  `median ${fixed(median(values), 0)} ms, p90 ${fixed(percentile(values, 90), 0)} ms, min ${fixed(minimum(values), 0)} ms, max ${fixed(maximum(values), 0)} ms`;

export async function figures(context) {
  const { table } = context;
  const template = await context.template();
  progress(`${CAPTURES} captures of a 3840 × 2160 image`);
  const captures = await imageCaptures(context, template);
  progress(`${COPIES} copies of short texts with xclip`);
  const copies = await textCopies(context);

  console.log('');
  latencyHeader(46);
  console.log(`Capture of a 3840 × 2160 image (PNG of ${(statSync(await context.screenshotFile(700)).size / 1048576).toFixed(1)} MB), from the owner taking the clipboard`);
  latencyRow('entry in the store', captures.map((c) => c.entry), '', 46);
  latencyRow('entry and its thumbnail in the store', captures.map((c) => c.thumbnail), '≤ 250 ms', 46);
  console.log(`Copy to record: ${COPIES} copies with xclip, a test window active; until "clipboard-changed" in the page`);
  console.log(`  from starting xclip:             ${summary(copies.fromStart)}`);
  if (copies.fromOwned.length > 0) console.log(`  from xclip owning the clipboard: ${summary(copies.fromOwned)}`);

  table.add('capture', '3840 × 2160 image: entry in the store', median(captures.map((c) => c.entry)), 'ms');
  table.add('capture', '3840 × 2160 image: entry and thumbnail', median(captures.map((c) => c.thumbnail)), 'ms', { most: 250 });
  table.add('capture', 'short text: xclip → recorded', median(copies.fromStart), 'ms');
}
