#!/usr/bin/env node
// Figures of the popup's page with a large history, in the real program:
//   - time from the hotkey press to the grid painted, at the first showing
//     after start-up and at later showings (medians), and for comparison
//     with an empty history, with WebKit's own settings and with drawing
//     on the graphics card (the setting gpu_drawing);
//   - time from a copy to its card shown while the popup is open (a short
//     text, a 1 MB text, a 3840 × 2160 image);
//   - the JSON size and round trip of get_clipboard_items as the page asks
//     for it ({chars: 2000}) and with whole texts;
//   - memory (PSS) of all processes of the program after 20 showings.
//
// The history: 200 entries, of which 20 are 3840 × 2160 screenshots
// (copied by the suite's X test client, so that the program captures them
// and makes their thumbnails as it does for a user) and 10 are 1 MB texts,
// spread through the list the way a day's copying leaves them.
//
//   node bench/page-figures.mjs          (after `make build`)
//
// Runs itself inside a private X desktop (scripts/with-desktop), so that
// its key presses never reach the user's own. VEMRA_BIN names the program
// (default build/src/app/vemra); PAGE_FIGURES_STARTS the number of
// start-ups for the first showing (default 20); PAGE_FIGURES_STORE a file
// where the prepared store is kept and taken from by later runs.
//
// How the times are taken: the key press is the moment the X server moves
// the pointer in the same xdotool command, right before the key (an xev on
// the root window reports it); the map is the popup's MapNotify (another
// xev); the page reports, on the same clock (performance.timeOrigin +
// performance.now()), when it became visible and the first frame after that
// (a requestAnimationFrame, then the task after it: the frame has been
// drawn) with its cards in place; "thumbnails in view decoded" is the first
// such frame with every thumbnail in view decoded; "reloaded list painted"
// the frame after the reload that the focus gain starts has been applied.
// The round trips of get_clipboard_items are timed in the page around its
// own call; get_setting's shows what the channel itself takes.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile, copyFile } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

// Inside a private desktop of its own, always.
if (process.env.VEMRA_PAGE_FIGURES_DESKTOP !== '1') {
  const child = spawn('scripts/with-desktop', [process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, VEMRA_PAGE_FIGURES_DESKTOP: '1' },
  });
  const forward = (signal) => () => child.kill(signal);
  process.on('SIGINT', forward('SIGINT'));
  process.on('SIGTERM', forward('SIGTERM'));
  child.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
} else {
  await main();
}

