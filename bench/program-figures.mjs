// The real program's figures that the wayland section takes on both
// backends the same way: on a history of 200 plain texts, the PSS and RSS
// of all its processes after start-up and after its showings, and
// `vemra toggle` (as a desktop's own shortcut runs it) to the command done,
// to the page told it is visible (its "visibilitychange") and to the grid
// painted (the page's probe, bench/showing.mjs: the frame after the page
// became visible), alternately showing and hiding.
// Then copies of short texts by another program, from starting it to the
// page's "clipboard-changed" (stamped by the page on arrival; the program
// writes the row before it sends the event).
// `start(dir)` starts the program and answers it with its page loaded;
// `hidden(vemra)` waits until its popup is hidden; `copy(text)` starts a
// copying program (a copier of bench/copy-latency.mjs).

import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, VEMRA_BIN, waitFor } from '../tests/desktop/support/desktop.mjs';
import { changes, listenForChanges } from '../tests/desktop/support/road.mjs';
import { fillPlainHistory } from './history.mjs';
import { memory } from './sampler.mjs';
import { installProbe, now } from './showing.mjs';

export const PLAIN_ENTRIES = 200;
export const TOGGLES = 10;
export const PROGRAM_COPIES = 10;

function timedToggle(dir) {
  return new Promise((resolve, reject) => {
    const started = now();
    const child = spawn(VEMRA_BIN, ['toggle'], { env: { ...process.env, VEMRA_DATA_DIR: dir }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve({ started, took: now() - started }) : reject(new Error(`vemra toggle ended with ${code}: ${stderr}`))));
  });
}

export async function programFigures({ start, hidden, copy, note = () => {} }) {
  const dir = await makeDataDir();
  let vemra;
  try {
    await fillPlainHistory(dir, PLAIN_ENTRIES);
    vemra = await start(dir);
    await installProbe(vemra);
    // Start-up's own work done (the figure is of the program at rest).
    await sleep(3000);
    const started = memory(vemra.pid);
    note(`${TOGGLES} showings and hidings by \`vemra toggle\``);
    const done = [];
    const visible = [];
    const painted = [];
    for (let i = 0; i < TOGGLES; i += 1) {
      await sleep(300);
      const count = await vemra.evaluate('return window.__probe.shows.length;');
      const shown = await timedToggle(dir);
      done.push(shown.took);
      const show = await waitFor(async () => {
        const shows = await vemra.evaluate('return window.__probe.shows;');
        return shows.length > count && shows[count].done ? shows[count] : null;
      }, { timeout: 20000, interval: 20, what: 'the page to report the showing' });
      visible.push(show.visible - shown.started);
      painted.push(show.painted - shown.started);
      await sleep(300);
      done.push((await timedToggle(dir)).took);
      await hidden(vemra);
    }
    await sleep(3000);
    const shown = memory(vemra.pid);

    note(`${PROGRAM_COPIES} copies of short texts to the page's "clipboard-changed"`);
    await listenForChanges(vemra);
    const copied = [];
    let before = null;
    try {
      for (let i = 0; i < PROGRAM_COPIES; i += 1) {
        const count = (await changes(vemra)).length;
        const at = Date.now();
        const copier = copy(`program probe ${i} ${at}`);
        const events = await waitFor(async () => {
          const seen = await changes(vemra);
          return seen.length > count ? seen : null;
        }, { timeout: 10000, interval: 100, what: `the event of copy ${i}` });
        copied.push(events[count].at - at);
        await before?.stop();
        before = copier;
        await sleep(200 + ((i * 137) % 400));
      }
    } finally {
      await before?.stop();
    }
    return { started, shown, done, visible, painted, copied };
  } finally {
    await vemra?.stop();
    await removeDir(dir);
  }
}
