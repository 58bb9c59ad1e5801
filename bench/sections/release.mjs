// Release: releasing the popup's page (the setting release_page_after, at
// one minute here): what the program holds and does while the page is kept
// and once it has been released, and what a showing costs in each case.
//   - memory (PSS per process) after start-up and a few showings, with the
//     page kept, and after the release;
//   - CPU and wakeups of the whole process tree over the first minute after
//     the release (and the second, with idle-long);
//   - how long after the popup was hidden the page's process ended;
//   - hotkey to the grid drawn with its cards: with the page kept, and at
//     the first showing after a release (the page is loaded again); the
//     page is asked until it is drawn (bench/showing.mjs), timed from
//     starting xdotool as before, so it includes xdotool's own start.
// Releases after the first are asked through the test door instead of
// waiting a minute each. FIGURES_RELEASE_SHOWINGS is the number of
// showings of each kind (default 5).

import { setTimeout as sleep } from 'node:timers/promises';
import { removeDir, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { stopAllClients } from '../../tests/desktop/support/road.mjs';
import { dataDirWith, setSettings } from '../history.mjs';
import { addIdle, mib, progress } from '../report.mjs';
import { idle, memory, processTree } from '../sampler.mjs';
import { hide, now, showDrawnByAsking, watchPointer, watchWindow } from '../showing.mjs';
import { maximum, median, minimum } from '../statistics.mjs';

export async function figures(context) {
  const { table, watched, forget, seconds } = context;
  const SHOWINGS = Number(process.env.FIGURES_RELEASE_SHOWINGS ?? 5);
  const long = context.sections.includes('idle-long');
  // PSS shares the pages of the libraries among the processes that map
  // them: once the page's process has ended, the other two carry its share,
  // so only the whole tree's sum compares.
  const webProcesses = (pid) => memory(pid).rows.filter((row) => row.name.startsWith('WebKitWebProces'));

  const template = await context.template();
  const dir = await dataDirWith(template);
  await setSettings(dir, { release_page_after: '1' });
  const pointer = watched(watchPointer());
  let vemra = null;
  try {
    let win;
    ({ vemra, win } = await startAndWaitForPopup(dir));
    watched(vemra);
    await vemra.waitForPage();
    const structure = watched(watchWindow(win));
    await sleep(3000);
    const released = () => waitFor(() => webProcesses(vemra.pid).length === 0, { timeout: 120000, interval: 200, what: 'the page released' });

    const keptShowings = [];
    let hiddenAt = 0;
    for (let i = 0; i < SHOWINGS; i += 1) {
      keptShowings.push(await showDrawnByAsking(vemra, pointer));
      await sleep(300);
      await hide(win, structure);
      hiddenAt = now();
      await sleep(500);
    }
    await sleep(3000);
    const whileKept = memory(vemra.pid);
    progress(`page kept, ${SHOWINGS} showings done; waiting for the release`);

    // The setting's own release, a minute after the last hiding.
    await released();
    const releasedAfter = (now() - hiddenAt) / 1000;
    await sleep(3000);
    const afterRelease = memory(vemra.pid);
    progress(`released ${releasedAfter.toFixed(1)} s after hiding; idle for ${seconds} s`);
    const quiet = await idle(vemra.pid, seconds);
    const quieter = long ? await idle(vemra.pid, seconds) : null;

    const releasedShowings = [];
    for (let i = 0; i < SHOWINGS; i += 1) {
      releasedShowings.push(await showDrawnByAsking(vemra, pointer));
      await sleep(300);
      await hide(win, structure);
      await sleep(1000);
      await vemra.request({ releasePage: true });
      await released();
      await sleep(1000);
    }

    const perProcess = (m) => m.rows.map((row) => `${row.name} ${mib(row.pss).trim()}`).join(', ');
    console.log('\nMemory (PSS of the whole tree)');
    console.log(`  page kept, after ${SHOWINGS} showings     ${mib(whileKept.pss).padStart(10)}   (${perProcess(whileKept)})`);
    console.log(`  page released                   ${mib(afterRelease.pss).padStart(10)}   (${perProcess(afterRelease)})`);
    console.log('\nIdle after the release (goal ≤ 0.1 wakeups/s, ≤ 0.02 % of a core)');
    for (const [label, figures] of [['first', quiet], ['second', quieter]]) {
      if (!figures) continue;
      console.log(`  the ${label} ${seconds} s: ${figures.wakeups.toFixed(3)} wakeups/s, ${figures.cpu.toFixed(4)} % of a core, ` +
        `${figures.processCount} processes (load ${figures.load})`);
      for (const thread of figures.threads.slice(0, 5)) {
        console.log(`    ${String(thread.process ?? '').padEnd(16)} ${String(thread.name).padEnd(16)} ${(thread.voluntary / seconds).toFixed(3)}/s`);
      }
    }
    console.log(`\nReleased ${releasedAfter.toFixed(1)} s after the popup was hidden (setting: 1 minute)`);
    const range = (values) => `median ${median(values).toFixed(0)} ms (${minimum(values).toFixed(0)}–${maximum(values).toFixed(0)}, n=${values.length})`;
    const fromStart = (runs) => runs.map((r) => r.fromStart);
    const fromPress = (runs) => runs.map((r) => r.fromPress);
    console.log('\nHotkey → grid with its cards drawn (from starting xdotool; from the press in brackets)');
    console.log(`  page kept                       ${range(fromStart(keptShowings))}   (${range(fromPress(keptShowings))})`);
    console.log(`  first showing after a release   ${range(fromStart(releasedShowings))}   (${range(fromPress(releasedShowings))})`);
    console.log(`\n(process tree at the end: ${processTree(vemra.pid).length} processes)`);

    table.add('release', 'PSS, page kept', whileKept.pss / 1024, 'MiB', null, 1);
    table.add('release', 'PSS, page released', afterRelease.pss / 1024, 'MiB', null, 1);
    addIdle(table, 'release', 'first minute after the release', quiet);
    if (quieter) addIdle(table, 'release', 'second minute after the release', quieter);
    table.add('release', 'hotkey → grid drawn, after a release (from xdotool)', median(fromStart(releasedShowings)), 'ms');
  } finally {
    if (vemra) {
      await vemra.stop();
      forget(vemra);
    }
    await stopAllClients();
    await removeDir(dir);
  }
}
