// Which threads of Vemra wake while it sits idle, and how often.
//
//   scripts/with-desktop node bench/idle-threads.mjs
//
// Starts the program (VEMRA_BIN, default build/src/app/vemra) with an empty
// data directory under the desktop of scripts/with-desktop, puts a short
// text on the clipboard, lets start-up's after-work settle
// (IDLE_THREADS_SETTLE_SECONDS, default 150: WebKit checks that its hidden
// web process still answers at growing intervals after it loaded, a few
// times a minute at first), then counts every thread's
// context switches (voluntary and not, from /proc/PID/task/TID/status) over
// IDLE_THREADS_SECONDS (default 60) with the popup hidden. Prints the
// threads that woke, per second, and the total for the whole process tree.

import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

process.chdir(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..'));
const { childProcesses, makeDataDir, removeDir, startAndWaitForPopup, waitFor } = await import('../tests/desktop/helpers.mjs');
const { copyWithXclip, invoke, stopAllClients } = await import('../tests/desktop/support/road.mjs');

const SETTLE = Number(process.env.IDLE_THREADS_SETTLE_SECONDS ?? 150);
const SECONDS = Number(process.env.IDLE_THREADS_SECONDS ?? 60);

async function threadsOf(pid) {
  const counts = new Map();
  for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const comm = (await readFile(`/proc/${pid}/task/${tid}/comm`, 'utf8').catch(() => '?')).trim();
    const status = await readFile(`/proc/${pid}/task/${tid}/status`, 'utf8').catch(() => '');
    const field = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
    counts.set(`${pid}/${tid}`, { comm, switches: field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches') });
  }
  return counts;
}

async function treeThreads(pid) {
  const all = await threadsOf(pid);
  for (const child of await childProcesses(pid)) {
    for (const [key, value] of await threadsOf(child.pid)) all.set(key, { ...value, process: child.name });
  }
  return all;
}

const dir = await makeDataDir();
let vemra;
try {
  ({ vemra } = await startAndWaitForPopup(dir));
  await vemra.waitForPage();
  const marker = `idle threads ${Date.now()}`;
  copyWithXclip(marker);
  await waitFor(async () => (await invoke(vemra, 'get_clipboard_items', { limit: 1 })).value?.[0]?.contentText === marker, {
    timeout: 20000,
    what: 'the text in the store',
  });
  await sleep(SETTLE * 1000);
  const before = await treeThreads(vemra.pid);
  await sleep(SECONDS * 1000);
  const after = await treeThreads(vemra.pid);
  let total = 0;
  console.log(`Wakeups per second over ${SECONDS} s, after ${SETTLE} s to settle, popup hidden, a short text on the clipboard`);
  for (const [key, now] of after) {
    const woke = now.switches - (before.get(key)?.switches ?? 0);
    total += woke;
    if (woke > 0) console.log(`  ${(now.process ?? 'vemra').padEnd(16)} ${now.comm.padEnd(16)} ${(woke / SECONDS).toFixed(3)}`);
  }
  const ended = [...before.keys()].filter((key) => !after.has(key)).length;
  console.log(`  whole tree                        ${(total / SECONDS).toFixed(3)}   goal ≤ 0.1${ended ? ` (${ended} threads ended meanwhile, not counted)` : ''}`);
} finally {
  await stopAllClients();
  await vemra?.stop();
  await removeDir(dir);
}
