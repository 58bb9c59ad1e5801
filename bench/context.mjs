// What the figure sections share within one run: a scratch folder, the
// table, the processes started (each stopped by its PID whatever happens),
// the prepared history, and the measurements that more than one section
// prints (the program run as a user runs it, CopyQ's run), each taken once.

import { existsSync } from 'node:fs';
import path from 'node:path';
import { run } from '../tests/desktop/support/desktop.mjs';
import { stopAllClients } from '../tests/desktop/support/road.mjs';
import { historyTools } from './history.mjs';
import { progress } from './report.mjs';

export function makeContext({ work, sections, table }) {
  const running = new Set();
  const watched = (proc) => {
    running.add(proc);
    return proc;
  };
  const forget = (proc) => running.delete(proc);
  const stopAll = async () => {
    for (const proc of [...running].reverse()) {
      try {
        await proc.stop();
      } catch {}
      running.delete(proc);
    }
    await stopAllClients();
  };
  const tools = historyTools({ scratch: work, started: watched, stopped: forget });
  const once = (make) => {
    let promise = null;
    return () => (promise ??= make());
  };

  const context = {
    work,
    sections,
    table,
    watched,
    forget,
    stopAll,
    ...tools,
    seconds: Number(process.env.FIGURES_IDLE_SECONDS ?? 60),
    // The prepared history's store, made once per run (or kept in
    // FIGURES_STORE across runs).
    template: once(async () => {
      const kept = process.env.FIGURES_STORE ? path.resolve(process.env.FIGURES_STORE) : null;
      const template = kept ?? path.join(work, 'template.db');
      if (kept && existsSync(kept)) {
        console.log(`  … the history kept in ${kept}`);
      } else {
        progress('preparing the history (the screenshots are captured by the program)');
        const made = await tools.makeTemplate(template);
        console.log(`  … history: ${made.entries} entries, ${made.big} texts of 1 MB, ${made.thumbnails} thumbnails made at capture` +
          ` (screenshots' PNGs ${(made.averagePngBytes / 1048576).toFixed(1)} MB on average)`);
      }
      return template;
    }),
    copyqInstalled: once(async () => (await run('sh', ['-c', 'command -v copyq'])).code === 0),
  };
  // The program as a user runs it (idle and memory); CopyQ the same way.
  context.userRun = once(async () => (await import('./user-run.mjs')).userRun(context));
  context.copyqRun = once(async () => {
    if (!(await context.copyqInstalled())) return null;
    return (await import('./copyq-peer.mjs')).copyqFigures(context);
  });
  return context;
}
