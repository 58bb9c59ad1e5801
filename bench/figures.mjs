#!/usr/bin/env node
// The desktop program's figures, printed as text, each beside its goal,
// and at the end one table: figure, measured, goal, met.
//
//   node bench/figures.mjs [--only=SECTION,...] [--long]     (after `make build`)
//   make bench [ONLY=SECTION,...]                            (the C++ benchmarks first)
//
// Sections (all but idle-long by default, in this order):
//   idle       CPU and wakeups of all the program's processes, idle with the
//              popup hidden, a short text and a 3840 × 2160 screenshot on
//              the clipboard (bench/sections/idle.mjs)
//   memory     PSS and RSS after start-up and after 20 showings; WebKit's
//              own settings against the program's (bench/sections/memory.mjs)
//   showing    hotkey to the popup mapped and its grid painted, first and
//              later showings; start-up to the hotkey working; copies shown
//              while the popup is open; the list command's round trip
//              (bench/sections/showing.mjs)
//   search     key press to results painted over 2,000 entries
//              (bench/sections/search.mjs)
//   release    releasing the hidden popup's page: memory, idle, showing
//              (bench/sections/release.mjs)
//   capture    another program taking the clipboard to the entry (and its
//              thumbnail) in the store (bench/sections/capture.mjs)
//   memory-big-image  the UI process's PSS before a 100 MB image, with it
//              stored, and in the seconds after a text replaced it
//              (bench/sections/memory-big-image.mjs)
//   memory-copies  the hidden page's PSS after 200 copies and every 1,000
//              more, up to FIGURES_COPIES (bench/sections/memory-copies.mjs)
//   toggle     `vemra toggle` as a desktop's shortcut runs it: to the
//              command done, the popup mapped and the grid painted; what
//              the command loads (bench/sections/toggle.mjs)
//   first-key  the first key of a showing after the popup was hidden at
//              once: keys lost, numbers shown with no key held, of 100
//              showings (bench/sections/first-key.mjs)
//   wayland    Wayland beside X11: copy → recorded by the core's watcher
//              alone over each clipboard (wl-copy, xclip), beside a
//              `wl-paste --watch` recorder started per copy; the watcher's
//              thread at rest; the program's PSS and `vemra toggle` to the
//              grid painted on each backend (bench/sections/wayland.mjs,
//              the Wayland half under a private headless sway,
//              scripts/with-wayland)
//   idle-long  the long idle figures (--long adds it): from 330 s after
//              the popup was hidden, once WebKit's checks of the hidden
//              page have ended; each thread at rest after 150 s; fresh
//              starts with content on the clipboard, median of 3 runs;
//              the second minute after a release (about 20 minutes)
// BENCH_ONLY in the environment stands for --only.
//
// The history of most sections: 200 entries, of which 20 are 3840 × 2160
// screenshots captured by the program and 10 are 1 MB texts
// (bench/history.mjs). When CopyQ is installed, its idle and memory
// figures with the same 200 copies are taken for comparison
// (bench/copyq-peer.mjs); otherwise that comparison is left out.
//
// Runs itself inside a private X desktop (scripts/with-desktop), so that
// its key presses never reach the user's own. The programs (VEMRA_BIN,
// default build/src/app/vemra, the store creator built beside it and the
// X test client) are copied at the start, so that a rebuild during the run
// does not matter. Environment:
//   FIGURES_IDLE_SECONDS   length of each idle measurement (default 60)
//   FIGURES_SETTLED_AFTER  idle-long: seconds after the hiding (default 330)
//   FIGURES_STARTS         showing: start-ups for the first showing (default 10)
//   FIGURES_COPIES         memory-copies: the copies made (default 6000)
//   FIGURES_WAYLAND_IDLE   wayland: seconds of the watcher at rest (default 10)
//   FIGURES_STORE          a file where the prepared history is kept and
//                          taken from by later runs
// Figures are printed, never judged as limits: the machine may be busy with
// other work, so the load average is printed with them.

