#!/usr/bin/env node
// Figures of the clipboard road of the desktop program, printed as text:
//   - CPU time of the whole program (the UI process and WebKit's processes:
//     utime + stime of the process tree from /proc) while it sits idle with
//     a short text, and with a 3840 × 2160 image, on the clipboard; as a
//     share of one core, median of several runs;
//   - time from a copy (xclip setting the clipboard) to the entry being
//     recorded (the page's "clipboard-changed", sent after the row is
//     written); median of many copies.
//
// Runs the built program inside a private X desktop:
//   scripts/with-desktop node bench/desktop-road-figures.mjs
// Environment:
//   VEMRA_BIN               the program (default build/src/app/vemra)
//   VEMRA_X11_TEST_CLIENT   the suite's X test client (default build/tests/platform/linux/x11_test_client)
//   ROAD_SECONDS            length of each idle measurement (default 60)
//   ROAD_RUNS               idle runs per case (default 3)
//   ROAD_COPIES             copies for the latency (default 20)
//   ROAD_CASES              idle cases, comma-separated from empty,text,image (default text,image)

import { readFileSync, readdirSync } from 'node:fs';
import { processTree } from './process-tree.mjs';
import { performance } from 'node:perf_hooks';
import { execFileSync } from 'node:child_process';
import {
  makeDataDir,
  removeDir,
  sleep,
  startAndWaitForPopup,
  startVemra,
  waitFor,
  windowsOfPid,
} from '../tests/desktop/helpers.mjs';
import {
  changes,
  clearClipboard,
  copyWithXclip,
  encodePng,
  listenForChanges,
  rowWithHash,
  sha256,
  startTestWindow,
  stopAllClients,
  storedRows,
  testPicture,
} from '../tests/desktop/support/road.mjs';

const SECONDS = Number(process.env.ROAD_SECONDS ?? 60);
const RUNS = Number(process.env.ROAD_RUNS ?? 3);
const COPIES = Number(process.env.ROAD_COPIES ?? 20);
const CASES = (process.env.ROAD_CASES ?? 'text,image').split(',').filter(Boolean);
const SETTLE_MS = 3000;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}


// utime + stime in clock ticks (whole process, ended threads included),
// and the run time of its live threads in nanoseconds (schedstat), which
// resolves far below one tick.
function cpuOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
    let nanoseconds = 0;
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        nanoseconds += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      } catch {}
    }
    return { pid, name, ticks, nanoseconds };
  } catch {
    return null;
  }
}

function snapshot(root) {
  return new Map(
    processTree(root)
      .map(cpuOf)
      .filter(Boolean)
      .map((entry) => [entry.pid, entry]),
  );
}

// Puts the content of a case on the clipboard (the owner stays until it is
// stopped) and returns the digest of what the program will store, or null.
async function putOnClipboard(kind) {
  if (kind === 'empty') return null;
  if (kind === 'text') {
    const text = `A short text on the clipboard ${Date.now()}`;
    copyWithXclip(text);
    return { where: `hash = '${sha256(text)}'` };
  }
  const [width, height] = [3840, 2160];
  copyWithXclip(encodePng(width, height, testPicture(width, height, { seed: 5 })), { target: 'image/png' });
  return { where: `content_type = 'image' AND content_text = '${width}x${height}'` };
}

