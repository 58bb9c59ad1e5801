// Memory: PSS (shared pages divided among the processes that map them) and
// RSS of every process of the program (the UI process and WebKit's web and
// network processes):
//   - started as a user starts it on the prepared history, after start-up
//     and after 20 showings (bench/user-run.mjs); CopyQ with the same 200
//     copies, when it is installed, and the ratio of the two;
//   - on a plainer history of 200 texts, after start-up and after showing
//     the popup once, with WebKit's own default settings
//     (VEMRA_WEBKIT_DEFAULTS=1) and with the program's lower-memory ones.

import { setTimeout as sleep } from 'node:timers/promises';
import { isViewable, makeDataDir, removeDir, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { fillPlainHistory } from '../history.mjs';
import { memoryRows } from '../report.mjs';
import { memory } from '../sampler.mjs';
import { key } from '../showing.mjs';
import { SHOWINGS } from '../user-run.mjs';

const PLAIN_ENTRIES = 200;

async function plainMemory(context, label, env) {
  const dir = await makeDataDir();
  try {
    await fillPlainHistory(dir, PLAIN_ENTRIES);
    const { vemra, win } = await startAndWaitForPopup(dir, { env });
    context.watched(vemra);
    await vemra.waitForPage();
    const listed = await vemra.evaluate("return document.querySelectorAll('.card').length;");
    await sleep(3000);
    const started = memory(vemra.pid);
    await key('ctrl+shift+v');
    await waitFor(() => isViewable(win), { what: 'the popup' });
    await sleep(3000);
    const shown = memory(vemra.pid);
    await key('ctrl+shift+v');
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    console.log(`  ${label} (${listed} entries listed)`);
    memoryRows('after start-up (popup hidden):', started, '    ');
    memoryRows('after showing the popup once:', shown, '    ');
    await vemra.stop();
    context.forget(vemra);
    return { started, shown };
  } finally {
    await removeDir(dir);
  }
}

export async function figures(context) {
  const { table } = context;
  const vemra = await context.userRun();
  const copyq = await context.copyqRun();
  const MiB = (kb) => kb / 1024;
  console.log('\nMemory (PSS: shared pages divided among the processes that map them)');
  memoryRows(`Vemra after start-up, ${vemra.before.entries} entries, popup not shown yet`, vemra.started);
  memoryRows(`Vemra after ${SHOWINGS} showings (Ctrl+Shift+V, Escape), ${vemra.counts.entries} entries`, vemra.shown);
  table.add('memory', 'PSS after start-up, 200 entries', MiB(vemra.started.pss), 'MiB', null, 1);
  table.add('memory', `PSS after ${SHOWINGS} showings, 200 entries`, MiB(vemra.shown.pss), 'MiB', null, 1);
  if (copyq) {
    memoryRows('CopyQ after start-up, empty history', copyq.started);
    memoryRows(`CopyQ after ${copyq.copied} copies of the same entries${copyq.missed ? ` (${copyq.missed} not taken)` : ''}`, copyq.afterCopies);
    memoryRows(`CopyQ after that and ${SHOWINGS} showings of its window`, copyq.shown);
    memoryRows(`CopyQ started again on its saved history (${copyq.kept} entries)`, copyq.restarted);
    const shownRatio = vemra.shown.pss / copyq.shown.pss;
    const startedRatio = vemra.started.pss / copyq.restarted.pss;
    console.log(`  Vemra : CopyQ, PSS after ${SHOWINGS} showings with the history        ${shownRatio.toFixed(2)}×   goal ≤ 1.5×`);
    console.log(`  Vemra : CopyQ, PSS after start-up with the history            ${startedRatio.toFixed(2)}×   goal ≤ 1.5×`);
    table.add('memory', `Vemra : CopyQ PSS after ${SHOWINGS} showings`, shownRatio, '×', { most: 1.5 }, 2);
    table.add('memory', 'Vemra : CopyQ PSS after start-up', startedRatio, '×', { most: 1.5 }, 2);
  } else {
    console.log('  CopyQ is not installed on this machine (command -v copyq): no comparison.');
  }

  console.log(`\nWebKit's settings against the program's, ${PLAIN_ENTRIES} plain texts (the store made by the program's start-up code)`);
  const before = await plainMemory(context, 'WebKit defaults (VEMRA_WEBKIT_DEFAULTS=1)', { VEMRA_WEBKIT_DEFAULTS: '1' });
  const after = await plainMemory(context, 'Vemra settings (document-viewer cache, memory pressure limits, no GPU compositing)', {});
  const change = (a, b) => ((b - a) / a) * 100;
  const pct = (v) => `${v.toFixed(0)}%`;
  console.log(`  Change, all processes after start-up: RSS ${pct(change(before.started.rss, after.started.rss))}, ` +
    `PSS ${pct(change(before.started.pss, after.started.pss))}; after showing: ` +
    `RSS ${pct(change(before.shown.rss, after.shown.rss))}, PSS ${pct(change(before.shown.pss, after.shown.pss))}`);
  table.add('memory', 'PSS after showing once, plain texts', MiB(after.shown.pss), 'MiB', null, 1);
  table.add('memory', 'PSS change against WebKit defaults, after showing', change(before.shown.pss, after.shown.pss), '%', null, 0);
}
