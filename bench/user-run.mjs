// The program started as a user starts it (no test door) on the prepared
// history, taken once per run for the idle and memory sections:
//   - memory after start-up (popup not shown yet);
//   - with a short text on the clipboard (owned by another X client that
//     keeps owning it), the popup shown once and hidden: idle for the idle
//     time; then with a 3840 × 2160 screenshot on the clipboard: idle again;
//   - with idle-long: idle once more from 330 s after the hiding;
//   - memory after 20 showings (Ctrl+Shift+V, Escape).
// The idle times are left out when neither idle section runs.

import { setTimeout as sleep } from 'node:timers/promises';
import { removeDir, run, startVemra, waitFor } from '../tests/desktop/support/desktop.mjs';
import { databasePath, startOwner, stopAllClients } from '../tests/desktop/support/road.mjs';
import { BIG_TEXT_BYTES, dataDirWith } from './history.mjs';
import { mib, progress } from './report.mjs';
import { idle, memory } from './sampler.mjs';
import { now, showAndHide } from './showing.mjs';

export const SHOWINGS = 20;
export const SETTLE_MS = 5000;

// The newest entry of the store, and whether its thumbnail is there.
export async function newest(dir) {
  const { code, stdout } = await run('sqlite3', [
    '-separator', ' ', databasePath(dir),
    `SELECT id, content_type, (SELECT count(*) FROM item_thumbnails WHERE item_id = c.id), substr(content_text, 1, 80)
       FROM clipboard_items c ORDER BY id DESC LIMIT 1`,
  ]);
  if (code !== 0 || !stdout.trim()) return null;
  const [id, type, thumbnails, ...text] = stdout.trim().split(' ');
  return { id: Number(id), type, thumbnail: Number(thumbnails) > 0, text: text.join(' ') };
}

export async function storeCounts(context, db) {
  return JSON.parse(
    await context.sqlite(
      db,
      `.mode json\nSELECT (SELECT count(*) FROM clipboard_items) AS entries,
         (SELECT count(*) FROM clipboard_items WHERE content_type = 'image') AS images,
         (SELECT count(*) FROM clipboard_items WHERE byte_size >= ${BIG_TEXT_BYTES} AND content_type = 'text') AS big,
         (SELECT count(*) FROM item_thumbnails) AS thumbnails;`,
    ),
  )[0];
}

// Started as a user starts it, and waited for until its windows exist.
export async function startAsUser(context, dir) {
  const vemra = context.watched(startVemra(dir, { testMode: false }));
  await waitFor(
    async () => {
      if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
      return (await run('xdotool', ['search', '--pid', String(vemra.pid)])).stdout.trim() !== '';
    },
    { timeout: 20000, what: 'the program\'s windows' },
  );
  return vemra;
}

export async function userRun(context) {
  const { seconds, sections } = context;
  const measureIdle = sections.includes('idle') || sections.includes('idle-long');
  const settledAfter = sections.includes('idle-long') ? Number(process.env.FIGURES_SETTLED_AFTER ?? 330) : 0;
  const template = await context.template();
  const before = await storeCounts(context, template);
  const dir = await dataDirWith(template);
  let vemra;
  try {
    vemra = await startAsUser(context, dir);
    await sleep(SETTLE_MS * 2);
    const started = memory(vemra.pid);
    progress(`Vemra started: PSS ${mib(started.pss)}`);

    const image = await context.screenshotFile(900);
    const marker = `idle figures: a short text ${Date.now()}`;
    const owner = await startOwner({ UTF8_STRING: marker }, { then: [{ 'image/png': `@${image}` }] });
    await waitFor(async () => (await newest(dir))?.text === marker, { timeout: 20000, what: 'the short text in the store' });
    // Once shown and hidden, as after a use.
    await showAndHide(vemra.pid);
    const hiddenAt = now();
    let text = null;
    let screenshot = null;
    let settled = null;
    if (measureIdle) {
      await sleep(SETTLE_MS);
      progress(`Vemra idle for ${seconds} s with a short text on the clipboard`);
      text = await idle(vemra.pid, seconds);
    }
    const last = (await newest(dir)).id;
    await owner.next();
    await waitFor(async () => {
      const entry = await newest(dir);
      return entry && entry.id > last && entry.type === 'image' && entry.thumbnail;
    }, { timeout: 30000, what: 'the screenshot in the store' });
    if (measureIdle) {
      await sleep(SETTLE_MS);
      progress(`Vemra idle for ${seconds} s with a 3840 × 2160 screenshot on the clipboard`);
      screenshot = await idle(vemra.pid, seconds);
    }
    if (settledAfter > 0) {
      progress(`waiting until ${settledAfter} s after the popup was hidden`);
      await sleep(Math.max(0, hiddenAt + settledAfter * 1000 - now()));
      progress(`Vemra idle for ${seconds} s, ${settledAfter} s after the popup was hidden`);
      settled = await idle(vemra.pid, seconds);
    }

    progress(`Vemra: ${SHOWINGS} showings`);
    for (let i = 0; i < SHOWINGS; i += 1) {
      await showAndHide(vemra.pid);
      await sleep(300);
    }
    await sleep(SETTLE_MS);
    const shown = memory(vemra.pid);
    await owner.stop();
    return { before, started, shown, text, screenshot, settled, settledAfter, counts: await storeCounts(context, databasePath(dir)) };
  } finally {
    if (vemra) {
      await vemra.stop();
      context.forget(vemra);
    }
    await stopAllClients();
    await removeDir(dir);
  }
}