// One idle measurement: the program starts with the content already on the
// clipboard, records it, settles, and is then left alone for SECONDS.
async function idleRun(kind) {
  await clearClipboard();
  const dir = await makeDataDir();
  const content = await putOnClipboard(kind);
  const vemra = startVemra(dir, { testMode: false });
  try {
    await waitFor(async () => (await windowsOfPid(vemra.pid)).length > 0, { timeout: 20000, what: 'the popup window' });
    if (content) {
      await waitFor(async () => (await storedRows(dir, content.where)).length > 0, {
        timeout: 30000,
        interval: 100,
        what: `the ${kind} in the store`,
      });
    }
    await sleep(SETTLE_MS);
    const before = snapshot(vemra.pid);
    const started = performance.now();
    await sleep(SECONDS * 1000);
    const after = snapshot(vemra.pid);
    const elapsed = (performance.now() - started) / 1000;
    if (vemra.exit) throw new Error(`vemra exited: ${vemra.stderr}`);
    const perProcess = [];
    for (const [pid, end] of after) {
      const start = before.get(pid) ?? { ticks: 0, nanoseconds: 0 };
      perProcess.push({
        name: end.name,
        seconds: (end.ticks - start.ticks) / CLOCK_TICKS,
        runSeconds: (end.nanoseconds - start.nanoseconds) / 1e9,
      });
    }
    const seconds = perProcess.reduce((sum, p) => sum + p.seconds, 0);
    const runSeconds = perProcess.reduce((sum, p) => sum + p.runSeconds, 0);
    return {
      percent: (100 * seconds) / elapsed,
      runPercent: (100 * runSeconds) / elapsed,
      perProcess: perProcess.map((p) => ({ ...p, percent: (100 * p.runSeconds) / elapsed })),
    };
  } finally {
    await vemra.stop();
    await stopAllClients();
    await removeDir(dir);
  }
}

// Copies COPIES distinct texts one after another while a test window is
// active. For each: the time from starting xclip, and from xclip announcing
// that it owns the clipboard, to the page's "clipboard-changed" (stamped by
// the page on arrival; the program writes the row before it sends the
// event). The page is asked only every 100 ms and the store only
// afterwards, so that the measuring does not compete for the CPU.
async function latency() {
  await clearClipboard();
  const dir = await makeDataDir();
  const { vemra } = await startAndWaitForPopup(dir);
  try {
    await vemra.waitForPage();
    await listenForChanges(vemra);
    await startTestWindow({ klass: 'Mousepad', instance: 'mousepad' });
    await sleep(SETTLE_MS);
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
    await stopAllClients();
    await removeDir(dir);
  }
}

function summary(values) {
  return `median ${format(median(values), 0)} ms, p90 ${format(percentile(values, 90), 0)} ms, min ${format(
    Math.min(...values),
    0,
  )} ms, max ${format(Math.max(...values), 0)} ms`;
}

function format(value, digits = 3) {
  return value.toFixed(digits);
}

async function main() {
  const commit = (() => {
    try {
      return execFileSync('git', ['log', '-1', '--format=%h %s'], { encoding: 'utf8' }).trim();
    } catch {
      return 'unknown';
    }
  })();
  console.log(`program: ${process.env.VEMRA_BIN ?? 'build/src/app/vemra'} (tree at ${commit})`);
  console.log(`CPU idle: ${SECONDS} s per run, ${RUNS} run(s) per case, median; clock tick ${1000 / CLOCK_TICKS} ms`);
  for (const kind of CASES) {
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await idleRun(kind));
    const percents = runs.map((r) => r.percent);
    const runPercents = runs.map((r) => r.runPercent);
    const middle = runs.find((r) => r.runPercent === median(runPercents)) ?? runs[0];
    console.log(
      `  ${kind.padEnd(5)} on the clipboard: ${format(median(percents))} % of a core (utime+stime; runs ${percents
        .map((p) => format(p))
        .join(', ')}); ${format(median(runPercents))} % by scheduler run time (runs ${runPercents
        .map((p) => format(p))
        .join(', ')})`,
    );
    for (const p of middle.perProcess.filter((q) => q.runSeconds > 0).sort((a, b) => b.runSeconds - a.runSeconds)) {
      console.log(`        ${p.name.padEnd(16)} ${format(p.percent)} %`);
    }
  }
  if (COPIES > 0) {
    const { fromStart, fromOwned } = await latency();
    console.log(`copy to record: ${COPIES} copies with xclip, a test window active; until "clipboard-changed" in the page`);
    console.log(`  from starting xclip:           ${summary(fromStart)}`);
    if (fromOwned.length > 0) console.log(`  from xclip owning the clipboard: ${summary(fromOwned)}`);
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
