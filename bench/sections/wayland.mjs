// Wayland beside X11: copy → recorded and the watcher at rest, for the
// core's watcher alone over each backend's clipboard with a real store
// (copy_recorder, built in bench/), and for a pipe-based recorder:
//   - X11 (this private X desktop): xclip copying short texts and
//     3840 × 2160 screenshots (image/png), the watcher over the X clipboard;
//   - Wayland (a private headless sway started for it by
//     scripts/with-wayland, no X server; bench/wayland-inside.mjs): wl-copy
//     copying the same, the watcher over data-control, and `wl-paste --watch`
//     starting a shell and tee per copy (how pipe-based recorders work);
//   - at rest: the watcher thread's context switches and the recorder's
//     CPU and wakeups, the last copy still on the clipboard;
//   - the real program on each backend, on 200 plain texts: PSS after
//     start-up and after its showings, `vemra toggle` to the grid painted,
//     a copy to the page's "clipboard-changed" (bench/program-figures.mjs).
// Copy → recorded is from starting the copying program to the recorder's
// line for the copy (the watcher's stamped when the entry is stored).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { statSync } from 'node:fs';
import { chmod, copyFile, mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CREATE_STORE_BIN, VEMRA_BIN, isViewable, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { copyLatencies, fileLatencies, recorderIdle, recorderLine, recorderStamp, startCopier, startLines } from '../copy-latency.mjs';
import { PLAIN_ENTRIES, PROGRAM_COPIES, TOGGLES, programFigures } from '../program-figures.mjs';
import { latencyHeader, latencyRow, memoryRows, progress } from '../report.mjs';
import { fixed, median } from '../statistics.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const COPIES = 20;
const IDLE_SECONDS = Number(process.env.FIGURES_WAYLAND_IDLE ?? 10);
const GOAL_MS = 50;
const SCREENSHOTS = 5;

async function x11WatcherAlone(recorderBin, work, pngs) {
  const dir = path.join(work, 'x11-store');
  await mkdir(dir, { recursive: true });
  const xclip = (text) => startCopier('xclip', ['-selection', 'clipboard', '-quiet'], text);
  const recorder = startLines(recorderBin, ['x11', dir], { what: 'copy_recorder x11' });
  let last = null;
  try {
    const first = xclip(`before the copies ${Date.now()}`);
    await recorder.line(recorderLine, { timeout: 30000 });
    progress(`${COPIES} copies with xclip, the core's watcher alone over X11`);
    const copied = await copyLatencies({
      copies: COPIES,
      label: 'x11 watcher probe',
      copy: xclip,
      recorder,
      matches: recorderLine,
      stamp: recorderStamp,
    });
    await first.stop();
    last = copied.last;
    progress(`${pngs.length} screenshots copied with xclip -t image/png`);
    const images = await fileLatencies({
      files: pngs,
      copy: (bytes) => startCopier('xclip', ['-selection', 'clipboard', '-quiet', '-t', 'image/png'], bytes),
      recorder,
      matches: recorderLine,
      stamp: recorderStamp,
    });
    // A text on the clipboard again for the idle figure.
    const mark = recorder.lines.length;
    await last.stop();
    last = xclip(`after the screenshots ${Date.now()}`);
    await recorder.line(recorderLine, { from: mark });
    progress(`the X11 watcher idle for ${IDLE_SECONDS} s`);
    return { times: copied.times, images, idle: await recorderIdle(recorder.pid, IDLE_SECONDS) };
  } finally {
    await last?.stop();
    await recorder.stop();
  }
}

function x11Program() {
  progress(`the program on X11, ${PLAIN_ENTRIES} plain texts`);
  return programFigures({
    start: async (dir) => {
      const { vemra, win } = await startAndWaitForPopup(dir);
      await vemra.waitForPage();
      vemra.popup = win;
      return vemra;
    },
    hidden: (vemra) => waitFor(async () => !(await isViewable(vemra.popup)), { what: 'the popup to hide' }),
    copy: (text) => startCopier('xclip', ['-selection', 'clipboard', '-quiet'], text),
  });
}

// bench/wayland-inside.mjs under scripts/with-wayland. Run as root, that
// runs as an unprivileged user: the programs are copied to a folder it can
// read, and the stores go to one it can write.
async function waylandHalf(recorderBin, pngs) {
  const shared = await mkdtemp(path.join(tmpdir(), 'vemra-figures-wayland-'));
  try {
    await chmod(shared, 0o755);
    const place = async (from, to) => {
      await mkdir(path.dirname(to), { recursive: true, mode: 0o755 });
      await copyFile(from, to);
      await chmod(to, 0o755);
    };
    const bin = path.join(shared, 'copy_recorder');
    await place(recorderBin, bin);
    const program = path.join(shared, 'bin', 'vemra');
    await place(VEMRA_BIN, program);
    const desktop = path.join(path.dirname(VEMRA_BIN), 'desktop', 'vemra');
    if (await stat(desktop).catch(() => null)) await place(desktop, path.join(shared, 'bin', 'desktop', 'vemra'));
    const createStore = path.join(shared, 'bin', 'db_create_store');
    await place(CREATE_STORE_BIN, createStore);
    const shots = [];
    for (const [i, png] of pngs.entries()) {
      shots.push(path.join(shared, 'shots', `shot-${i}.png`));
      await place(png, shots.at(-1));
    }
    const work = path.join(shared, 'work');
    const child = spawn(path.join(ROOT, 'scripts/with-wayland'), [process.execPath, path.join(ROOT, 'bench/wayland-inside.mjs'), bin, work, String(COPIES), ...shots], {
      env: {
        ...process.env,
        WITH_WAYLAND_SHARED: work,
        FIGURES_WAYLAND_IDLE: String(IDLE_SECONDS),
        VEMRA_BIN: program,
        VEMRA_CREATE_STORE: createStore,
      },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let stdout = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    const [code] = await once(child, 'exit');
    const line = stdout.split('\n').find((l) => l.startsWith('figures '));
    if (!line) throw new Error(`the Wayland figures ended with ${code} and gave none: ${stdout}`);
    return JSON.parse(line.slice('figures '.length));
  } finally {
    await rm(shared, { recursive: true, force: true });
  }
}

const failedOr = (part, use) => (part?.error ? console.log(`  failed: ${part.error}`) : use(part));

function idleLine(label, idle) {
  console.log(`  ${label.padEnd(50)} watcher thread ${String(idle.watcherSwitches).padStart(3)} switches in ${idle.seconds.toFixed(1)} s (goal 0); ` +
    `the recorder ${fixed(idle.wakeups, 3)} wakeups/s, ${fixed(idle.cpu, 4)} % CPU`);
}

export async function figures(context) {
  const { table, work } = context;
  const recorderBin = process.env.VEMRA_COPY_RECORDER;
  if (!recorderBin || !(await stat(recorderBin).catch(() => null))) {
    console.log('  copy_recorder is not built (a Linux build with the benchmarks): no figures.');
    return;
  }
  progress(`${SCREENSHOTS} screenshots of 3840 × 2160 to copy`);
  const pngs = [];
  for (let i = 0; i < SCREENSHOTS; i += 1) pngs.push(await context.screenshotFile(720 + i));
  const x11 = await x11WatcherAlone(recorderBin, work, pngs).catch((error) => ({ error: String(error.stack ?? error) }));
  const x11Run = await x11Program().catch((error) => ({ error: String(error.stack ?? error) }));
  progress('the Wayland figures under a private headless sway');
  const wayland = await waylandHalf(recorderBin, pngs).catch((error) => ({
    watcher: { error: String(error) },
    pipe: { error: String(error) },
    program: { error: String(error) },
  }));

  console.log(`\nCopy → recorded, short texts (${COPIES} to the watcher alone, ${PROGRAM_COPIES} to the program), from starting the copying program`);
  latencyHeader(56);
  failedOr(x11, (f) => latencyRow("X11: xclip → the core's watcher stored it", f.times, `≤ ${GOAL_MS} ms`, 56));
  failedOr(wayland.watcher, (f) => latencyRow("Wayland: wl-copy → the core's watcher stored it", f.times, `≤ ${GOAL_MS} ms`, 56));
  failedOr(wayland.pipe, (f) => latencyRow('Wayland: wl-copy → wl-paste --watch sh+tee appended it', f.times, '', 56));
  failedOr(x11Run, (f) => latencyRow('X11: xclip → the program\'s page heard of it', f.copied, '', 56));
  failedOr(wayland.program, (f) => latencyRow('Wayland: wl-copy → the program\'s page heard of it', f.copied, '', 56));
  console.log(`\nCopy → recorded, ${SCREENSHOTS} screenshots of 3840 × 2160 as image/png (${(statSync(pngs[0]).size / 1048576).toFixed(1)} MB), entry and thumbnail stored`);
  latencyHeader(56);
  failedOr(x11, (f) => latencyRow('X11: xclip -t image/png → stored', f.images, '≤ 250 ms', 56));
  failedOr(wayland.watcher, (f) => latencyRow('Wayland: wl-copy --type image/png → stored', f.images, '≤ 250 ms', 56));
  console.log('\nThe watcher at rest, the last copy still on the clipboard');
  failedOr(x11, (f) => idleLine('X11', f.idle));
  failedOr(wayland.watcher, (f) => idleLine('Wayland', f.idle));

  console.log(`\nThe program, ${PLAIN_ENTRIES} plain texts (PSS: shared pages divided among the processes that map them,` +
    ' so it also moves with what else runs WebKit on the machine; RSS does not)');
  for (const [name, run] of [['X11', x11Run], ['Wayland', wayland.program]]) {
    failedOr(run, (f) => {
      memoryRows(`${name}, after start-up (popup hidden)`, f.started);
      memoryRows(`${name}, after ${TOGGLES} showings by vemra toggle`, f.shown);
    });
  }
  console.log(`\n\`vemra toggle\`, from spawning the command, ${TOGGLES} showings and hidings`);
  latencyHeader(56);
  for (const [name, run] of [['X11', x11Run], ['Wayland', wayland.program]]) {
    failedOr(run, (f) => {
      latencyRow(`${name}: vemra toggle → command done`, f.done, '≤ 30 ms', 56);
      if (f.visible) latencyRow(`${name}: vemra toggle → page told it is visible`, f.visible, '', 56);
      latencyRow(`${name}: vemra toggle → grid painted`, f.painted, '< 50 ms', 56);
    });
  }

  const MiB = (m) => (m ? m.pss / 1024 : NaN);
  table.add('wayland', 'X11: xclip → recorded (watcher alone)', median(x11.times ?? []), 'ms', { most: GOAL_MS });
  table.add('wayland', 'Wayland: wl-copy → recorded (watcher alone)', median(wayland.watcher?.times ?? []), 'ms', { most: GOAL_MS });
  table.add('wayland', 'X11: screenshot → recorded (watcher alone)', median(x11.images ?? []), 'ms', { most: 250 });
  table.add('wayland', 'Wayland: screenshot → recorded (watcher alone)', median(wayland.watcher?.images ?? []), 'ms', { most: 250 });
  table.add('wayland', 'X11: xclip → the program\'s page heard of it', median(x11Run.copied ?? []), 'ms', { most: GOAL_MS });
  table.add('wayland', 'Wayland: wl-copy → the program\'s page heard of it', median(wayland.program?.copied ?? []), 'ms', { most: GOAL_MS });
  table.add('wayland', 'Wayland: wl-copy → wl-paste --watch recorder', median(wayland.pipe?.times ?? []), 'ms');
  table.add('wayland', 'X11: watcher switches at rest', x11.idle?.watcherSwitches ?? NaN, `in ${IDLE_SECONDS} s`, { most: 0 }, 0);
  table.add('wayland', 'Wayland: watcher switches at rest', wayland.watcher?.idle?.watcherSwitches ?? NaN, `in ${IDLE_SECONDS} s`, { most: 0 }, 0);
  table.add('wayland', 'Wayland: recorder CPU at rest', wayland.watcher?.idle?.cpu ?? NaN, '% of a core', { most: 0.02 }, 4);
  table.add('wayland', `X11: program PSS after ${TOGGLES} showings`, MiB(x11Run.shown), 'MiB', null, 1);
  table.add('wayland', `Wayland: program PSS after ${TOGGLES} showings`, MiB(wayland.program?.shown), 'MiB', null, 1);
  table.add('wayland', 'X11: vemra toggle → grid painted', median(x11Run.painted ?? []), 'ms', { below: 50 });
  table.add('wayland', 'Wayland: vemra toggle → grid painted', median(wayland.program?.painted ?? []), 'ms', { below: 50 });
}
