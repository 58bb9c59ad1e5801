// Copy → recorded for a recorder that prints a line per recorded copy:
// the core's watcher alone over a backend's clipboard (copy_recorder, its
// line stamped by itself on CLOCK_MONOTONIC, the clock of
// process.hrtime.bigint()), or a pipe-based recorder that `wl-paste --watch`
// starts once per copy (its line stamped on arrival here). Each copying
// program and each recorder is stopped by its own PID.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { idle, readText } from './sampler.mjs';

const nowNs = () => process.hrtime.bigint();

// A process whose stdout lines are kept with their arrival time.
export function startLines(file, args, { what, env = process.env } = {}) {
  const child = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = new Set();
  let stderr = '';
  let exit = null;
  const exited = once(child, 'exit').then(([code, signal]) => {
    exit = { code, signal };
    for (const w of waiters) w();
  });
  child.on('error', () => {});
  child.stdin.on('error', () => {});
  child.stderr.on('data', (chunk) => (stderr += chunk));
  createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push({ text, at: nowNs() });
    for (const w of waiters) w();
  });
  return {
    pid: child.pid,
    lines,
    get stderr() {
      return stderr;
    },
    // The first line after the first `from` lines that `match` accepts.
    async line(match, { from = 0, timeout = 20000 } = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const found = lines.slice(from).find((l) => match(l.text));
        if (found) return found;
        if (exit) throw new Error(`${what} ended (${JSON.stringify(exit)}): ${stderr}`);
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`${what} printed no line for the copy in ${timeout} ms: ${stderr}`);
        await new Promise((resolve) => {
          const done = () => {
            waiters.delete(done);
            clearTimeout(timer);
            resolve();
          };
          const timer = setTimeout(done, left);
          waiters.add(done);
        });
      }
    },
    async stop() {
      if (exit) return;
      child.stdin.end();
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {}
      if (await Promise.race([exited.then(() => true), sleep(3000).then(() => false)])) return;
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {}
      await exited;
    },
  };
}

// A copying program (xclip, wl-copy --foreground) that keeps serving its
// copy until another replaces it; stopped by its PID. `text` goes to its
// standard input (none: the input is closed at once).
export function startCopier(file, args, text = '', env = process.env) {
  const child = spawn(file, args, { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.on('error', () => {});
  child.stdin.on('error', () => {});
  child.stdin.end(text);
  const exited = once(child, 'exit');
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {}
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(child.pid, 'SIGKILL');
        } catch {}
        await exited;
      }
    },
  };
}

// `copies` copies of short texts by `copy(text)` (a copier, above), each
// waited for in the recorder's lines: the first line after the copy
// started that `matches(line, text)`. The times in ms from starting the
// copying program to the line's stamp (`stamp(line)`, else its arrival).
// The copiers are stopped at the end, all but the last one: it keeps the
// clipboard for an idle figure after, and is answered as `last`.
export async function copyLatencies({ copies, label, copy, recorder, matches, stamp = (line) => line.at }) {
  const times = [];
  const copiers = [];
  let last = null;
  try {
    for (let i = 0; i < copies; i += 1) {
      const text = `${label} ${i} ${Date.now()}`;
      const from = recorder.lines.length;
      const started = nowNs();
      copiers.push(copy(text));
      const line = await recorder.line((l) => matches(l, text), { from });
      times.push(Number(stamp(line) - started) / 1e6);
      // Let the recorder go back to waiting, at a varying point of its cycle.
      await sleep(200 + ((i * 137) % 400));
    }
  } finally {
    last = copiers.pop() ?? null;
    await Promise.all(copiers.map((c) => c.stop()));
  }
  return { times, last };
}

// The same for files (screenshots' PNGs), each given to `copy(bytes)` on
// its standard input; each copy waits `gap` ms after the one before was
// recorded.
export async function fileLatencies({ files, copy, recorder, matches, stamp = (line) => line.at, gap = 1000 }) {
  const times = [];
  let before = null;
  try {
    for (const file of files) {
      const bytes = readFileSync(file);
      const from = recorder.lines.length;
      const started = nowNs();
      const copier = copy(bytes);
      const line = await recorder.line(matches, { from, timeout: 60000 });
      times.push(Number(stamp(line) - started) / 1e6);
      await before?.stop();
      before = copier;
      await sleep(gap);
    }
  } finally {
    await before?.stop();
  }
  return times;
}

// The copy_recorder's lines: "recorded NANOSECONDS".
export const recorderLine = (line) => line.startsWith('recorded ');
export const recorderStamp = (line) => BigInt(line.text.split(' ')[1]);

// Context switches (voluntary and not) of the process's thread named
// `name` since it started; null when it has none.
export function threadSwitches(pid, name) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    if (readText(`/proc/${pid}/task/${tid}/comm`)?.trim() !== name) continue;
    const status = readText(`/proc/${pid}/task/${tid}/status`) ?? '';
    const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
    return field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches');
  }
  return null;
}

// The recorder over `seconds` with the clipboard unchanged: its watcher
// thread's context switches, and the whole process's CPU and wakeups
// (bench/sampler.mjs).
export async function recorderIdle(pid, seconds) {
  if (threadSwitches(pid, 'vemra-watcher') === null) throw new Error('the recorder has no thread named vemra-watcher');
  // The last pass done (it may still give memory back after its line):
  // the count stays the same for half a second, within 10 s.
  for (let tries = 0; tries < 20; tries += 1) {
    const first = threadSwitches(pid, 'vemra-watcher');
    await sleep(500);
    if (threadSwitches(pid, 'vemra-watcher') === first) break;
  }
  const before = threadSwitches(pid, 'vemra-watcher');
  const figures = await idle(pid, seconds);
  return { ...figures, watcherSwitches: threadSwitches(pid, 'vemra-watcher') - before };
}