async function main() {
  const helpers = await import('../tests/desktop/helpers.mjs');
  const road = await import('../tests/desktop/support/road.mjs');
  const { processTree } = await import('./process-tree.mjs');
  const { CREATE_STORE_BIN, isViewable, makeDataDir, removeDir, run, sleep, startAndWaitForPopup, waitFor } = helpers;
  const { databasePath, encodePng, startOwner, stopAllClients, storedRows } = road;

  const ENTRIES = 200;
  const SCREENSHOTS = 20;
  const BIG_TEXTS = 10;
  const BIG_TEXT_BYTES = 1024 * 1024;
  const SHOWINGS = 20;
  const STARTS = Number(process.env.PAGE_FIGURES_STARTS ?? 20);
  const now = () => performance.timeOrigin + performance.now();

  const median = (values) => {
    const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
    if (sorted.length === 0) return NaN;
    return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
  };
  const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(0)} ms` : '–').padStart(9);
  const row = (label, values, goal = '') => {
    const finite = values.filter((v) => Number.isFinite(v));
    console.log(
      `  ${label.padEnd(50)}${ms(median(values))}${ms(finite.length ? Math.min(...finite) : NaN)}${ms(finite.length ? Math.max(...finite) : NaN)}` +
        `  (n=${finite.length})${goal ? `  goal ${goal}` : ''}`,
    );
  };

  // --- the history -------------------------------------------------------------

  // A 4K screenshot-like picture (RGBA): a wallpaper gradient, two windows
  // with lines of "text" and a photo with fine noise; its PNG is a few MB.
  function screenshotPicture(width, height, seed) {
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

  async function sqlite(db, sql) {
    const file = path.join(tmpdir(), `vemra-page-figures-${process.pid}-${Date.now()}.sql`);
    await writeFile(file, sql);
    try {
      const { code, stdout, stderr } = await run('sqlite3', [db, `.read ${file}`], { timeout: 120000, maxBuffer: 64 << 20 });
      if (code !== 0) throw new Error(`sqlite3: ${stderr}`);
      return stdout;
    } finally {
      await rm(file, { force: true });
    }
  }

  // A store with the texts in place and the screenshots captured by the
  // program; kept as a template that every start-up gets a copy of.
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

      const { vemra } = await startAndWaitForPopup(dir);
      try {
        await vemra.waitForPage();
        const scratch = await mkdtemp(path.join(tmpdir(), 'vemra-page-figures-'));
        try {
          let pngBytes = 0;
          for (let i = 0; i < SCREENSHOTS; i += 1) {
            const png = encodePng(3840, 2160, screenshotPicture(3840, 2160, 100 + i));
            pngBytes += png.length;
            const file = path.join(scratch, `shot-${i}.png`);
            await writeFile(file, png);
            const owner = await startOwner({ 'image/png': `@${file}` });
            await waitFor(async () => (await storedRows(dir, "content_type = 'image'")).length === i + 1, {
              timeout: 60000,
              what: `screenshot ${i + 1} in the store`,
            });
            await owner.stop();
          }
          console.log(`  (screenshots copied: ${SCREENSHOTS} PNGs of ${(pngBytes / SCREENSHOTS / 1048576).toFixed(1)} MB on average)`);
        } finally {
          await rm(scratch, { recursive: true, force: true });
        }
      } finally {
        await vemra.stop();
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
      console.log(`  (store: ${counts.entries} entries, ${counts.thumbnails} thumbnails made at capture)`);
      await run('sqlite3', [db, `.backup ${template}`], { timeout: 120000 });
    } finally {
      await removeDir(dir);
    }
  }

  // The program on a copy of the prepared store (or on an empty one when
  // `template` is null).
  async function startOnCopy(template, env = {}, settings = {}) {
    const dir = await makeDataDir();
    if (template) {
      await mkdir(path.dirname(databasePath(dir)), { recursive: true, mode: 0o700 });
      await copyFile(template, databasePath(dir));
      for (const [key, value] of Object.entries(settings)) {
        const set = await run('sqlite3', [databasePath(dir), `INSERT OR REPLACE INTO settings (key, value) VALUES ('${key}', '${value}')`]);
        if (set.code !== 0) throw new Error(`could not set ${key}: ${set.stderr}`);
      }
    }
    const { vemra, win } = await startAndWaitForPopup(dir, { env });
    await vemra.waitForPage();
    await installProbe(vemra);
    return { dir, vemra, win };
  }

  // --- what the page reports -----------------------------------------------------

  async function installProbe(vemra) {
    await vemra.evaluate(`
      const now = () => performance.timeOrigin + performance.now();
      const probe = { shows: [], listAnswers: [], copy: null };
      window.__probe = probe;
      // After the next frame has been drawn.
      const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const grid = document.querySelector('.grid');
      const thumbnailsInView = () => {
        const view = grid.getBoundingClientRect();
        return [...grid.querySelectorAll('img.card-preview')].filter((img) => {
          const box = img.getBoundingClientRect();
          return box.bottom > view.top && box.top < view.bottom;
        });
      };
      // The answers of the page's own calls, as they arrive.
      const handler = window.webkit.messageHandlers.vemra;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        const asked = now();
        return post(message).then((answer) => {
          if (message && message.cmd === 'get_clipboard_items') probe.listAnswers.push({ asked, answered: now() });
          return answer;
        });
      };
      document.addEventListener('visibilitychange', async () => {
        if (document.visibilityState !== 'visible') return;
        const show = { visible: now(), cards: 0 };
        probe.shows.push(show);
        await afterFrame();
        show.painted = now();
        show.cards = grid.querySelectorAll('.card').length;
        for (;;) {
          if (thumbnailsInView().every((img) => img.complete && !img.classList.contains('loading'))) break;
          await afterFrame();
        }
        show.thumbnails = now();
        show.thumbnailsInView = thumbnailsInView().filter((img) => img.naturalWidth > 0).length;
        // The reload that the focus gain starts (the focus comes with the map).
        const waitedFrom = now();
        while (!probe.listAnswers.some((answer) => answer.asked >= show.visible - 100) && now() - waitedFrom < 5000) {
          await new Promise((resolve) => setTimeout(resolve, 2));
        }
        if (probe.listAnswers.some((answer) => answer.asked >= show.visible - 100)) {
          // The reload's answer goes through the page's own promise chain to
          // the grid; the frame after that shows it.
          await new Promise((resolve) => setTimeout(resolve, 0));
          await afterFrame();
          show.listed = now();
        }
        show.done = true;
      });
      // A new card at the top of the grid, while the popup is open.
      probe.expect = (image) => {
        const copy = { before: grid.firstElementChild?.dataset.id ?? null, image };
        probe.copy = copy;
        const observer = new MutationObserver(async () => {
          const first = grid.firstElementChild;
          if (!first || first.dataset.id === copy.before || copy.seen) return;
          copy.seen = now();
          observer.disconnect();
          await afterFrame();
          copy.shown = now();
          if (image) {
            const img = first.querySelector('img.card-preview');
            while (img && !(img.complete && !img.classList.contains('loading'))) await afterFrame();
            copy.thumbnail = now();
            copy.decoded = img ? img.naturalWidth : 0;
          }
          copy.done = true;
        });
        observer.observe(grid, { childList: true });
      };
      return null;
    `);
  }

  // --- X events --------------------------------------------------------------

  // An xev whose lines are stamped as they arrive.
  function watch(args) {
    const xev = spawn('xev', args, { stdio: ['ignore', 'pipe', 'ignore'] });
    const events = [];
    let buffer = '';
    xev.stdout.on('data', (chunk) => {
      const at = now();
      buffer += chunk;
      let match;
      const pattern = /^(\w+) event,/gm;
      while ((match = pattern.exec(buffer))) events.push({ name: match[1], at });
      buffer = buffer.slice(buffer.lastIndexOf('\n') + 1);
    });
    return {
      events,
      next: (name, after) =>
        waitFor(() => events.find((event) => event.name === name && event.at >= after), { timeout: 10000, interval: 2, what: name }),
      stop: () => xev.kill(),
    };
  }

  let pointerX = 2;
  // The hotkey, and the moment it was pressed: the pointer is moved (over
  // the bare root window) in the same xdotool command right before it.
  async function pressHotkey(pointer) {
    pointerX = pointerX === 2 ? 3 : 2;
    const started = now();
    const { code, stderr } = await run('xdotool', ['mousemove', String(pointerX), '2', 'key', '--clearmodifiers', 'ctrl+shift+v']);
    if (code !== 0) throw new Error(`xdotool: ${stderr}`);
    return (await pointer.next('MotionNotify', started)).at;
  }

  // One showing: the hotkey, the map, the page's report.
  async function showOnce(vemra, win, pointer, structure) {
    const count = await vemra.evaluate('return window.__probe.shows.length;');
    const pressed = await pressHotkey(pointer);
    const mapped = (await structure.next('MapNotify', pressed - 1)).at;
    const show = await waitFor(
      async () => {
        const shows = await vemra.evaluate('return window.__probe.shows;');
        return shows.length > count && shows[count].done ? shows[count] : null;
      },
      { timeout: 20000, interval: 20, what: 'the page to report the showing' },
    ).catch(async (error) => {
      const shows = await vemra.evaluate('return { shows: window.__probe.shows, answers: window.__probe.listAnswers };').catch(() => null);
      throw new Error(`${error.message}: ${JSON.stringify(shows)}`);
    });
    return {
      mapped: mapped - pressed,
      visible: show.visible - pressed,
      painted: show.painted - pressed,
      thumbnails: show.thumbnails - pressed,
      listed: show.listed ? show.listed - pressed : NaN,
      cards: show.cards,
      thumbnailsInView: show.thumbnailsInView,
    };
  }

  async function hide(win, structure) {
    const started = now();
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
    await structure.next('UnmapNotify', started);
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  }

  // Showings after the first: each half a second after the popup was hidden.
  async function laterShowings(vemra, win, structure, count) {
    await showOnce(vemra, win, pointer, structure);
    await hide(win, structure);
    const runs = [];
    for (let i = 0; i < count; i += 1) {
      await sleep(500);
      runs.push(await showOnce(vemra, win, pointer, structure));
      await hide(win, structure);
    }
    return runs;
  }

  // How far the page's clock may be from this one: the page's time against
  // the middle of a round trip, the closest of several.
  async function clockCheck(vemra) {
    let best = null;
    for (let i = 0; i < 10; i += 1) {
      const before = now();
      const page = await vemra.evaluate('return performance.timeOrigin + performance.now();');
      const after = now();
      const half = (after - before) / 2;
      if (!best || half < best.half) best = { offset: page - (before + half), half };
    }
    return best;
  }

  function memoryOf(pid) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      return { pid, name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), rss: kb('Rss'), pss: kb('Pss') };
    } catch {
      return null;
    }
  }

  // --- the figures ----------------------------------------------------------------

  console.log(`Vemra page figures: ${ENTRIES} entries (${SCREENSHOTS} × 3840×2160 screenshots, ${BIG_TEXTS} × 1 MB texts), popup at its default 720 × 560\n`);
  console.log('Preparing the history…');
  const work = await mkdtemp(path.join(tmpdir(), 'vemra-page-figures-'));
  const kept = process.env.PAGE_FIGURES_STORE ? path.resolve(process.env.PAGE_FIGURES_STORE) : null;
  const template = kept ?? path.join(work, 'template.db');
  const pointer = watch(['-root', '-event', 'mouse']);
  try {
    if (kept && existsSync(kept)) console.log(`  (the store kept in ${kept})`);
    else await makeTemplate(template);
    await sleep(300);

    // First showings: one per start-up.
    const firsts = [];
    let clock = null;
    for (let i = 0; i < STARTS; i += 1) {
      const { dir, vemra, win } = await startOnCopy(template);
      const structure = watch(['-id', win, '-event', 'structure']);
      try {
        if (!clock) clock = await clockCheck(vemra);
        // The first showing comes a while after start-up, on an idle program.
        await sleep(2500);
        firsts.push(await showOnce(vemra, win, pointer, structure));
        await hide(win, structure);
      } finally {
        structure.stop();
        await vemra.stop();
        await removeDir(dir);
      }
    }

    // Later showings, then memory, the list command, and copies, all in one
    // program.
    const { dir, vemra, win } = await startOnCopy(template);
    const structure = watch(['-id', win, '-event', 'structure']);
    let later = [];
    let memory;
    let list;
    const copies = { text: [], big: [], image: [], thumbnail: [] };
    try {
      await sleep(2500);
      later = await laterShowings(vemra, win, structure, SHOWINGS);
      await sleep(3000);
      const rows = processTree(vemra.pid).map(memoryOf).filter(Boolean);
      memory = { rows, pss: rows.reduce((sum, r) => sum + r.pss, 0), rss: rows.reduce((sum, r) => sum + r.rss, 0) };

      list = await vemra.request({ window: 'main', eval: `
        const { invoke } = await import('./src/bridge.js');
        const now = () => performance.timeOrigin + performance.now();
        const measure = async (name, args, calls) => {
          const times = [];
          let bytes = 0;
          for (let i = 0; i < calls; i += 1) {
            const start = now();
            const answer = await invoke(name, args);
            times.push(now() - start);
            bytes = new TextEncoder().encode(JSON.stringify(answer)).length;
          }
          return { times, bytes };
        };
        return {
          bounded: await measure('get_clipboard_items', { chars: 2000 }, 20),
          whole: await measure('get_clipboard_items', {}, 5),
          baseline: await measure('get_setting', { key: 'theme' }, 20),
        };
      ` }, { timeout: 300000 });

      // Copies while the popup is open: the suite's own clipboard owner
      // switches to the next content on a signal.
      await showOnce(vemra, win, pointer, structure);
      const scratch = await mkdtemp(path.join(tmpdir(), 'vemra-page-figures-'));
      try {
        const contents = [];
        for (let i = 0; i < 10; i += 1) contents.push({ kind: 'text', target: { UTF8_STRING: `copied while the popup is open ${i} ${Date.now()}` } });
        for (let i = 0; i < 5; i += 1) {
          const file = path.join(scratch, `big-${i}.txt`);
          await writeFile(file, `${i} ${Date.now()} `.padEnd(BIG_TEXT_BYTES, 'one megabyte of copied text, line after line. '));
          contents.push({ kind: 'big', target: { UTF8_STRING: `@${file}` } });
        }
        for (let i = 0; i < 5; i += 1) {
          const file = path.join(scratch, `shot-${i}.png`);
          await writeFile(file, encodePng(3840, 2160, screenshotPicture(3840, 2160, 500 + i)));
          contents.push({ kind: 'image', target: { 'image/png': `@${file}` } });
        }
        const owner = await startOwner({ UTF8_STRING: `before the copies ${Date.now()}` }, { then: contents.map((c) => c.target) });
        await sleep(1500);
        for (const content of contents) {
          await vemra.evaluate(`window.__probe.expect(${content.kind === 'image'}); return null;`);
          const copied = now();
          await owner.next();
          const copy = await waitFor(
            async () => {
              const seen = await vemra.evaluate('return window.__probe.copy;');
              return seen.done ? seen : null;
            },
            { timeout: 30000, interval: 10, what: `the ${content.kind} card` },
          );
          copies[content.kind].push(copy.shown - copied);
          if (content.kind === 'image') copies.thumbnail.push(copy.decoded > 0 ? copy.thumbnail - copied : NaN);
          await sleep(700);
        }
        await owner.stop();
      } finally {
        await rm(scratch, { recursive: true, force: true });
      }
      await hide(win, structure);
    } finally {
      structure.stop();
      await vemra.stop();
      await stopAllClients();
      await removeDir(dir);
    }

    // For comparison, later showings and memory in two other set-ups: an
    // empty history (the shell, WebKit and the page without entries), and
    // this history with WebKit's own settings instead of the program's
    // lower-memory ones.
    const compare = async (store, env, settings = {}) => {
      const started = await startOnCopy(store, env, settings);
      const watcher = watch(['-id', started.win, '-event', 'structure']);
      try {
        await sleep(2500);
        const runs = await laterShowings(started.vemra, started.win, watcher, SHOWINGS);
        await sleep(3000);
        const rows = processTree(started.vemra.pid).map(memoryOf).filter(Boolean);
        return { runs, pss: rows.reduce((sum, r) => sum + r.pss, 0), rss: rows.reduce((sum, r) => sum + r.rss, 0) };
      } finally {
        watcher.stop();
        await started.vemra.stop();
        await removeDir(started.dir);
      }
    };
    const empty = await compare(null, {});
    const defaults = await compare(template, { VEMRA_WEBKIT_DEFAULTS: '1' });
    const gpu = await compare(template, {}, { gpu_drawing: 'true' });

    // --- the table ---
    const pick = (runs, key) => runs.map((r) => r[key]);
    console.log(`\nLoad average at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores.`);
    console.log(`Clock check: the page's clock is ${clock.offset.toFixed(1)} ms from this one (± ${clock.half.toFixed(1)} ms).`);
    console.log(`\n  ${''.padEnd(50)}${'median'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}`);
    console.log(`First showing after start-up (one per start, ${firsts.length} starts)`);
    row('hotkey → grid painted', pick(firsts, 'painted'), '< 250 ms');
    row('  hotkey → window mapped', pick(firsts, 'mapped'));
    row('  hotkey → page visible', pick(firsts, 'visible'));
    row('hotkey → thumbnails in view decoded', pick(firsts, 'thumbnails'));
    row('hotkey → reloaded list painted', pick(firsts, 'listed'));
    console.log(`    (${firsts[0]?.cards} cards, ${firsts[0]?.thumbnailsInView} thumbnails in view)`);
    console.log(`Later showings (${later.length})`);
    row('hotkey → grid painted', pick(later, 'painted'), '< 50 ms');
    row('  hotkey → window mapped', pick(later, 'mapped'));
    row('  hotkey → page visible', pick(later, 'visible'));
    row('hotkey → thumbnails in view decoded', pick(later, 'thumbnails'));
    row('hotkey → reloaded list painted', pick(later, 'listed'));
    const mibText = ({ pss, rss }) => `PSS ${(pss / 1024).toFixed(0)} MiB, RSS ${(rss / 1024).toFixed(0)} MiB`;
    console.log(`For comparison, later showings (${SHOWINGS}) with an empty history (${mibText(empty)})`);
    row('hotkey → page painted', pick(empty.runs, 'painted'));
    row('  hotkey → window mapped', pick(empty.runs, 'mapped'));
    row('  hotkey → page visible', pick(empty.runs, 'visible'));
    console.log(`  … and with this history and WebKit's own settings, VEMRA_WEBKIT_DEFAULTS=1 (${mibText(defaults)})`);
    row('hotkey → grid painted', pick(defaults.runs, 'painted'));
    row('  hotkey → page visible', pick(defaults.runs, 'visible'));
    row('hotkey → reloaded list painted', pick(defaults.runs, 'listed'));
    console.log(`  … and with this history and the setting gpu_drawing = "true" (${mibText(gpu)})`);
    row('hotkey → grid painted', pick(gpu.runs, 'painted'));
    row('  hotkey → page visible', pick(gpu.runs, 'visible'));
    console.log('Copy → its card shown, popup open');
    row('short text', copies.text);
    row('1 MB text', copies.big);
    row('3840 × 2160 image: card', copies.image);
    row('3840 × 2160 image: thumbnail decoded', copies.thumbnail);
    console.log('get_clipboard_items, round trip as the page sees it');
    row(`{chars: 2000}: ${(list.bounded.bytes / 1024).toFixed(0)} KiB of JSON`, list.bounded.times);
    row(`whole texts: ${(list.whole.bytes / 1048576).toFixed(1)} MiB of JSON`, list.whole.times);
    row('get_setting, for comparison', list.baseline.times);
    // PSS splits shared pages among all processes mapping them, so it is
    // lower while other WebKit programs run.
    console.log(`Memory after ${SHOWINGS + 1} showings, popup hidden`);
    for (const r of memory.rows) console.log(`  ${r.name.padEnd(20)} PSS ${(r.pss / 1024).toFixed(1).padStart(7)} MiB   RSS ${(r.rss / 1024).toFixed(1).padStart(7)} MiB`);
    console.log(`  ${'all processes'.padEnd(20)} PSS ${(memory.pss / 1024).toFixed(1).padStart(7)} MiB   RSS ${(memory.rss / 1024).toFixed(1).padStart(7)} MiB`);
  } finally {
    pointer.stop();
    await rm(work, { recursive: true, force: true });
  }
}
