// The Wayland half of the wayland figure section (bench/sections/wayland.mjs),
// run inside a private headless sway (scripts/with-wayland), where no X
// server runs:
//   - copy → recorded by the core's watcher alone over the Wayland
//     clipboard, with a real store (copy_recorder wayland), wl-copy copying
//     short texts, then the screenshots given (entry and thumbnail stored);
//   - the same for a pipe-based recorder: `wl-paste --watch` starting a
//     shell and tee per copy, appending it to a file;
//   - the watcher's idle: its thread's context switches and the recorder's
//     CPU and wakeups over FIGURES_WAYLAND_IDLE seconds, the last copy
//     still on the clipboard;
//   - the real program on its Wayland backend (VEMRA_BIN): PSS, and
//     `vemra toggle` to the grid painted (bench/program-figures.mjs).
// Progress goes to stderr; the figures, as one JSON line after "figures "
// on stdout.
//
//   node bench/wayland-inside.mjs RECORDER WORK_DIR COPIES [PNG...]
// (the PNGs: screenshots copied as images, one after another)

import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { startVemraOnWayland, waitHidden } from '../tests/desktop-wayland/support/wayland.mjs';
import { copyLatencies, fileLatencies, recorderIdle, recorderLine, recorderStamp, startCopier, startLines } from './copy-latency.mjs';
import { programFigures } from './program-figures.mjs';

const [recorderBin, work, copiesArg, ...pngs] = process.argv.slice(2);
const COPIES = Number(copiesArg ?? 20);
const IDLE_SECONDS = Number(process.env.FIGURES_WAYLAND_IDLE ?? 10);
const note = (text) => process.stderr.write(`  … ${text}\n`);
// The text as an argument: from its standard input, wl-copy would first
// start a program to guess the type (about 20 ms here).
const wlCopy = (text) => startCopier('wl-copy', ['--foreground', '--', text]);

async function watcherAlone() {
  const dir = path.join(work, 'wayland-store');
  await mkdir(dir, { recursive: true });
  const recorder = startLines(recorderBin, ['wayland', dir], { what: 'copy_recorder wayland' });
  let last = null;
  try {
    // The first copy recorded: the watcher is watching.
    const first = wlCopy(`before the copies ${Date.now()}`);
    await recorder.line(recorderLine, { timeout: 30000 });
    note(`${COPIES} copies with wl-copy, the core's watcher alone`);
    const copied = await copyLatencies({
      copies: COPIES,
      label: 'wayland watcher probe',
      copy: wlCopy,
      recorder,
      matches: recorderLine,
      stamp: recorderStamp,
    });
    await first.stop();
    last = copied.last;
    note(`${pngs.length} screenshots copied with wl-copy --type image/png`);
    const images = await fileLatencies({
      files: pngs,
      copy: (bytes) => startCopier('wl-copy', ['--foreground', '--type', 'image/png'], bytes),
      recorder,
      matches: recorderLine,
      stamp: recorderStamp,
    });
    // A text on the clipboard again for the idle figure.
    const mark = recorder.lines.length;
    await last.stop();
    last = wlCopy(`after the screenshots ${Date.now()}`);
    await recorder.line(recorderLine, { from: mark });
    note(`the watcher idle for ${IDLE_SECONDS} s, the last copy still on the clipboard`);
    const idle = await recorderIdle(recorder.pid, IDLE_SECONDS);
    return { times: copied.times, images, idle };
  } finally {
    await last?.stop();
    await recorder.stop();
  }
}

async function pipeRecorder() {
  const file = path.join(work, 'wl-paste-history.txt');
  const watch = startLines('wl-paste', ['--watch', 'sh', '-c', 'tee -a "$0"; echo', file], { what: 'wl-paste --watch' });
  let last = null;
  try {
    const marker = `before the pipe copies ${Date.now()}`;
    const first = wlCopy(marker);
    await watch.line((l) => l === marker, { timeout: 30000 });
    note(`${COPIES} copies with wl-copy, wl-paste --watch starting a recorder per copy`);
    const copied = await copyLatencies({
      copies: COPIES,
      label: 'wl-paste watch probe',
      copy: wlCopy,
      recorder: watch,
      matches: (l, text) => l === text,
    });
    await first.stop();
    last = copied.last;
    return { times: copied.times };
  } finally {
    await last?.stop();
    await watch.stop();
  }
}

function program() {
  note('the program on its Wayland backend, 200 plain texts');
  return programFigures({ start: (dir) => startVemraOnWayland(dir), hidden: (vemra) => waitHidden(vemra), copy: wlCopy, note });
}

const figures = {};
let failed = false;
for (const [name, measure] of [['watcher', watcherAlone], ['pipe', pipeRecorder], ['program', program]]) {
  try {
    figures[name] = await measure();
  } catch (error) {
    failed = true;
    figures[name] = { error: String(error.stack ?? error) };
  }
}
process.stdout.write(`figures ${JSON.stringify(figures)}\n`);
process.exitCode = failed ? 1 : 0;
