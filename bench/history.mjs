// The history the figure scripts measure with: ENTRIES entries, of which
// SCREENSHOTS are 3840 × 2160 screenshots and BIG_TEXTS are 1 MB texts,
// spread through the list the way a day's copying leaves them. The texts go
// into the store directly; the screenshots are copied by the desktop
// suite's X test client, so that the program captures them and makes their
// thumbnails as it does for a user.

import { existsSync, statSync } from 'node:fs';
import { copyFile, mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { CREATE_STORE_BIN, makeDataDir, removeDir, run, startAndWaitForPopup, waitFor } from '../tests/desktop/support/desktop.mjs';
import { databasePath, encodePng, startOwner, stopAllClients, storedRows } from '../tests/desktop/support/road.mjs';

export const ENTRIES = 200;
export const SCREENSHOTS = 20;
export const BIG_TEXTS = 10;
export const BIG_TEXT_BYTES = 1024 * 1024;

// A 4K screenshot-like picture (RGBA): a wallpaper gradient, two windows
// with lines of "text" and a photo with fine noise; its PNG is a few MB.
export function screenshotPicture(width, height, seed) {
  const pixels = Buffer.alloc(width * height * 4, 255);
  let state = (seed * 2654435761) >>> 0 || 1;
  const random = () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 4294967296;
  };
  const fill = (x0, y0, w, h, paint) => {
    for (let y = Math.max(0, y0); y < Math.min(height, y0 + h); y += 1) {
      for (let x = Math.max(0, x0); x < Math.min(width, x0 + w); x += 1) {
        const i = (y * width + x) * 4;
        const [r, g, b] = paint(x, y);
        pixels[i] = r; pixels[i + 1] = g; pixels[i + 2] = b; pixels[i + 3] = 255;
      }
    }
  };
  const hue = random() * 255;
  // Wallpaper: a smooth gradient.
  fill(0, 0, width, height, (x, y) => [(hue + x / 30) & 255, (80 + y / 20) & 255, (160 + (x + y) / 40) & 255]);
  // Two application windows with title bars and lines of "text".
  for (let w = 0; w < 2; w += 1) {
    const x0 = Math.floor(100 + random() * 600 + w * 1500);
    const y0 = Math.floor(120 + random() * 300);
    const ww = 1700;
    const wh = 1500;
    fill(x0, y0, ww, wh, () => [250, 250, 250]);
    fill(x0, y0, ww, 56, () => [60 + w * 40, 64, 72]);
    for (let line = y0 + 100; line < y0 + wh - 40; line += 34) {
      let x = x0 + 40;
      const end = x0 + 200 + Math.floor(random() * (ww - 300));
      while (x < end) {
        const word = 20 + Math.floor(random() * 120);
        const glyphSeed = Math.floor(random() * 1e9);
        fill(x, line, Math.min(word, end - x), 18, (px, py) => {
          const h = Math.imul((px * 73856093) ^ (py * 19349663) ^ glyphSeed, 2654435761) >>> 0;
          return (h & 7) < 3 ? [40, 40, 48] : [250, 250, 250];
        });
        x += word + 14;
      }
    }
  }
  // A photo: gradients with fine noise.
  const px0 = Math.floor(1200 + random() * 800);
  const py0 = Math.floor(700 + random() * 400);
  fill(px0, py0, 1100, 760, (x, y) => {
    const n = Math.floor(random() * 24);
    return [(120 + (x - px0) / 8 + n) & 255, (90 + (y - py0) / 5 + n) & 255, (60 + n * 2) & 255];
  });
  return pixels;
}

// Where each kind sits in the list, newest first: a screenshot every ten
// entries from the fourth, a 1 MB text every twenty from the eighth.
const slots = Array.from({ length: ENTRIES }, (_, position) => {
  if (position % 10 === 3) return 'image';
  if (position % 20 === 7) return 'big';
  return 'text';
});
const base = Math.floor(Date.now() / 1000) - 600;
const createdAt = (position) => base - position * 97;

const SAMPLES = [
  (i) => `Meeting notes ${i}: moved to Thursday, 10:30, room 4B. Bring the printed agenda and the figures from last week.`,
  (i) => `git log --oneline --graph --decorate -n ${i}`,
  (i) => `https://docs.team.local/handbook/chapter-${i}#section-${i % 7}`,
  (i) => `const total${i} = items.filter((item) => item.price > ${i}).reduce((sum, item) => sum + item.price, 0);\nconsole.log(total${i});`,
  (i) => `Thanks, that works for me. I'll send the slides by Friday (${i}).`,
  (i) => `SELECT id, title, status\n  FROM orders\n WHERE customer_id = ${i}\n ORDER BY created_at DESC\n LIMIT 50;`,
  (i) => `+49 30 ${String(1000 + i).padStart(4, '0')} 5678`,
  (i) => `${'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(1 + (i % 9))}(${i})`,
];
const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

// A new data directory whose store is a copy of `template`.
export async function dataDirWith(template) {
  const dir = await makeDataDir();
  await mkdir(path.dirname(databasePath(dir)), { recursive: true, mode: 0o700 });
  await copyFile(template, databasePath(dir));
  return dir;
}

// Sets settings in a data directory's store before the program starts.
export async function setSettings(dir, settings) {
  for (const [key, value] of Object.entries(settings)) {
    const set = await run('sqlite3', [databasePath(dir), `INSERT OR REPLACE INTO settings (key, value) VALUES ('${key}', '${value}')`]);
    if (set.code !== 0) throw new Error(`could not set ${key}: ${set.stderr}`);
  }
}

