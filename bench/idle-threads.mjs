// Which threads of Vemra wake while it sits idle, and how often.
//
//   scripts/with-desktop node bench/idle-threads.mjs
//
// Starts the program (VEMRA_BIN, default build/src/app/vemra) with an empty
// data directory under the desktop of scripts/with-desktop, puts a short
// text on the clipboard, lets start-up's after-work settle
// (IDLE_THREADS_SETTLE_SECONDS, default 150: WebKit checks that its hidden
// web process still answers at growing intervals after it loaded, a few
// times a minute at first), then counts every thread's voluntary context
// switches (/proc/PID/task/TID/status, read every second, so that a thread
// living only a few seconds counts too) over IDLE_THREADS_SECONDS (default
// 60) with the popup hidden. Prints the threads that woke, per second, and
// the total for the whole process tree.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

process.chdir(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..'));
const { makeDataDir, removeDir, startAndWaitForPopup, waitFor } = await import('../tests/desktop/helpers.mjs');
const { copyWithXclip, invoke, stopAllClients } = await import('../tests/desktop/support/road.mjs');
const { idle } = await import('./process-tree.mjs');

const SETTLE = Number(process.env.IDLE_THREADS_SETTLE_SECONDS ?? 150);
const SECONDS = Number(process.env.IDLE_THREADS_SECONDS ?? 60);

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
  const quiet = await idle(vemra.pid, SECONDS);
  console.log(`Wakeups per second over ${SECONDS} s, after ${SETTLE} s to settle, popup hidden, a short text on the clipboard`);
  for (const thread of quiet.threads) {
    if (thread.voluntary > 0) console.log(`  ${thread.process.padEnd(16)} ${thread.name.padEnd(16)} ${(thread.voluntary / SECONDS).toFixed(3)}`);
  }
  console.log(`  whole tree                        ${quiet.wakeups.toFixed(3)}   goal ≤ 0.1   (${quiet.cpu.toFixed(4)} % of a core; ${quiet.started} threads started meanwhile)`);
} finally {
  await stopAllClients();
  await vemra?.stop();
  await removeDir(dir);
}
