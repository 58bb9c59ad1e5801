#!/usr/bin/env node
// Figures of the program while nobody uses it, and of what it costs to
// keep it running:
//   - CPU (in % of one core) and wakeups per second (voluntary context
//     switches) of all its processes and threads, idle with the popup
//     hidden, with a short text and with a 3840 × 2160 screenshot on the
//     clipboard (owned by another X client that keeps owning it), with the
//     threads that wake most;
//   - memory (PSS) of all its processes after start-up and after 20
//     showings of the popup, with 200 entries in the history (20 of them
//     3840 × 2160 screenshots captured by the program, 10 of them 1 MB
//     texts);
//   - time from another program taking the clipboard with a 3840 × 2160
//     image to the entry and its thumbnail in the store;
//   - time from starting the program to its hotkey working.
// When CopyQ is installed, the same figures of CopyQ (idle, memory with the
// same 200 copies) are taken in the same run, for comparison.
//
//   node bench/idle-figures.mjs          (after `make build`)
//
// Runs itself inside a private X desktop (scripts/with-desktop), so that
// its key presses never reach the user's own. Environment:
//   IDLE_FIGURES_SECONDS  length of each idle measurement (default 60)
//   IDLE_FIGURES_SETTLED_AFTER
//                         seconds after the popup was hidden at which the
//                         idle is measured once more, with the screenshot
//                         on the clipboard, once WebKit's own after-work
//                         has ended (default 330: it checks that the
//                         hidden page's process answers 20, 60, 140 and
//                         300 s after a hiding); 0 leaves it out
//   IDLE_FIGURES_STORE    a file where the prepared history is kept and
//                         taken from by later runs (a PAGE_FIGURES_STORE
//                         file of bench/page-figures.mjs works too)
//   VEMRA_BIN             the program (default build/src/app/vemra); it is
//                         copied at the start, together with the store
//                         creator and the X test client, so that a rebuild
//                         during the run does not matter
// Figures are printed, never judged: the machine may be busy with other
// work, so the load average is printed with them.
//
// How the figures are taken:
//   - CPU: utime + stime of every process of the tree (/proc/PID/stat, in
//     clock ticks), and the run time of every thread in nanoseconds
//     (/proc/PID/task/TID/schedstat), read every second of the idle time;
//   - wakeups: voluntary_ctxt_switches of every thread of every process of
//     the tree (/proc/PID/task/TID/status), read every second: each is a
//     sleep the thread was woken from. A thread counts up to the last
//     second it was seen, so a thread that lives a few seconds within the
//     idle time is counted; only the last second of a thread that ends is
//     lost (the number of threads started and ended is printed);
//   - memory: Pss of /proc/PID/smaps_rollup, summed over the tree;
//   - capture: the owner switches to the image on a signal; the store is
//     read with sqlite3 every few milliseconds from the moment the signal
//     is sent;
//   - start-up: from spawning the program, the hotkey is pressed every
//     20 ms (xdotool) until a window maps (an xev on the root window
//     reports the MapNotify as it happens).