// A plainer history: `entries` texts of varied length (40 to 400
// characters), written into a new store of `dir` with sqlite3.
export async function fillPlainHistory(dir, entries) {
  const created = await run(CREATE_STORE_BIN, [dir]);
  if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${entries})
    INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size)
      SELECT 'text',
             'Entry ' || i || ': ' || substr(replace(hex(randomblob(200)), '0', ' '), 1, 40 + (i * 37) % 360),
             'org.example.Editor', printf('%064d', i), strftime('%s','now') - i * 60, 200
      FROM n;`;
  const { code, stderr } = await run('sqlite3', [databasePath(dir), sql]);
  if (code !== 0) throw new Error(`could not fill the history: ${stderr}`);
}

// The history's tools. `scratch` is a folder for query and picture files;
// `started` and `stopped` are told of the program that captures the
// screenshots.
export function historyTools({ scratch, started = () => {}, stopped = () => {} }) {
  let queries = 0;

  async function sqlite(db, sql) {
    const file = path.join(scratch, `query-${process.pid}-${(queries += 1)}.sql`);
    await writeFile(file, sql);
    try {
      const { code, stdout, stderr } = await run('sqlite3', [db, `.read ${file}`], { timeout: 120000, maxBuffer: 64 << 20 });
      if (code !== 0) throw new Error(`sqlite3: ${stderr}`);
      return stdout;
    } finally {
      await rm(file, { force: true });
    }
  }

  // A screenshot's PNG file, made once per seed.
  async function screenshotFile(seed) {
    const file = path.join(scratch, `shot-${seed}.png`);
    if (!existsSync(file)) await writeFile(file, encodePng(3840, 2160, screenshotPicture(3840, 2160, seed)));
    return file;
  }

  // Builds the history in a new data directory and keeps its store as
  // `template`, which every start-up then gets a copy of. Answers what it
  // holds: entries, big texts, thumbnails made at capture, and the
  // screenshots' average PNG size.
  async function makeTemplate(template) {
    const dir = await makeDataDir();
    try {
      const created = await run(CREATE_STORE_BIN, [dir]);
      if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
      const db = databasePath(dir);
      const values = [];
      let big = 0;
      slots.forEach((kind, position) => {
        if (kind === 'image') return;
        const hash = `'${String(position).padStart(64, 'b')}'`;
        if (kind === 'big') {
          big += 1;
          const line = `${String(big).padStart(2, '0')} log line: the quick brown fox jumps over the lazy dog\n`;
          const text = `substr(replace(hex(zeroblob(${Math.ceil(BIG_TEXT_BYTES / line.length)})), '00', ${quote(line)}), 1, ${BIG_TEXT_BYTES})`;
          values.push(`('text', ${text}, 'org.gnome.TextEditor', ${hash}, ${createdAt(position)}, ${BIG_TEXT_BYTES})`);
        } else {
          const text = SAMPLES[position % SAMPLES.length](position);
          values.push(`('text', ${quote(text)}, 'org.gnome.TextEditor', ${hash}, ${createdAt(position)}, ${Buffer.byteLength(text)})`);
        }
      });
      await sqlite(db, `INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size) VALUES\n${values.join(',\n')};\n`);

      let pngBytes = 0;
      const { vemra } = await startAndWaitForPopup(dir);
      started(vemra);
      try {
        await vemra.waitForPage();
        for (let i = 0; i < SCREENSHOTS; i += 1) {
          const file = await screenshotFile(100 + i);
          pngBytes += statSync(file).size;
          const owner = await startOwner({ 'image/png': `@${file}` });
          await waitFor(async () => (await storedRows(dir, "content_type = 'image'")).length === i + 1, {
            timeout: 60000,
            what: `screenshot ${i + 1} in the store`,
          });
          await owner.stop();
          await rm(file, { force: true });
        }
      } finally {
        await vemra.stop();
        stopped(vemra);
        await stopAllClients();
      }

      // The screenshots into their places in the list.
      const images = (await storedRows(dir, "content_type = 'image'")).map((r) => r.id).sort((a, b) => a - b);
      const imageSlots = slots.flatMap((kind, position) => (kind === 'image' ? [position] : []));
      await sqlite(db, images.map((id, i) => `UPDATE clipboard_items SET created_at = ${createdAt(imageSlots[i])} WHERE id = ${id};`).join('\n'));
      const counts = JSON.parse(
        await sqlite(
          db,
          `.mode json\nSELECT (SELECT count(*) FROM clipboard_items) AS entries,
             (SELECT count(*) FROM clipboard_items WHERE byte_size >= ${BIG_TEXT_BYTES} AND content_type = 'text') AS big,
             (SELECT count(*) FROM item_thumbnails) AS thumbnails;`,
        ),
      )[0];
      if (counts.entries !== ENTRIES || counts.big !== BIG_TEXTS) throw new Error(`unexpected store: ${JSON.stringify(counts)}`);
      await run('sqlite3', [db, `.backup ${template}`], { timeout: 120000 });
      return { ...counts, averagePngBytes: pngBytes / SCREENSHOTS };
    } finally {
      await removeDir(dir);
    }
  }

  return { sqlite, screenshotFile, makeTemplate };
}
