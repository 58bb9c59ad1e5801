// Other programs a desktop test starts: each a child process with its
// output collected and a stop by its own PID, kept in a set so that a
// suite's `after` hook stops whatever is still running.

import { once } from 'node:events';
import { stopProcess, waitFor } from './desktop.mjs';

// A child process with its output collected and a stop by PID.
export class Child {
  constructor(child, what) {
    this.child = child;
    this.what = what;
    this.pid = child.pid;
    this.stdout = '';
    this.stderr = '';
    this.exit = null;
    this.exited = once(child, 'exit').then(([code, signal]) => (this.exit = { code, signal }));
    child.stdout?.on('data', (chunk) => (this.stdout += chunk));
    child.stderr?.on('data', (chunk) => (this.stderr += chunk));
    child.stdin?.on('error', () => {});
  }

  async waitForOutput(pattern, { stream = 'stdout', timeout = 10000, what } = {}) {
    return waitFor(
      () => {
        const match = pattern.exec(this[stream]);
        if (match) return match;
        if (this.exit) throw new Error(`${this.what} exited: ${JSON.stringify(this.exit)} ${this.stderr}`);
        return null;
      },
      { timeout, what: what ?? `${this.what} to print ${pattern}` },
    );
  }

  async stop() {
    return stopProcess(this, 3000);
  }
}

// The processes started through one module.
export class ClientSet {
  constructor() {
    this.started = new Set();
  }

  track(child, what) {
    const tracked = new Child(child, what);
    this.started.add(tracked);
    tracked.exited.then(() => this.started.delete(tracked));
    return tracked;
  }

  async stopAll() {
    await Promise.all([...this.started].map((child) => child.stop()));
  }
}
