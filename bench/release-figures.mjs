#!/usr/bin/env node
// Figures of releasing the popup's page (the setting release_page_after):
// what the program holds and does while the page is kept and once it has
// been released, and what a showing costs in each case.
//   - memory (PSS per process) after start-up and a few showings, with the
//     page kept, and after the release;
//   - CPU and wakeups of the whole process tree over the first and the
//     second minute after the release;
//   - how long after the popup was hidden the page's process ended, with
//     the setting at one minute;
//   - time from the hotkey press to the grid drawn with its cards: with the
//     page kept, and at the first showing after a release (the page is
//     loaded again).
// The history is the one of the other figure scripts: 200 entries, 20 of
// them 3840 × 2160 screenshots, 10 of them 1 MB texts.
//
//   node bench/release-figures.mjs       (after `make build`)
//
// Runs itself inside a private X desktop (scripts/with-desktop). VEMRA_BIN
// names the program (default build/src/app/vemra); RELEASE_FIGURES_STORE a
// file where the prepared store is kept and taken from by later runs (the
// other scripts' kept stores work too); RELEASE_FIGURES_SHOWINGS the
// number of showings of each kind (default 5).
//
// How the showing is timed: the program runs with its test door; after the
// hotkey press (xdotool), the page is asked every 10 ms whether it is
// visible, loaded and has cards, and once it has, the answer waits for
// the next frame to be drawn. The time is from just before xdotool starts
// to that answer, so it includes xdotool's own start (a few tens of ms,
// the same in both cases). Releases after the first are asked through the
// test door instead of waiting a minute each. Figures are printed, never
// judged.

import { existsSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { insidePrivateDesktop } from './private-desktop.mjs';
import { median } from './statistics.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

if (insidePrivateDesktop(import.meta.url, 'VEMRA_RELEASE_FIGURES_DESKTOP')) {
  await main();
}

async function main() {
  const helpers = await import('../tests/desktop/helpers.mjs');
  const road = await import('../tests/desktop/support/road.mjs');
  const { idle, memory, processTree } = await import('./process-tree.mjs');
  const { BIG_TEXTS, ENTRIES, SCREENSHOTS, historyTools } = await import('./figures-history.mjs');
  const { isViewable, makeDataDir, removeDir, run, startAndWaitForPopup, waitFor } = helpers;
  const { databasePath, stopAllClients } = road;

  const SHOWINGS = Number(process.env.RELEASE_FIGURES_SHOWINGS ?? 5);
  const IDLE_SECONDS = 60;
  const now = () => performance.timeOrigin + performance.now();
  const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
  const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;
  // PSS shares the pages of the libraries among the processes that map
  // them: once the page's process has ended, the other two carry its share,
  // so only the whole tree's sum compares.
  const webProcesses = (pid) => memory(pid).rows.filter((row) => row.name.startsWith('WebKitWebProces'));

  console.log(`Vemra release figures: ${ENTRIES} entries (${SCREENSHOTS} × 3840×2160 screenshots, ${BIG_TEXTS} × 1 MB texts)\n`);
  const work = await mkdtemp(path.join(tmpdir(), 'vemra-release-figures-'));
  const { makeTemplate } = historyTools({ helpers, road, scratch: work });
  const kept = process.env.RELEASE_FIGURES_STORE ? path.resolve(process.env.RELEASE_FIGURES_STORE) : null;
  const template = kept ?? path.join(work, 'template.db');
  let vemra = null;
  let dir = null;
  try {
    if (kept && existsSync(kept)) console.log(`  (the store kept in ${kept})`);
    else await makeTemplate(template);

    dir = await makeDataDir();
    await mkdir(path.dirname(databasePath(dir)), { recursive: true, mode: 0o700 });
    await copyFile(template, databasePath(dir));
    const set = await run('sqlite3', [databasePath(dir), "INSERT OR REPLACE INTO settings (key, value) VALUES ('release_page_after', '1')"]);
    if (set.code !== 0) throw new Error(`could not set release_page_after: ${set.stderr}`);
    let win;
    ({ vemra, win } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
    await sleep(3000);

    // One showing: from the hotkey to the grid with its cards drawn.
    const showOnce = async () => {
      const pressed = now();
      await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
      const shown = await waitFor(
        async () => {
          const drawn = await vemra
            .evaluate(`
              const ready = document.visibilityState === 'visible' && document.documentElement.dataset.ready === 'true' &&
                document.querySelectorAll('.card').length > 0;
              if (!ready) return false;
              await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
              return true;`)
            .catch(() => false);
          return drawn ? now() : null;
        },
        { timeout: 20000, interval: 10, what: 'the grid drawn' },
      );
      return shown - pressed;
    };
    const hide = async () => {
      await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
      await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    };
    const released = () => waitFor(() => webProcesses(vemra.pid).length === 0, { timeout: 120000, interval: 200, what: 'the page released' });

    const keptShowings = [];
    let hiddenAt = 0;
    for (let i = 0; i < SHOWINGS; i += 1) {
      keptShowings.push(await showOnce());
      await sleep(300);
      await hide();
      hiddenAt = now();
      await sleep(500);
    }
    await sleep(3000);
    const whileKept = memory(vemra.pid);
    console.log(`  … page kept, ${SHOWINGS} showings done (load ${load()})`);

    // The setting's own release, a minute after the last hiding.
    await released();
    const releasedAfter = (now() - hiddenAt) / 1000;
    await sleep(3000);
    const afterRelease = memory(vemra.pid);
    console.log(`  … released ${releasedAfter.toFixed(1)} s after hiding; idle for ${IDLE_SECONDS} s (load ${load()})`);
    const quiet = await idle(vemra.pid, IDLE_SECONDS);
    const quieter = await idle(vemra.pid, IDLE_SECONDS);

    const releasedShowings = [];
    for (let i = 0; i < SHOWINGS; i += 1) {
      releasedShowings.push(await showOnce());
      await sleep(300);
      await hide();
      await sleep(1000);
      await vemra.request({ releasePage: true });
      await released();
      await sleep(1000);
    }

    const perProcess = (m) => m.rows.map((row) => `${row.name} ${mib(row.pss)}`).join(', ');
    console.log('\nMemory (PSS of the whole tree)');
    console.log(`  page kept, after ${SHOWINGS} showings     ${mib(whileKept.pss).padStart(10)}   (${perProcess(whileKept)})`);
    console.log(`  page released                   ${mib(afterRelease.pss).padStart(10)}   (${perProcess(afterRelease)})`);
    console.log('\nIdle after the release (goal ≤ 0.1 wakeups/s, ≤ 0.02 % of a core)');
    for (const [label, figures] of [['first', quiet], ['second', quieter]]) {
      console.log(`  the ${label} ${IDLE_SECONDS} s: ${figures.wakeups.toFixed(3)} wakeups/s, ${figures.cpu.toFixed(4)} % of a core, ` +
        `${figures.processCount} processes (load ${figures.load})`);
      for (const thread of figures.threads.slice(0, 5)) {
        console.log(`    ${String(thread.process ?? '').padEnd(16)} ${String(thread.name).padEnd(16)} ${(thread.voluntary / IDLE_SECONDS).toFixed(3)}/s`);
      }
    }
    console.log(`\nReleased ${releasedAfter.toFixed(1)} s after the popup was hidden (setting: 1 minute)`);
    const range = (values) => `median ${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}, n=${values.length})`;
    console.log('\nHotkey → grid with its cards drawn (includes xdotool\'s start)');
    console.log(`  page kept                       ${range(keptShowings)}`);
    console.log(`  first showing after a release   ${range(releasedShowings)}`);
    console.log(`\n(process tree at the end: ${processTree(vemra.pid).length} processes)`);
  } finally {
    await vemra?.stop();
    await stopAllClients();
    if (dir) await removeDir(dir);
    await rm(work, { recursive: true, force: true });
  }
}
