// The real core for one page: the program's store and commands in a child
// process (page_core_server, built by CMake with the tests), with its own
// data directory, spoken to one JSON line at a time. VEMRA_PAGE_CORE_SERVER
// names the binary (scripts/run-tests sets it); without it the build
// directory's is used when it exists.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../', import.meta.url));

export function coreServerPath() {
  const named = process.env.VEMRA_PAGE_CORE_SERVER;
  if (named) {
    if (!existsSync(named)) throw new Error(`VEMRA_PAGE_CORE_SERVER names ${named}, which does not exist; build it with cmake --build BUILD_DIR --target page_core_server`);
    return named;
  }
  const built = join(root, 'build/tests/ui/page_core_server');
  if (existsSync(built)) return built;
  throw new Error('The page tests need the core server: build it (cmake -DVEMRA_BUILD_TESTS=ON, target page_core_server) '
    + 'and set VEMRA_PAGE_CORE_SERVER to it, as scripts/run-tests ui does');
}

// Starts a server; onEvent(name, payload) hears the core's events in the
// order the core emitted them. request(name, args) resolves with
// {ok: value} or {error: text}.
export async function startCore(onEvent) {
  const binary = coreServerPath();
  const dir = await mkdtemp(join(tmpdir(), 'vemra-page-'));
  const child = spawn(binary, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let next = 1;
  let ended = null;
  let stopped = null;
  let exitHeard;
  const exited = new Promise((resolve) => {
    exitHeard = resolve;
  });
  const end = (why) => {
    if (ended) return;
    ended = why;
    for (const settle of waiting.values()) settle({ error: ended });
    waiting.clear();
    exitHeard();
  };
  child.once('exit', (code, signal) => end(`the core server ended (${signal ?? code})`));
  child.once('error', (error) => end(`the core server could not run: ${error.message}`));
  child.stdin.on('error', () => {});
  // A test that fails before it closes its page must not keep Node alive
  // (when Node ends, the server's stdin closes and the server ends too):
  // the server holds Node only while an answer or its end is awaited.
  const hold = (held) => {
    for (const handle of [child, child.stdin, child.stdout]) {
      if (held) handle.ref?.();
      else handle.unref?.();
    }
  };
  hold(false);
  createInterface({ input: child.stdout }).on('line', (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      throw new Error(`the core server wrote a line that is not JSON: ${text}`);
    }
    if (typeof message.event === 'string') {
      onEvent(message.event, message.payload ?? null);
      return;
    }
    const settle = waiting.get(message.id);
    if (!settle) return;
    waiting.delete(message.id);
    if (waiting.size === 0) hold(false);
    settle('error' in message ? { error: message.error } : { ok: message.ok ?? null });
  });
  const request = (name, args = {}) => new Promise((resolve) => {
    if (ended) {
      resolve({ error: ended });
      return;
    }
    const id = next++;
    waiting.set(id, resolve);
    hold(true);
    child.stdin.write(`${JSON.stringify({ id, name, args })}\n`);
  });
  // A set-up step or a command that must work: its answer, or a thrown error.
  const must = async (name, args) => {
    const answer = await request(name, args);
    if ('error' in answer) throw new Error(`${name}: ${answer.error}`);
    return answer.ok;
  };
  return {
    dir,
    request,
    must,
    async stop() {
      stopped ??= (async () => {
        hold(true);
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
        await rm(dir, { recursive: true, force: true });
      })();
      return stopped;
    },
  };
}
