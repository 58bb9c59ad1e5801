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
import { insidePrivateDesktop } from './private-desktop.mjs';
import { median } from './statistics.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

// Inside a private desktop of its own, always.
if (insidePrivateDesktop(import.meta.url, 'VEMRA_PAGE_FIGURES_DESKTOP')) {
  await main();
}

async function main() {
  const helpers = await import('../tests/desktop/helpers.mjs');
  const road = await import('../tests/desktop/support/road.mjs');
  const { processTree } = await import('./process-tree.mjs');
  const { BIG_TEXTS, BIG_TEXT_BYTES, ENTRIES, SCREENSHOTS, historyTools, screenshotPicture } = await import('./figures-history.mjs');
  const { CREATE_STORE_BIN, isViewable, makeDataDir, removeDir, run, sleep, startAndWaitForPopup, waitFor } = helpers;
  const { databasePath, encodePng, startOwner, stopAllClients, storedRows } = road;

  const SHOWINGS = 20;
  const STARTS = Number(process.env.PAGE_FIGURES_STARTS ?? 20);
  const now = () => performance.timeOrigin + performance.now();

  const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(0)} ms` : '–').padStart(9);
  const row = (label, values, goal = '') => {
    const finite = values.filter((v) => Number.isFinite(v));
    console.log(
      `  ${label.padEnd(50)}${ms(median(values))}${ms(finite.length ? Math.min(...finite) : NaN)}${ms(finite.length ? Math.max(...finite) : NaN)}` +
        `  (n=${finite.length})${goal ? `  goal ${goal}` : ''}`,
    );
  };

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
  // The history: texts straight into the store, screenshots captured by the program.
  const { makeTemplate } = historyTools({ helpers, road, scratch: work });
  const kept = process.env.PAGE_FIGURES_STORE ? path.resolve(process.env.PAGE_FIGURES_STORE) : null;
  const template = kept ?? path.join(work, 'template.db');
  const pointer = watch(['-root', '-event', 'mouse']);
  try {
    if (kept && existsSync(kept)) console.log(`  (the store kept in ${kept})`);
    else {
      const made = await makeTemplate(template);
      console.log(`  (screenshots copied: ${SCREENSHOTS} PNGs of ${(made.averagePngBytes / 1048576).toFixed(1)} MB on average)`);
      console.log(`  (store: ${made.entries} entries, ${made.thumbnails} thumbnails made at capture)`);
    }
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
