// The stand-in for the desktop portal's GlobalShortcuts
// (tests/platform/linux/fake_shortcuts_portal, built beside the program):
// it owns the portal's name on the session bus the suite runs on, prints
// what the program asked of it ("bind ID TRIGGER"...), and signals
// activations on command. Stopped by its own PID.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { VEMRA_BIN, sleep, waitFor } from './desktop.mjs';

export const FAKE_SHORTCUTS_PORTAL =
  process.env.VEMRA_FAKE_SHORTCUTS_PORTAL ??
  path.resolve(path.dirname(VEMRA_BIN), '../../tests/platform/linux/fake_shortcuts_portal');

// Starts the portal and waits until it owns its name. Its lines are kept
// in `seen`; send() writes one command ("activate show-history") and waits
// for the portal to say it did it.
export async function startShortcutsPortal() {
  const child = spawn(FAKE_SHORTCUTS_PORTAL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  createInterface({ input: child.stdout }).on('line', (line) => seen.push(line));
  let failed = null;
  child.on('error', (error) => (failed = error));
  const exited = once(child, 'exit');
  await waitFor(() => {
    if (failed) throw new Error(`the stand-in portal ${FAKE_SHORTCUTS_PORTAL} did not start: ${failed.message}`);
    if (child.exitCode !== null) throw new Error(`the stand-in portal exited with ${child.exitCode}`);
    return seen.includes('ready');
  }, { what: 'the stand-in portal' });
  const done = () => seen.filter((line) => line.startsWith('did ')).length;
  return {
    seen,
    async send(command) {
      const before = done();
      child.stdin.write(`${command}\n`);
      await waitFor(() => done() > before, { what: `the portal to do ${command}` });
    },
    async stop() {
      child.stdin.end();
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
}