import { spawn } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { chmod, copyFile, mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { insidePrivateDesktop } from './private-desktop.mjs';
import { median } from './statistics.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

// Inside a private desktop of its own, always.
if (insidePrivateDesktop(import.meta.url, 'VEMRA_IDLE_FIGURES_DESKTOP')) {
  const work = await mkdtemp(path.join(tmpdir(), 'vemra-idle-figures-'));
  try {
    await copyPrograms(work);
    await main(work);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// The programs are taken from the build tree once, at the start: the tree
// may be rebuilt while the figures are taken. A file that is missing or
// still being written is waited for.
async function copyPrograms(work) {
  const bin = path.resolve(process.env.VEMRA_BIN ?? 'build/src/app/vemra');
  const wanted = [
    ['VEMRA_BIN', bin],
    ['VEMRA_CREATE_STORE', path.resolve(process.env.VEMRA_CREATE_STORE ?? path.resolve(path.dirname(bin), '../../tests/core/db/db_create_store'))],
    ['VEMRA_X11_TEST_CLIENT', path.resolve(process.env.VEMRA_X11_TEST_CLIENT ?? 'build/tests/platform/linux/x11_test_client')],
  ];
  await mkdir(path.join(work, 'bin'));
  for (const [name, file] of wanted) {
    const copy = path.join(work, 'bin', path.basename(file));
    const deadline = Date.now() + 10 * 60 * 1000;
    for (;;) {
      try {
        const before = await stat(file);
        // Left alone for a few seconds: not being linked right now.
        if (Date.now() - before.mtimeMs > 3000) {
          await copyFile(file, copy);
          const after = await stat(file);
          if (after.mtimeMs === before.mtimeMs && after.size === before.size && (await stat(copy)).size === before.size) break;
        }
      } catch {}
      if (Date.now() > deadline) throw new Error(`${file} is missing or keeps changing (run make build)`);
      await sleep(2000);
    }
    await chmod(copy, 0o755);
    process.env[name] = copy;
  }
}

async function main(work) {
  const helpers = await import('../tests/desktop/helpers.mjs');
  const road = await import('../tests/desktop/support/road.mjs');
  const { idle, memory } = await import('./process-tree.mjs');
  const { BIG_TEXTS, BIG_TEXT_BYTES, ENTRIES, SCREENSHOTS, historyTools } = await import('./figures-history.mjs');
  const { startCopyq } = await import('./copyq-peer.mjs');
  const { CREATE_STORE_BIN, makeDataDir, removeDir, run, startAndWaitForPopup, startVemra, stopProcess, waitFor } = helpers;
  const { databasePath, encodePng, startOwner, stopAllClients, storedRows } = road;

  const SECONDS = Number(process.env.IDLE_FIGURES_SECONDS ?? 60);
  const SETTLED_AFTER = Number(process.env.IDLE_FIGURES_SETTLED_AFTER ?? 330);
  const SHOWINGS = 20;
  const CAPTURES = 5;
  const STARTS = 5;
  const PRESS_EVERY_MS = 20;
  const SETTLE_MS = 5000;
  const now = () => performance.timeOrigin + performance.now();
  const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

  const fixed = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '–');
  const mib = (kb) => `${(kb / 1024).toFixed(1).padStart(7)} MiB`;
  const progress = (text) => console.log(`  … ${text} (load ${load()})`);

  // Everything started here, to be stopped by its PID whatever happens.
  const running = new Set();
  const watched = (proc) => {
    running.add(proc);
    return proc;
  };
  const stopAll = async () => {
    for (const proc of [...running].reverse()) {
      try {
        await proc.stop();
      } catch {}
      running.delete(proc);
    }
    await stopAllClients();
  };

  // --- X --------------------------------------------------------------------------

  async function visibleWindows(pid) {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
    return stdout.split('\n').filter(Boolean);
  }

  async function key(...keys) {
    const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', ...keys]);
    if (code !== 0) throw new Error(`xdotool: ${stderr}`);
  }

  // Shows the popup with the hotkey and hides it with Escape.
  async function showAndHide(pid) {
    await key('ctrl+shift+v');
    await waitFor(async () => (await visibleWindows(pid)).length > 0, { timeout: 15000, interval: 20, what: 'the popup to map' });
    await sleep(300);
    await key('Escape');
    await waitFor(async () => (await visibleWindows(pid)).length === 0, { timeout: 15000, interval: 20, what: 'the popup to hide' });
  }

  // An xev on the root window whose MapNotify events are stamped as they
  // arrive.
  function watchMaps() {
    const child = spawn('xev', ['-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const maps = [];
    let buffer = '';
    child.stdout.on('data', (chunk) => {
      const at = now();
      buffer += chunk;
      for (const match of buffer.matchAll(/^MapNotify event,/gm)) maps.push(at);
      buffer = buffer.slice(buffer.lastIndexOf('\n') + 1);
    });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const proc = { pid: child.pid, exited, exit: null, maps };
    exited.then((e) => (proc.exit = e));
    proc.stop = () => stopProcess(proc, 2000);
    return watched(proc);
  }

  // --- the history -----------------------------------------------------------------

  const { makeTemplate, screenshotFile, sqlite } = historyTools({
    helpers,
    road,
    scratch: work,
    started: (vemra) => watched(vemra),
    stopped: (vemra) => running.delete(vemra),
  });
  const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

  async function storeCounts(db) {
    return JSON.parse(
      await sqlite(
        db,
        `.mode json\nSELECT (SELECT count(*) FROM clipboard_items) AS entries,
           (SELECT count(*) FROM clipboard_items WHERE content_type = 'image') AS images,
           (SELECT count(*) FROM clipboard_items WHERE byte_size >= ${BIG_TEXT_BYTES} AND content_type = 'text') AS big,
           (SELECT count(*) FROM item_thumbnails) AS thumbnails;`,
      ),
    )[0];
  }

  async function dataDirWith(template) {
    const dir = await makeDataDir();
    await mkdir(path.dirname(databasePath(dir)), { recursive: true, mode: 0o700 });
    await copyFile(template, databasePath(dir));
    return dir;
  }

  // The newest entry of the store, and whether its thumbnail is there.
  async function newest(dir) {
    const { code, stdout } = await run('sqlite3', [
      '-separator', ' ', databasePath(dir),
      `SELECT id, content_type, (SELECT count(*) FROM item_thumbnails WHERE item_id = c.id), substr(content_text, 1, 80)
         FROM clipboard_items c ORDER BY id DESC LIMIT 1`,
    ]);
    if (code !== 0 || !stdout.trim()) return null;
    const [id, type, thumbnails, ...text] = stdout.trim().split(' ');
    return { id: Number(id), type, thumbnail: Number(thumbnails) > 0, text: text.join(' ') };
  }

  // --- the program, idle and in use ----------------------------------------------------

  // Started as a user starts it (no test door), on the prepared history.
  async function vemraIdleAndMemory(template) {
    const dir = await dataDirWith(template);
    const vemra = watched(startVemra(dir, { testMode: false }));
    try {
      await waitFor(
        async () => {
          if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
          const { stdout } = await run('xdotool', ['search', '--pid', String(vemra.pid)]);
          return stdout.trim() !== '';
        },
        { timeout: 20000, what: 'the program\'s windows' },
      );
      await sleep(SETTLE_MS * 2);
      const started = memory(vemra.pid);
      progress(`Vemra started: PSS ${mib(started.pss)}`);

      const image = await screenshotFile(900);
      const marker = `idle figures: a short text ${Date.now()}`;
      const owner = await startOwner({ UTF8_STRING: marker }, { then: [{ 'image/png': `@${image}` }] });
      await waitFor(async () => (await newest(dir))?.text === marker, { timeout: 20000, what: 'the short text in the store' });
      // Once shown and hidden, as after a use.
      await showAndHide(vemra.pid);
      const hiddenAt = now();
      await sleep(SETTLE_MS);
      progress(`Vemra idle for ${SECONDS} s with a short text on the clipboard`);
      const text = await idle(vemra.pid, SECONDS);

      const last = (await newest(dir)).id;
      await owner.next();
      await waitFor(async () => {
        const entry = await newest(dir);
        return entry && entry.id > last && entry.type === 'image' && entry.thumbnail;
      }, { timeout: 30000, what: 'the screenshot in the store' });
      await sleep(SETTLE_MS);
      progress(`Vemra idle for ${SECONDS} s with a 3840 × 2160 screenshot on the clipboard`);
      const screenshot = await idle(vemra.pid, SECONDS);
      let settled = null;
      if (SETTLED_AFTER > 0) {
        await sleep(Math.max(0, hiddenAt + SETTLED_AFTER * 1000 - now()));
        progress(`Vemra idle for ${SECONDS} s, ${SETTLED_AFTER} s after the popup was hidden`);
        settled = await idle(vemra.pid, SECONDS);
      }

      progress(`Vemra: ${SHOWINGS} showings`);
      for (let i = 0; i < SHOWINGS; i += 1) {
        await showAndHide(vemra.pid);
        await sleep(300);
      }
      await sleep(SETTLE_MS);
      const shown = memory(vemra.pid);
      await owner.stop();
      return { started, shown, text, screenshot, settled, counts: await storeCounts(databasePath(dir)) };
    } finally {
      await vemra.stop();
      running.delete(vemra);
      await stopAllClients();
      await removeDir(dir);
    }
  }

  // Another client takes the clipboard with a new 3840 × 2160 image; the
  // store is read from that moment until the entry and its thumbnail are in.
  async function captureLatency(template) {
    const dir = await dataDirWith(template);
    const files = [];
    for (let i = 0; i < CAPTURES; i += 1) files.push(await screenshotFile(700 + i));
    const vemra = watched(startVemra(dir, { testMode: false }));
    const runs = [];
    try {
      await waitFor(async () => {
        if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
        return (await run('xdotool', ['search', '--pid', String(vemra.pid)])).stdout.trim() !== '';
      }, { timeout: 20000, what: 'the program\'s windows' });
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
      await vemra.stop();
      running.delete(vemra);
      await stopAllClients();
      await removeDir(dir);
    }
    return runs;
  }

  // From spawning the program to its hotkey working: from the spawn on,
  // one xdotool presses the hotkey every PRESS_EVERY_MS (a new xdotool per
  // press would take longer than that to start on a busy machine) until a
  // window maps.
  async function startUp(template) {
    const runs = [];
    for (let i = 0; i < STARTS; i += 1) {
      const dir = await dataDirWith(template);
      const maps = watchMaps();
      await sleep(500);
      let vemra;
      let presser;
      try {
        const spawned = now();
        vemra = watched(startVemra(dir, { testMode: false }));
        const child = spawn('xdotool', ['key', '--delay', '0', '--repeat', String(Math.ceil(30000 / PRESS_EVERY_MS)),
          '--repeat-delay', String(PRESS_EVERY_MS), 'ctrl+shift+v'], { stdio: 'ignore' });
        presser = { pid: child.pid, exit: null };
        presser.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((presser.exit = { code, signal }))));
        presser.stop = () => stopProcess(presser, 1000);
        watched(presser);
        const mapped = await waitFor(() => {
          if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
          return maps.maps.find((at) => at >= spawned);
        }, { timeout: 30000, interval: 2, what: 'the popup to map' });
        await presser.stop();
        runs.push(mapped - spawned);
      } finally {
        if (presser) {
          await presser.stop();
          running.delete(presser);
        }
        if (vemra) {
          await vemra.stop();
          running.delete(vemra);
        }
        await maps.stop();
        running.delete(maps);
        await removeDir(dir);
      }
      await sleep(1000);
    }
    return runs;
  }

  // --- CopyQ ----------------------------------------------------------------------

  // The same 200 entries, oldest first, copied one after the other by the X
  // test client while CopyQ runs; then idle as the program was; then its
  // window shown 20 times; then started again on the history it saved.
  async function copyqFigures(template) {
    const home = await mkdtemp(path.join(tmpdir(), 'vemra-idle-figures-copyq-'));
    const exported = path.join(work, 'entries');
    await mkdir(exported);
    await sqlite(template, `SELECT writefile(${quote(exported + '/')} || printf('%03d', n) || CASE content_type WHEN 'image' THEN '.png' ELSE '.txt' END,
        CASE content_type WHEN 'image' THEN content_blob ELSE CAST(content_text AS BLOB) END)
      FROM (SELECT *, row_number() OVER (ORDER BY created_at, id) AS n FROM clipboard_items);`);
    const contents = readdirSync(exported).sort().map((name) =>
      name.endsWith('.png') ? { 'image/png': `@${path.join(exported, name)}` } : { UTF8_STRING: `@${path.join(exported, name)}` });
    const image = await screenshotFile(900);
    const marker = `idle figures: a short text ${Date.now()}`;
    contents.push({ UTF8_STRING: marker }, { 'image/png': `@${image}` });

    let copyq = await startCopyq(home, { watched, visibleWindows });
    try {
      await sleep(SETTLE_MS * 2);
      const started = memory(copyq.pid);
      progress(`CopyQ started (empty history): PSS ${mib(started.pss)}; copying ${contents.length - 2} entries to it`);
      const [first, ...rest] = contents;
      const owner = await startOwner(first, { then: rest });
      await waitFor(async () => (await copyq.count()) >= 1, { timeout: 20000, interval: 50, what: 'CopyQ to take the first entry' });
      // An entry has been taken when the top of the list changed (the count
      // alone stops growing at CopyQ's limit of 200).
      let missed = 0;
      for (let i = 1; i < contents.length - 1; i += 1) {
        const top = await copyq.top();
        await owner.next();
        try {
          await waitFor(async () => (await copyq.top()) !== top, { timeout: 20000, interval: 50, what: `CopyQ to take entry ${i + 1}` });
        } catch {
          missed += 1;
        }
      }
      const copied = await copyq.count();
      await sleep(SETTLE_MS);
      progress(`CopyQ idle for ${SECONDS} s with a short text on the clipboard`);
      const text = await idle(copyq.pid, SECONDS);
      const top = await copyq.top();
      await owner.next();
      const holdsImage = await waitFor(async () => {
        const current = await copyq.top();
        return current !== top && /image\/png/.test(current);
      }, { timeout: 20000, interval: 200, what: 'CopyQ to take the screenshot' }).catch(() => false);
      await sleep(SETTLE_MS);
      progress(`CopyQ idle for ${SECONDS} s with a 3840 × 2160 screenshot on the clipboard`);
      const screenshot = await idle(copyq.pid, SECONDS);
      progress(`CopyQ: ${SHOWINGS} showings of its window`);
      const afterCopies = memory(copyq.pid);
      for (let i = 0; i < SHOWINGS; i += 1) {
        await copyq.showAndHide();
        await sleep(300);
      }
      await sleep(SETTLE_MS);
      const shown = memory(copyq.pid);
      await owner.stop();
      // Time to write its history to disk before it is stopped.
      await sleep(3000);
      await copyq.stop();
      running.delete(copyq);

      copyq = await startCopyq(home, { watched, visibleWindows });
      await sleep(SETTLE_MS * 2);
      const restarted = memory(copyq.pid);
      const kept = await copyq.count();
      return { started, afterCopies, shown, restarted, text, screenshot, copied, missed, kept, holdsImage };
    } finally {
      await copyq.stop();
      running.delete(copyq);
      await stopAllClients();
      await rm(home, { recursive: true, force: true });
      await rm(exported, { recursive: true, force: true });
    }
  }

  // --- the run ------------------------------------------------------------------------

  const loadAtStart = load();
  console.log(`Vemra idle figures: ${SECONDS} s per idle state; history of ${ENTRIES} entries ` +
    `(${SCREENSHOTS} × 3840 × 2160 screenshots, ${BIG_TEXTS} × 1 MB texts)`);
  console.log(`Load average at the start: ${loadAtStart} on ${cpus().length} cores\n`);
  const copyqInstalled = (await run('sh', ['-c', 'command -v copyq'])).code === 0;
  try {
    const kept = process.env.IDLE_FIGURES_STORE ? path.resolve(process.env.IDLE_FIGURES_STORE) : null;
    const template = kept ?? path.join(work, 'template.db');
    if (kept && existsSync(kept)) {
      console.log(`  … the history kept in ${kept}`);
    } else {
      progress('preparing the history (the screenshots are captured by the program)');
      await makeTemplate(template);
    }
    const counts = await storeCounts(template);
    console.log(`  … history: ${counts.entries} entries, ${counts.images} images, ${counts.big} texts of 1 MB, ${counts.thumbnails} thumbnails`);

    const vemra = await vemraIdleAndMemory(template);
    progress(`Vemra: ${CAPTURES} captures of a 3840 × 2160 image`);
    const captures = await captureLatency(template);
    progress(`Vemra: ${STARTS} starts`);
    const starts = await startUp(template);
    let copyq = null;
    if (copyqInstalled) copyq = await copyqFigures(template);

    // --- the table ---
    const cpuRow = (label, figures) => {
      console.log(`  ${label}`);
      console.log(`    CPU      ${fixed(figures.cpu, 4).padStart(8)} % of a core   (${fixed(figures.cpuTicks, 3)} % by clock ticks)   goal ≤ 0.02 %`);
      console.log(`    wakeups  ${fixed(figures.wakeups, 3).padStart(8)} /s          (${figures.voluntary} voluntary, ${figures.involuntary} involuntary switches in ${figures.seconds.toFixed(1)} s)   goal ≤ 0.1 /s`);
      console.log(`    ${figures.processCount} processes, ${figures.threadCount} threads` +
        `${figures.started || figures.ended ? ` (${figures.started} started, ${figures.ended} ended meanwhile)` : ''}; load average at the end ${figures.load}`);
      const top = figures.threads.filter((t) => t.voluntary > 0 || t.ns > 1e6).slice(0, 8);
      if (top.length > 0) console.log('    threads that woke most:');
      for (const t of top) {
        console.log(`      ${`${t.process} / ${t.name} (${t.tid})`.padEnd(44)} ${fixed(t.voluntary / figures.seconds, 3).padStart(8)} wakeups/s` +
          `   ${fixed((t.ns / 1e9 / figures.seconds) * 100, 4).padStart(8)} % CPU`);
      }
    };
    const memoryRows = (label, m) => {
      console.log(`  ${label}`);
      for (const r of m.rows) console.log(`    ${r.name.padEnd(18)} PSS ${mib(r.pss)}   RSS ${mib(r.rss)}`);
      console.log(`    ${'all processes'.padEnd(18)} PSS ${mib(m.pss)}   RSS ${mib(m.rss)}`);
    };
    const latencyRow = (label, values, goal) => {
      const finite = values.filter(Number.isFinite);
      const ms = (v) => `${fixed(v, 0)} ms`.padStart(8);
      console.log(`  ${label.padEnd(46)}${ms(median(values))}${ms(Math.min(...finite))}${ms(Math.max(...finite))}  (n=${finite.length})${goal ? `  goal ${goal}` : ''}`);
    };

    console.log(`\nIdle, popup hidden (Vemra started as a user starts it, on the ${counts.entries}-entry history, its popup shown once)`);
    cpuRow('Vemra, a short text on the clipboard', vemra.text);
    cpuRow('Vemra, a 3840 × 2160 screenshot on the clipboard', vemra.screenshot);
    if (vemra.settled) cpuRow(`Vemra, the screenshot, from ${SETTLED_AFTER} s after the popup was hidden`, vemra.settled);
    if (copyq) {
      cpuRow('CopyQ, a short text on the clipboard', copyq.text);
      cpuRow(`CopyQ, a 3840 × 2160 screenshot on the clipboard${copyq.holdsImage ? '' : ' (CopyQ did not take it)'}`, copyq.screenshot);
    }

    console.log('\nMemory (PSS: shared pages divided among the processes that map them)');
    memoryRows(`Vemra after start-up, ${counts.entries} entries, popup not shown yet`, vemra.started);
    memoryRows(`Vemra after ${SHOWINGS} showings (Ctrl+Shift+V, Escape), ${vemra.counts.entries} entries`, vemra.shown);
    if (copyq) {
      memoryRows('CopyQ after start-up, empty history', copyq.started);
      memoryRows(`CopyQ after ${copyq.copied} copies of the same entries${copyq.missed ? ` (${copyq.missed} not taken)` : ''}`, copyq.afterCopies);
      memoryRows(`CopyQ after that and ${SHOWINGS} showings of its window`, copyq.shown);
      memoryRows(`CopyQ started again on its saved history (${copyq.kept} entries)`, copyq.restarted);
      const ratio = (a, b) => `${(a.pss / b.pss).toFixed(2)}×`;
      console.log(`  Vemra : CopyQ, PSS after ${SHOWINGS} showings with the history        ${ratio(vemra.shown, copyq.shown)}   goal ≤ 1.5×`);
      console.log(`  Vemra : CopyQ, PSS after start-up with the history            ${ratio(vemra.started, copyq.restarted)}   goal ≤ 1.5×`);
    } else {
      console.log('  CopyQ is not installed on this machine (command -v copyq): no comparison.');
    }

    console.log(`\n  ${''.padEnd(46)}${'median'.padStart(8)}${'min'.padStart(8)}${'max'.padStart(8)}`);
    console.log(`Capture of a 3840 × 2160 image (PNG of ${(statSync(await screenshotFile(700)).size / 1048576).toFixed(1)} MB), from the owner taking the clipboard`);
    latencyRow('entry in the store', captures.map((c) => c.entry));
    latencyRow('entry and its thumbnail in the store', captures.map((c) => c.thumbnail), '≤ 250 ms');
    console.log(`Start-up, from spawning the program (hotkey pressed every ${PRESS_EVERY_MS} ms)`);
    latencyRow('to the hotkey working: popup mapped', starts, '≤ 300 ms');
    console.log(`    (the popup maps within one press interval plus the program's answer to the press after the hotkey works)`);
    console.log(`\nLoad average: ${loadAtStart} at the start, ${load()} at the end, on ${cpus().length} cores.`);
  } finally {
    await stopAll();
  }
}
