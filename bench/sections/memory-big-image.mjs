// Memory after a big image: the UI process's PSS (the process that reads
// the clipboard and stores entries; WebKit's processes are not counted)
//   - after start-up on an empty history, the popup never shown;
//   - once another program's 5000 × 5000 image (100 MB of pixels, offered
//     as image/png) is in the store with its thumbnail;
//   - each second for 10 s after a short text replaced the image on the
//     clipboard (from the text's row being in the store).
// The goal: back within 10 % of the figure before the image, 5 s after the
// text came.

import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { encodePng, startOwner, stopAllClients } from '../../tests/desktop/support/road.mjs';
import { mib, progress } from '../report.mjs';
import { memory } from '../sampler.mjs';
import { newest } from '../user-run.mjs';

const SIDE = 5000;
const AFTER_SECONDS = 10;
const JUDGED_AT = 5;

// The UI process's own PSS (kB).
const ownPss = (pid) => memory(pid).rows.find((row) => row.pid === pid)?.pss ?? NaN;

// A picture a PNG encoder can hardly shrink (noise, as in a large photo's
// fine detail): its PNG is more than half its pixels, so the program reads
// it decoded and encodes it again, the costliest way through.
function bigPicture() {
  const pixels = Buffer.alloc(SIDE * SIDE * 4, 255);
  let state = 2463534242;
  for (let i = 0; i < pixels.length; i += 4) {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    pixels[i] = state & 255; pixels[i + 1] = (state >>> 8) & 255; pixels[i + 2] = (state >>> 16) & 255;
  }
  return pixels;
}

export async function figures(context) {
  const { table, work } = context;
  const file = path.join(work, 'big-image.png');
  progress(`making a ${SIDE} × ${SIDE} PNG`);
  const png = encodePng(SIDE, SIDE, bigPicture());
  await writeFile(file, png);
  const dir = await makeDataDir();
  try {
    const { vemra } = await startAndWaitForPopup(dir);
    context.watched(vemra);
    await vemra.waitForPage();
    const marker = `before the big image ${Date.now()}`;
    const owner = await startOwner({ UTF8_STRING: marker }, { then: [{ 'image/png': `@${file}` }, { UTF8_STRING: `after it ${Date.now()}` }] });
    await waitFor(async () => (await newest(dir))?.text === marker, { timeout: 20000, what: 'the first text in the store' });
    await sleep(5000);
    const before = ownPss(vemra.pid);

    await owner.next();
    await waitFor(async () => {
      const entry = await newest(dir);
      return entry?.type === 'image' && entry.thumbnail;
    }, { timeout: 120000, interval: 200, what: 'the big image in the store' });
    await sleep(1000);
    const stored = ownPss(vemra.pid);

    await owner.next();
    await waitFor(async () => (await newest(dir))?.text?.startsWith('after it'), { timeout: 20000, what: 'the text in the store' });
    const after = [];
    for (let s = 1; s <= AFTER_SECONDS; s += 1) {
      await sleep(1000);
      after.push(ownPss(vemra.pid));
    }
    await owner.stop();

    const over = (kb) => ((kb - before) / before) * 100;
    console.log(`  UI process PSS (the image's PNG ${(png.length / 1048576).toFixed(1)} MB, its pixels ${(SIDE * SIDE * 4 / 1048576).toFixed(1)} MB)`);
    console.log(`    before the image                 ${mib(before)}`);
    console.log(`    the image stored                 ${mib(stored)}`);
    after.forEach((kb, i) => {
      const judged = i + 1 === JUDGED_AT ? '   goal ≤ 10 % over before' : '';
      console.log(`    ${String(i + 1).padStart(2)} s after the text replaced it ${mib(kb)}   ${over(kb).toFixed(0).padStart(4)} %${judged}`);
    });
    table.add('memory-big-image', 'UI process PSS before a 100 MB image', before / 1024, 'MiB', null, 1);
    table.add('memory-big-image', 'UI process PSS with the image stored', stored / 1024, 'MiB', null, 1);
    table.add('memory-big-image', `UI process PSS ${JUDGED_AT} s after a text replaced it, over before`, over(after[JUDGED_AT - 1]), '%', { most: 10 }, 0);
    table.add('memory-big-image', `the same ${AFTER_SECONDS} s after`, over(after[AFTER_SECONDS - 1]), '%', null, 0);
    await vemra.stop();
    context.forget(vemra);
  } finally {
    await stopAllClients();
    await removeDir(dir);
  }
}