import { chmod, copyFile, mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { insidePrivateDesktop, usePrograms } from '../tests/desktop/support/desktop.mjs';
import { Table, load } from './report.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

const SECTIONS = ['idle', 'memory', 'showing', 'search', 'release', 'capture', 'memory-big-image', 'memory-copies', 'toggle', 'first-key', 'wayland', 'idle-long'];
const DEFAULT_SECTIONS = SECTIONS.filter((s) => s !== 'idle-long');

function chosenSections(argv) {
  const only = argv.find((a) => a.startsWith('--only='))?.slice('--only='.length) ?? process.env.BENCH_ONLY ?? '';
  const unknown = argv.filter((a) => !a.startsWith('--only=') && a !== '--long');
  if (unknown.length > 0) throw new Error(`unknown argument ${unknown[0]} (--only=SECTION,... and --long are known)`);
  const chosen = only.split(',').map((s) => s.trim()).filter(Boolean);
  for (const s of chosen) if (!SECTIONS.includes(s)) throw new Error(`no section "${s}" (sections: ${SECTIONS.join(', ')})`);
  const set = new Set(chosen.length > 0 ? chosen : DEFAULT_SECTIONS);
  if (argv.includes('--long')) set.add('idle-long');
  return SECTIONS.filter((s) => set.has(s));
}

let sections;
try {
  sections = chosenSections(process.argv.slice(2));
} catch (error) {
  console.error(`figures: ${error.message}`);
  process.exit(2);
}

// Inside a private desktop of its own, always.
if (insidePrivateDesktop(import.meta.url, 'VEMRA_FIGURES_DESKTOP')) {
  const work = await mkdtemp(path.join(tmpdir(), 'vemra-figures-'));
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
    ['bin', bin],
    ['createStore', path.resolve(process.env.VEMRA_CREATE_STORE ?? path.resolve(path.dirname(bin), '../../tests/core/db/db_create_store'))],
    ['x11TestClient', path.resolve(process.env.VEMRA_X11_TEST_CLIENT ?? 'build/tests/platform/linux/x11_test_client')],
    // The program that the command becomes without a subcommand, where it
    // is a separate executable (built beside the command).
    ['program', path.resolve(path.dirname(bin), 'desktop/vemra'), 'desktop/vemra'],
    // The watcher alone over a backend's clipboard (bench/copy_recorder.cpp).
    ['copyRecorder', path.resolve(process.env.VEMRA_COPY_RECORDER ?? path.resolve(path.dirname(bin), '../../bench/copy_recorder'))],
  ];
  const optional = new Set(['program', 'copyRecorder']);
  await mkdir(path.join(work, 'bin', 'desktop'), { recursive: true });
  const copies = {};
  for (const [name, file, place] of wanted) {
    if (optional.has(name) && !(await stat(file).catch(() => null))) continue;
    const copy = path.join(work, 'bin', place ?? path.basename(file));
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
    copies[name] = copy;
  }
  usePrograms(copies);
  if (copies.copyRecorder) process.env.VEMRA_COPY_RECORDER = copies.copyRecorder;
  else delete process.env.VEMRA_COPY_RECORDER;
}

async function main(work) {
  const { makeContext } = await import('./context.mjs');
  const table = new Table();
  const context = makeContext({ work, sections, table });
  const loadAtStart = load();
  console.log(`Vemra figures: ${sections.join(', ')}`);
  console.log(`Load average at the start: ${loadAtStart} on ${cpus().length} cores`);
  const failed = [];
  try {
    for (const section of sections) {
      console.log(`\n=== ${section}`);
      const started = Date.now();
      try {
        const { figures } = await import(`./sections/${section}.mjs`);
        await figures(context);
      } catch (error) {
        failed.push(section);
        console.log(`  the ${section} section failed: ${error.stack ?? error}`);
      } finally {
        await context.stopAll();
      }
      console.log(`  (${section}: ${((Date.now() - started) / 1000).toFixed(0)} s)`);
    }
  } finally {
    await context.stopAll();
  }
  console.log(`\nFigures (load average ${loadAtStart} at the start, ${load()} at the end, on ${cpus().length} cores)`);
  table.print();
  if (failed.length > 0) {
    console.log(`\nSections that failed: ${failed.join(', ')}`);
    process.exitCode = 1;
  }
}
