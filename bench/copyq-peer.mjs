// CopyQ, the peer the idle figures measure the program against: a server
// started with a private home of its own (configuration, history and the
// socket its commands talk to it through), driven by its own command line,
// and stopped by its PID together with whatever it started.
//
// Imported once the figure script has set the environment that the desktop
// helpers read when they load.

import { spawn } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { run, stopProcess, waitFor } from '../tests/desktop/helpers.mjs';
import { processTree } from './process-tree.mjs';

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
