// More "other applications" for the Wayland desktop suite: a data-control
// clipboard source that offers any types (the test client built beside the
// test window, tests/platform/wayland/wayland_test_client.cpp), stopped by
// its own PID; and what /proc tells of the program's threads and memory.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { stopProcess } from '../../desktop/support/desktop.mjs';
import { WAYLAND_TEST_WINDOW, waitFor } from './wayland.mjs';

export const WAYLAND_TEST_CLIENT =
  process.env.VEMRA_WAYLAND_TEST_CLIENT ?? path.join(path.dirname(WAYLAND_TEST_WINDOW), 'wayland_test_client');

const owners = new Set();

// Stops every owner started here that is still running.
export async function stopOwners() {
  await Promise.all([...owners].map((owner) => owner.stop()));
}

// `wayland_test_client own TYPE VALUE...`: owns the clipboard with these
// types until it is replaced; its lines ("ready", "sent TYPE" each time a
// reader got a type's content) are kept in `lines`.
export async function ownClipboard(...typesAndValues) {
  const child = spawn(WAYLAND_TEST_CLIENT, ['own', ...typesAndValues], { stdio: ['ignore', 'pipe', 'pipe'] });
  const owner = { pid: child.pid, lines: [], stderr: '', exit: null };
  owner.exited = once(child, 'exit').then(([code, signal]) => {
    owner.exit = { code, signal };
    owners.delete(owner);
  });
  owners.add(owner);
  child.stderr.on('data', (chunk) => (owner.stderr += chunk));
  createInterface({ input: child.stdout }).on('line', (line) => owner.lines.push(line));
  owner.stop = () => stopProcess(owner, 3000);
  owner.served = (type) => waitFor(() => owner.lines.includes(`sent ${type}`), { what: `a reader to be given ${type}` });
  await waitFor(() => {
    if (owner.exit) throw new Error(`the test client exited: ${JSON.stringify(owner.exit)} ${owner.stderr}`);
    return owner.lines.includes('ready');
  }, { what: 'the test client to own the clipboard' });
  return owner;
}

// The thread's context switches (voluntary and not) since it started, or
// null when the process has no thread of that name.
export async function threadSwitches(pid, name) {
  for (const tid of await readdir(`/proc/${pid}/task`)) {
    const comm = (await readFile(`/proc/${pid}/task/${tid}/comm`, 'utf8').catch(() => '')).trim();
    if (comm !== name) continue;
    const status = await readFile(`/proc/${pid}/task/${tid}/status`, 'utf8');
    const field = (label) => Number(status.match(new RegExp(`^${label}:\\s+(\\d+)`, 'm'))[1]);
    return field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches');
  }
  return null;
}

// The process's proportional set size in kB.
export async function pssKb(pid) {
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
}
