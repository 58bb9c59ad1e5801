// How the figure sections print: their detailed lines as they go, and the
// rows of the final table (figure, measured, goal, met). A goal is a
// direction and a limit; "met" is only what the figure of this run says,
// never a verdict on the program (the machine may be busy).

import { loadavg } from 'node:os';
import { count, fixed, maximum, median, minimum } from './statistics.mjs';

export const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
export const mib = (kb) => `${(kb / 1024).toFixed(1).padStart(7)} MiB`;
export const progress = (text) => console.log(`  … ${text} (load ${load()})`);

// The rows of the final table, in the order the sections add them.
export class Table {
  constructor() {
    this.rows = [];
  }

  // `value` a number in `unit`; `goal` { most } (at most), { below } or
  // { least } in the same unit, or null for a figure without a goal.
  add(section, figure, value, unit, goal = null, digits = unit === 'ms' ? 0 : 3) {
    this.rows.push({ section, figure, value, unit, goal, digits });
  }

  print() {
    const cell = ({ value, unit, digits }) => (Number.isFinite(value) ? `${value.toFixed(digits)} ${unit}` : '–');
    const goalText = ({ goal, unit }) => {
      if (!goal) return '–';
      if ('most' in goal) return `≤ ${goal.most} ${unit}`;
      if ('below' in goal) return `< ${goal.below} ${unit}`;
      return `≥ ${goal.least} ${unit}`;
    };
    const met = ({ goal, value }) => {
      if (!goal) return '–';
      if (!Number.isFinite(value)) return 'no';
      if ('most' in goal) return value <= goal.most ? 'yes' : 'no';
      if ('below' in goal) return value < goal.below ? 'yes' : 'no';
      return value >= goal.least ? 'yes' : 'no';
    };
    const lines = this.rows.map((r) => [`${r.section}: ${r.figure}`, cell(r), goalText(r), met(r)]);
    const head = ['figure', 'measured', 'goal', 'met'];
    const widths = head.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
    const line = (cells) => `  ${cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('   ')}`;
    console.log(line(head));
    console.log(line(widths.map((w) => '-'.repeat(w))));
    for (const l of lines) console.log(line(l));
  }
}

// A row of times: median, min and max in ms, and how many.
export function latencyRow(label, values, goal = '', width = 50) {
  const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '–').padStart(9);
  console.log(
    `  ${label.padEnd(width)}${ms(median(values))}${ms(minimum(values))}${ms(maximum(values))}  (n=${count(values)})${goal ? `  goal ${goal}` : ''}`,
  );
}

export function latencyHeader(width = 50) {
  console.log(`  ${''.padEnd(width)}${'median'.padStart(9)}${'min'.padStart(9)}${'max'.padStart(9)}`);
}

// PSS and RSS of every process of a tree (from sampler.memory).
export function memoryRows(label, m, indent = '  ') {
  console.log(`${indent}${label}`);
  for (const r of m.rows) console.log(`${indent}  ${r.name.padEnd(18)} PSS ${mib(r.pss)}   RSS ${mib(r.rss)}`);
  console.log(`${indent}  ${'all processes'.padEnd(18)} PSS ${mib(m.pss)}   RSS ${mib(m.rss)}`);
}

// CPU and wakeups of a tree over an idle time (from sampler.idle).
export function idleRows(label, figures) {
  console.log(`  ${label}`);
  console.log(`    CPU      ${fixed(figures.cpu, 4).padStart(8)} % of a core   (${fixed(figures.cpuTicks, 3)} % by clock ticks)   goal ≤ 0.02 %`);
  console.log(`    wakeups  ${fixed(figures.wakeups, 3).padStart(8)} /s          (${figures.voluntary} voluntary, ${figures.involuntary} involuntary switches in ${figures.seconds.toFixed(1)} s)   goal ≤ 0.1 /s`);
  console.log(`    ${figures.processCount} processes, ${figures.threadCount} threads` +
    `${figures.started || figures.ended ? ` (${figures.started} started, ${figures.ended} ended meanwhile)` : ''}; load average at the end ${figures.load}`);
  const top = figures.threads.filter((t) => t.voluntary > 0 || t.ns > 1e6).slice(0, 8);
  if (top.length > 0) console.log('    threads that woke most:');
  for (const t of top) {
    console.log(`      ${`${t.process} / ${t.name} (${t.tid})`.padEnd(44)} ${fixed(t.voluntary / figures.seconds, 3).padStart(8)} wakeups/s` +
      `   ${fixed((t.ns / 1e9 / figures.seconds) * 100, 4).padStart(8)} % CPU`);
  }
}

// The idle goals as rows of the table.
export function addIdle(table, section, label, figures) {
  table.add(section, `${label}: CPU`, figures.cpu, '% of a core', { most: 0.02 }, 4);
  table.add(section, `${label}: wakeups`, figures.wakeups, '/s', { most: 0.1 });
}
