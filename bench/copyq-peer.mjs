// CopyQ, the peer the idle figures measure the program against: a server
// started with a private home of its own (configuration, history and the
// socket its commands talk to it through), driven by its own command line,
// and stopped by its PID together with whatever it started.
//
// copyqFigures takes its idle and memory figures once per run, for the
// idle and memory sections, when CopyQ is installed.

import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { run, stopProcess, waitFor } from '../tests/desktop/support/desktop.mjs';
import { startOwner, stopAllClients } from '../tests/desktop/support/road.mjs';
import { mib, progress } from './report.mjs';
import { idle, memory, processTree } from './sampler.mjs';
import { visibleWindows } from './showing.mjs';
import { SETTLE_MS, SHOWINGS } from './user-run.mjs';

function copyqHome(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
}

// Starts the server on `home` and waits until it answers, its window
// hidden. watched(proc): handed the process as soon as it runs, so that the
// caller stops it whatever happens next; visibleWindows(pid): its mapped
// windows. Answers the process with command(...args), count(), top() (the
// number of entries, the formats and the start of the newest one's text),
// showAndHide() and stop().
export async function startCopyq(home, { watched, visibleWindows }) {
  await mkdir(path.join(home, 'runtime'), { recursive: true, mode: 0o700 });
  const env = copyqHome(home);
  const child = spawn('copyq', [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { pid: child.pid, exit: null, stderr: '' };
  child.stderr.on('data', (chunk) => (proc.stderr += chunk));
  child.stdout.on('data', () => {});
  proc.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exit = { code, signal }))));
  proc.command = (...args) => run('copyq', args, { env, timeout: 20000 });
  proc.count = async () => {
    const { code, stdout } = await proc.command('count');
    return code === 0 ? Number(stdout.trim()) : NaN;
  };
  proc.top = async () =>
    (await proc.command('eval', '--', "print(size() + '|' + read('?', 0) + '|' + str(read(0)).substring(0, 100))")).stdout;
  proc.showAndHide = async () => {
    await proc.command('show');
    await waitFor(async () => (await visibleWindows(proc.pid)).length > 0, { timeout: 15000, interval: 20, what: 'CopyQ\'s window to map' });
    await sleep(300);
    await proc.command('hide');
    await waitFor(async () => (await visibleWindows(proc.pid)).length === 0, { timeout: 15000, interval: 20, what: 'CopyQ\'s window to hide' });
  };
  // The server by its PID; then whatever it started and left behind.
  proc.stop = async () => {
    const children = processTree(proc.pid).slice(1);
    await stopProcess(proc, 5000);
    for (const pid of children) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
    }
  };
  watched(proc);
  await waitFor(async () => {
    if (proc.exit) throw new Error(`copyq exited: ${JSON.stringify(proc.exit)} ${proc.stderr}`);
    return Number.isFinite(await proc.count());
  }, { timeout: 20000, interval: 200, what: 'the CopyQ server' });
  await proc.command('hide');
  return proc;
}

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

// The same 200 entries as the program's history, oldest first, copied one
// after the other by the X test client while CopyQ runs; then idle as the
// program was (when an idle section runs); then its window shown 20 times;
// then started again on the history it saved.
export async function copyqFigures(context) {
  const { seconds, work, watched, forget } = context;
  const measureIdle = context.sections.includes('idle') || context.sections.includes('idle-long');
  const template = await context.template();
  const home = await mkdtemp(path.join(tmpdir(), 'vemra-figures-copyq-'));
  const exported = path.join(work, 'entries');
  await mkdir(exported);
  await context.sqlite(template, `SELECT writefile(${quote(exported + '/')} || printf('%03d', n) || CASE content_type WHEN 'image' THEN '.png' ELSE '.txt' END,
      CASE content_type WHEN 'image' THEN content_blob ELSE CAST(content_text AS BLOB) END)
    FROM (SELECT *, row_number() OVER (ORDER BY created_at, id) AS n FROM clipboard_items);`);
  const contents = readdirSync(exported).sort().map((name) =>
    name.endsWith('.png') ? { 'image/png': `@${path.join(exported, name)}` } : { UTF8_STRING: `@${path.join(exported, name)}` });
  const image = await context.screenshotFile(900);
  const marker = `idle figures: a short text ${Date.now()}`;
  contents.push({ UTF8_STRING: marker }, { 'image/png': `@${image}` });

  let copyq = await startCopyq(home, { watched, visibleWindows });
  try {
    await sleep(SETTLE_MS * 2);
    const started = memory(copyq.pid);
    progress(`CopyQ started (empty history): PSS ${mib(started.pss)}; copying ${contents.length - 2} entries to it`);
    const [first, ...rest] = contents;
    const owner = await startOwner(first, { then: rest });
    await waitFor(async () => (await copyq.count()) >= 1, { timeout: 20000, interval: 50, what: 'CopyQ to take the first entry' });
    // An entry has been taken when the top of the list changed (the count
    // alone stops growing at CopyQ's limit of 200).
    let missed = 0;
    for (let i = 1; i < contents.length - 1; i += 1) {
      const top = await copyq.top();
      await owner.next();
      try {
        await waitFor(async () => (await copyq.top()) !== top, { timeout: 20000, interval: 50, what: `CopyQ to take entry ${i + 1}` });
      } catch {
        missed += 1;
      }
    }
    const copied = await copyq.count();
    let text = null;
    let screenshot = null;
    if (measureIdle) {
      await sleep(SETTLE_MS);
      progress(`CopyQ idle for ${seconds} s with a short text on the clipboard`);
      text = await idle(copyq.pid, seconds);
    }
    const top = await copyq.top();
    await owner.next();
    const holdsImage = await waitFor(async () => {
      const current = await copyq.top();
      return current !== top && /image\/png/.test(current);
    }, { timeout: 20000, interval: 200, what: 'CopyQ to take the screenshot' }).catch(() => false);
    if (measureIdle) {
      await sleep(SETTLE_MS);
      progress(`CopyQ idle for ${seconds} s with a 3840 × 2160 screenshot on the clipboard`);
      screenshot = await idle(copyq.pid, seconds);
    }
    progress(`CopyQ: ${SHOWINGS} showings of its window`);
    const afterCopies = memory(copyq.pid);
    for (let i = 0; i < SHOWINGS; i += 1) {
      await copyq.showAndHide();
      await sleep(300);
    }
    await sleep(SETTLE_MS);
    const shown = memory(copyq.pid);
    await owner.stop();
    // Time to write its history to disk before it is stopped.
    await sleep(3000);
    await copyq.stop();
    forget(copyq);

    copyq = await startCopyq(home, { watched, visibleWindows });
    await sleep(SETTLE_MS * 2);
    const restarted = memory(copyq.pid);
    const kept = await copyq.count();
    return { started, afterCopies, shown, restarted, text, screenshot, copied, missed, kept, holdsImage };
  } finally {
    await copyq.stop();
    forget(copyq);
    await stopAllClients();
    await rm(home, { recursive: true, force: true });
    await rm(exported, { recursive: true, force: true });
  }
}
