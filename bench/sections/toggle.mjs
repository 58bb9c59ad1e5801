// Toggle: `vemra toggle` as a desktop's own shortcut runs it (the way to
// the popup where the desktop binds keys itself), against the running
// program with the prepared history. From spawning the command:
//   - to its end: the message sent and answered;
//   - to the popup's window mapped (an xev on the window reports it);
//   - to the grid painted (the page's probe, bench/showing.mjs, reports the
//     frame after the page became visible);
// `vemra status` beside it for comparison (a round trip that shows
// nothing); and what the command loads: its shared libraries, from the
// dynamic loader's own list, and whether GTK or WebKit is among them.

import { spawn } from 'node:child_process';
import { removeDir, run, startAndWaitForPopup, VEMRA_BIN, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { dataDirWith } from '../history.mjs';
import { latencyHeader, latencyRow, progress } from '../report.mjs';
import { installProbe, now, watchWindow } from '../showing.mjs';
import { median } from '../statistics.mjs';
import { setTimeout as sleep } from 'node:timers/promises';

const RUNS = 20;

// Runs the command to its end: the time from the spawn to the exit.
function timed(args, env) {
  return new Promise((resolve, reject) => {
    const started = now();
    const child = spawn(VEMRA_BIN, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => {
      const ended = now();
      if (code !== 0) reject(new Error(`vemra ${args.join(' ')} ended with ${code}: ${stderr}`));
      else resolve({ started, took: ended - started });
    });
  });
}

export async function figures(context) {
  const { table, watched, forget } = context;
  const template = await context.template();
  const dir = await dataDirWith(template);
  const { vemra, win } = await startAndWaitForPopup(dir);
  watched(vemra);
  const structure = watched(watchWindow(win));
  const env = { ...process.env, VEMRA_DATA_DIR: dir };
  const done = [];
  const mapped = [];
  const painted = [];
  const status = [];
  try {
    await vemra.waitForPage();
    await installProbe(vemra);
    progress(`${RUNS} showings and hidings by \`vemra toggle\`, ${RUNS} \`vemra status\``);
    for (let i = 0; i < RUNS; i += 1) {
      await sleep(300);
      const count = await vemra.evaluate('return window.__probe.shows.length;');
      const shown = await timed(['toggle'], env);
      done.push(shown.took);
      mapped.push((await structure.next('MapNotify', shown.started)).at - shown.started);
      const show = await waitFor(async () => {
        const shows = await vemra.evaluate('return window.__probe.shows;');
        return shows.length > count && shows[count].done ? shows[count] : null;
      }, { timeout: 20000, interval: 20, what: 'the page to report the showing' });
      painted.push(show.painted - shown.started);
      await sleep(300);
      const hidden = await timed(['toggle'], env);
      done.push(hidden.took);
      await structure.next('UnmapNotify', hidden.started);
    }
    for (let i = 0; i < RUNS; i += 1) status.push((await timed(['status'], env)).took);
  } finally {
    await structure.stop();
    forget(structure);
    await vemra.stop();
    forget(vemra);
    await removeDir(dir);
  }

  // The loader's list, as ldd prints it.
  const loaded = await run(VEMRA_BIN, [], { env: { ...process.env, LD_TRACE_LOADED_OBJECTS: '1' } });
  const libraries = loaded.stdout.split('\n').filter((line) => line.includes('.so'));
  const toolkits = libraries.filter((line) => /libgtk|libgdk-3|libwebkit|libjavascriptcore/.test(line)).length;

  console.log('\n`vemra toggle`, from spawning the command (the popup shown, then hidden, alternately)');
  latencyHeader();
  latencyRow('vemra toggle → command done (message answered)', done, '≤ 30 ms');
  latencyRow('vemra toggle → popup mapped', mapped);
  latencyRow('vemra toggle → grid painted', painted, '< 50 ms');
  latencyRow('vemra status → command done, for comparison', status);
  console.log(`    the command loads ${libraries.length} shared libraries` +
    `${toolkits > 0 ? `, ${toolkits} of them GTK or WebKit` : ', none of GTK or WebKit'}`);

  table.add('toggle', 'vemra toggle → command done', median(done), 'ms', { most: 30 });
  table.add('toggle', 'vemra toggle → popup mapped', median(mapped), 'ms');
  table.add('toggle', 'vemra toggle → grid painted', median(painted), 'ms', { below: 50 });
  table.add('toggle', 'vemra command: GTK and WebKit libraries loaded', toolkits, '', { most: 0 }, 0);
}
