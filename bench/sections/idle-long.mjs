// The long idle figures (about 20 minutes; not run by default):
//   - the program of the idle section once more, with the screenshot on
//     the clipboard, from 330 s after the popup was hidden
//     (FIGURES_SETTLED_AFTER), once WebKit's own after-work has ended (it
//     checks that the hidden page's process answers 20, 60, 140 and 300 s
//     after a hiding);
//   - each thread's wakeups at rest: an empty data directory, a short text
//     on the clipboard, after 150 s to settle (FIGURES_THREADS_SETTLE);
//   - fresh starts with the content already on the clipboard (a short
//     text, a 3840 × 2160 image) and an empty history, recorded, settled
//     for 3 s, then left alone: CPU by utime + stime and by scheduler run
//     time, median of 3 runs (FIGURES_FRESH_RUNS).
// With this section the release section also measures its second minute.

import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, startAndWaitForPopup, startVemra, waitFor, windowsOfPid } from '../../tests/desktop/support/desktop.mjs';
import {
  clearClipboard,
  copyWithXclip,
  encodePng,
  invoke,
  sha256,
  stopAllClients,
  storedRows,
  testPicture,
} from '../../tests/desktop/support/road.mjs';
import { addIdle, idleRows, progress } from '../report.mjs';
import { idle } from '../sampler.mjs';
import { fixed, median } from '../statistics.mjs';

const THREADS_SETTLE = Number(process.env.FIGURES_THREADS_SETTLE ?? 150);
const FRESH_RUNS = Number(process.env.FIGURES_FRESH_RUNS ?? 3);

async function threadsAtRest(context) {
  const dir = await makeDataDir();
  let vemra;
  try {
    ({ vemra } = await startAndWaitForPopup(dir));
    context.watched(vemra);
    await vemra.waitForPage();
    const marker = `idle threads ${Date.now()}`;
    copyWithXclip(marker);
    await waitFor(async () => (await invoke(vemra, 'get_clipboard_items', { limit: 1 })).value?.[0]?.contentText === marker, {
      timeout: 20000,
      what: 'the text in the store',
    });
    progress(`each thread at rest: ${THREADS_SETTLE} s to settle, then ${context.seconds} s`);
    await sleep(THREADS_SETTLE * 1000);
    return await idle(vemra.pid, context.seconds);
  } finally {
    await stopAllClients();
    if (vemra) {
      await vemra.stop();
      context.forget(vemra);
    }
    await removeDir(dir);
  }
}

// Puts the content of a case on the clipboard (the owner stays until it is
// stopped) and answers how to find what the program will store.
function putOnClipboard(kind) {
  if (kind === 'text') {
    const text = `A short text on the clipboard ${Date.now()}`;
    copyWithXclip(text);
    return `hash = '${sha256(text)}'`;
  }
  const [width, height] = [3840, 2160];
  copyWithXclip(encodePng(width, height, testPicture(width, height, { seed: 5 })), { target: 'image/png' });
  return `content_type = 'image' AND content_text = '${width}x${height}'`;
}

async function freshRun(context, kind) {
  await clearClipboard();
  const dir = await makeDataDir();
  const where = putOnClipboard(kind);
  const vemra = context.watched(startVemra(dir, { testMode: false }));
  try {
    await waitFor(async () => (await windowsOfPid(vemra.pid)).length > 0, { timeout: 20000, what: 'the popup window' });
    await waitFor(async () => (await storedRows(dir, where)).length > 0, { timeout: 30000, interval: 100, what: `the ${kind} in the store` });
    await sleep(3000);
    const figures = await idle(vemra.pid, context.seconds);
    if (vemra.exit) throw new Error(`vemra exited: ${vemra.stderr}`);
    return figures;
  } finally {
    await vemra.stop();
    context.forget(vemra);
    await stopAllClients();
    await removeDir(dir);
  }
}

export async function figures(context) {
  const { table, seconds } = context;
  const vemra = await context.userRun();
  if (vemra.settled) {
    idleRows(`Vemra, the screenshot, from ${vemra.settledAfter} s after the popup was hidden`, vemra.settled);
    addIdle(table, 'idle-long', `from ${vemra.settledAfter} s after hiding`, vemra.settled);
  }

  const rest = await threadsAtRest(context);
  console.log(`\nWakeups per second over ${seconds} s, after ${THREADS_SETTLE} s to settle, popup hidden, a short text on the clipboard, empty history`);
  for (const thread of rest.threads) {
    if (thread.voluntary > 0) console.log(`  ${thread.process.padEnd(16)} ${thread.name.padEnd(16)} ${(thread.voluntary / rest.seconds).toFixed(3)}`);
  }
  console.log(`  whole tree                        ${rest.wakeups.toFixed(3)}   goal ≤ 0.1   (${rest.cpu.toFixed(4)} % of a core; ${rest.started} threads started meanwhile)`);
  addIdle(table, 'idle-long', `at rest after ${THREADS_SETTLE} s, empty history`, rest);

  console.log(`\nFresh starts with the content on the clipboard, empty history: ${seconds} s per run, ${FRESH_RUNS} runs, median`);
  for (const kind of ['text', 'image']) {
    progress(`${FRESH_RUNS} fresh starts with the ${kind} on the clipboard`);
    const runs = [];
    for (let i = 0; i < FRESH_RUNS; i += 1) runs.push(await freshRun(context, kind));
    const ticks = runs.map((r) => r.cpuTicks);
    const ns = runs.map((r) => r.cpu);
    console.log(`  ${kind.padEnd(5)} on the clipboard: ${fixed(median(ticks), 3)} % of a core (utime+stime; runs ${ticks.map((p) => fixed(p, 3)).join(', ')}); ` +
      `${fixed(median(ns), 3)} % by scheduler run time (runs ${ns.map((p) => fixed(p, 3)).join(', ')})`);
    // The run of the median, by process (scheduler run time of its threads).
    const middle = runs.find((r) => r.cpu === median(ns)) ?? runs[0];
    const byProcess = new Map();
    for (const t of middle.threads) byProcess.set(t.process, (byProcess.get(t.process) ?? 0) + t.ns);
    for (const [name, total] of [...byProcess].filter(([, total]) => total > 0).sort((a, b) => b[1] - a[1])) {
      console.log(`        ${name.padEnd(16)} ${fixed((total / 1e9 / middle.seconds) * 100, 3)} %`);
    }
    table.add('idle-long', `fresh start, ${kind} on the clipboard: CPU`, median(ns), '% of a core', { most: 0.02 }, 4);
  }
}
