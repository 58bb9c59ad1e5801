// Idle: CPU (in % of one core) and wakeups per second (voluntary context
// switches) of all the program's processes and threads, idle with the
// popup hidden, with a short text and with a 3840 × 2160 screenshot on the
// clipboard (owned by another X client that keeps owning it), with the
// threads that wake most; the program started as a user starts it on the
// prepared history, its popup shown once (bench/user-run.mjs, measured by
// bench/sampler.mjs). CopyQ the same way, when it is installed.

import { addIdle, idleRows } from '../report.mjs';

export async function figures(context) {
  const { table, seconds } = context;
  const vemra = await context.userRun();
  const copyq = await context.copyqRun();
  console.log(`\nIdle for ${seconds} s, popup hidden (Vemra started as a user starts it, on the ${vemra.before.entries}-entry history, its popup shown once)`);
  idleRows('Vemra, a short text on the clipboard', vemra.text);
  idleRows('Vemra, a 3840 × 2160 screenshot on the clipboard', vemra.screenshot);
  addIdle(table, 'idle', 'short text on the clipboard', vemra.text);
  addIdle(table, 'idle', 'screenshot on the clipboard', vemra.screenshot);
  if (copyq) {
    idleRows('CopyQ, a short text on the clipboard', copyq.text);
    idleRows(`CopyQ, a 3840 × 2160 screenshot on the clipboard${copyq.holdsImage ? '' : ' (CopyQ did not take it)'}`, copyq.screenshot);
    table.add('idle', 'CopyQ, short text: CPU', copyq.text.cpu, '% of a core', null, 4);
    table.add('idle', 'CopyQ, short text: wakeups', copyq.text.wakeups, '/s');
  } else {
    console.log('  CopyQ is not installed on this machine (command -v copyq): no comparison.');
  }
}
