// The figures' one sampler: a process tree, and what its processes and
// threads cost (CPU, wakeups, memory), from /proc.
//   - CPU: utime + stime of every process of the tree (/proc/PID/stat, in
//     clock ticks), and the run time of every thread in nanoseconds
//     (/proc/PID/task/TID/schedstat), read every second;
//   - wakeups: voluntary_ctxt_switches of every thread of every process of
//     the tree (/proc/PID/task/TID/status), read every second: each is a
//     sleep the thread was woken from. A thread counts up to the last
//     second it was seen, so a thread that lives a few seconds within the
//     idle time is counted; only the last second of a thread that ends is
//     lost (the number of threads started and ended is kept);
//   - memory: Pss and Rss of /proc/PID/smaps_rollup, summed over the tree.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

const CLOCK_TICK = 100; // USER_HZ on Linux
const now = () => performance.timeOrigin + performance.now();
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

// The process and all its descendants, from /proc.
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {}
  }
  const all = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

export const readText = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};
// Fields of a stat line from the state on (field 3 is index 0).
const statFields = (text) => text.slice(text.lastIndexOf(')') + 2).trim().split(' ');

// CPU time and context switches of every thread of every process of the
// tree, and the CPU time of every process (which keeps the time of its
// threads that have ended).
function sample(root) {
  const processes = new Map();
  const threads = new Map();
  for (const pid of processTree(root)) {
    const stat = readText(`/proc/${pid}/stat`);
    if (!stat) continue;
    const f = statFields(stat);
    const name = (readText(`/proc/${pid}/comm`) ?? '?').trim();
    processes.set(pid, { name, ticks: Number(f[11]) + Number(f[12]) });
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tids) {
      const base = `/proc/${pid}/task/${tid}`;
      const status = readText(`${base}/status`);
      const schedstat = readText(`${base}/schedstat`);
      if (!status) continue;
      const field = (label) => Number(new RegExp(`^${label}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      threads.set(`${pid}/${tid}`, {
        pid,
        tid: Number(tid),
        process: name,
        name: (readText(`${base}/comm`) ?? '?').trim(),
        voluntary: field('voluntary_ctxt_switches'),
        involuntary: field('nonvoluntary_ctxt_switches'),
        ns: schedstat ? Number(schedstat.split(' ')[0]) : NaN,
      });
    }
  }
  return { at: now(), processes, threads };
}

// What the tree did between the first and the last of `samples`, taken
// a second or less apart. A thread that starts and ends between the first
// and the last (WebKit's allocator starts one to return memory for a few
// seconds after a burst of work) counts from its first sample to its last;
// a thread counts from zero when it was not there at the first.
function difference(samples) {
  const before = samples[0];
  const after = samples.at(-1);
  const seconds = (after.at - before.at) / 1000;
  let ticks = 0;
  for (const [pid, p] of after.processes) ticks += p.ticks - (before.processes.get(pid)?.ticks ?? 0);
  const seen = new Map();
  for (const { threads: sampled } of samples) {
    for (const [key, t] of sampled) {
      const entry = seen.get(key);
      if (entry) entry.last = t;
      else seen.set(key, { first: before.threads.get(key) ?? { voluntary: 0, involuntary: 0, ns: 0 }, last: t });
    }
  }
  const threads = [];
  for (const { first, last } of seen.values()) {
    threads.push({
      ...last,
      voluntary: last.voluntary - first.voluntary,
      involuntary: last.involuntary - first.involuntary,
      ns: last.ns - first.ns,
    });
  }
  const ended = [...before.threads.keys()].filter((key) => !after.threads.has(key)).length;
  const started = [...seen.keys()].filter((key) => !before.threads.has(key)).length;
  const sum = (key) => threads.reduce((total, t) => total + t[key], 0);
  return {
    seconds,
    cpuTicks: ((ticks / CLOCK_TICK) / seconds) * 100,
    cpu: (sum('ns') / 1e9 / seconds) * 100,
    wakeups: sum('voluntary') / seconds,
    voluntary: sum('voluntary'),
    involuntary: sum('involuntary'),
    threads: threads.filter((t) => t.voluntary > 0 || t.ns > 0).sort((a, b) => b.voluntary - a.voluntary || b.ns - a.ns),
    threadCount: after.threads.size,
    processCount: after.processes.size,
    ended,
    started,
  };
}

// What the tree does over `seconds`, read every second.
export async function idle(root, seconds) {
  const samples = [sample(root)];
  const end = samples[0].at + seconds * 1000;
  for (let left = seconds * 1000; left > 0; left = end - now()) {
    await sleep(Math.min(1000, left));
    samples.push(sample(root));
  }
  return { ...difference(samples), load: load() };
}

// PSS and RSS (kB) of every process of the tree, and their sums.
export function memory(root) {
  const rows = [];
  for (const pid of processTree(root)) {
    const rollup = readText(`/proc/${pid}/smaps_rollup`);
    if (!rollup) continue;
    const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    rows.push({ pid, name: (readText(`/proc/${pid}/comm`) ?? '?').trim(), rss: kb('Rss'), pss: kb('Pss') });
  }
  return { rows, pss: rows.reduce((s, r) => s + r.pss, 0), rss: rows.reduce((s, r) => s + r.rss, 0) };
}
