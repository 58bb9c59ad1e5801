// What a start says where the user looks: a damaged store is recovered and
// said in a desktop notification, after which the program runs with the
// entries that came back (and a second start says that it runs); a store that cannot be used is said in an urgent
// notification and a message window (stderr is no terminal here) that the
// user closes, and the program ends. A stand-in notification server owns
// org.freedesktop.Notifications on the suite's private session bus. Run
// inside scripts/with-desktop.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { open, readdir, readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { createInterface } from 'node:readline';
import {
  makeDataDir,
  removeDir,
  run,
  skipWelcome,
  sleep,
  startAndWaitForPopup,
  startVemra,
  VEMRA_BIN,
  vemraCli,
  waitFor,
} from './support/desktop.mjs';

const FAKE_NOTIFICATIONS =
  process.env.VEMRA_FAKE_NOTIFICATIONS ??
  path.resolve(path.dirname(VEMRA_BIN), '../../tests/platform/linux/fake_notifications');

async function startNotificationServer() {
  const child = spawn(FAKE_NOTIFICATIONS, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const server = { ready: false, notes: [] };
  lines.on('line', (line) => {
    if (line === 'ready') server.ready = true;
    else server.notes.push(JSON.parse(line));
  });
  const exited = once(child, 'exit');
  await waitFor(() => server.ready, { what: 'the stand-in notification server' });
  server.stop = async () => {
    child.stdin.end();
    await Promise.race([exited, sleep(3000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  };
  return server;
}

// The first mapped window of `pid` whose title matches `name`.
async function shownWindowNamed(name, pid) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', name]);
  return stdout.split('\n').filter(Boolean)[0] ?? null;
}

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');
const storeOf = (dir) => path.join(dir, 'com.vemra.app', 'vemra.db');

async function sqlite(db, sql) {
  const { code, stdout, stderr } = await run('sqlite3', [db, sql]);
  assert.equal(code, 0, stderr);
  return stdout.trim();
}

describe('start-up reports', () => {
  let server;
  before(async () => {
    server = await startNotificationServer();
  });
  after(async () => {
    await server?.stop();
  });

  test('a damaged store is recovered, said in a notification, and the program lists what came back', async () => {
    const dir = await makeDataDir();
    let vemra;
    try {
      await skipWelcome(dir);
      const db = storeOf(dir);
      await sqlite(
        db,
        `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
         INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size)
         SELECT 'text', 'entry ' || i || ' ' || hex(zeroblob(20)), 'h' || i, 1700000000 + i, 50 FROM n;`,
      );
      const leaf = `FROM dbstat WHERE name = 'clipboard_items' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 20`;
      const page = Number(await sqlite(db, `SELECT pageno ${leaf}`));
      const lost = Number(await sqlite(db, `SELECT ncell ${leaf}`));
      const size = Number(await sqlite(db, 'PRAGMA page_size'));
      const file = await open(db, 'r+');
      await file.write(Buffer.alloc(size, 0xa5), 0, size, (page - 1) * size);
      await file.close();
      const damagedHash = await sha256(db);

      // (The store is marked as welcomed already.)
      ({ vemra } = await startAndWaitForPopup(dir, { welcome: true }));
      const note = await waitFor(() => server.notes.find((n) => n.summary === 'Vemra recovered a damaged history'), {
        what: 'the notification of the recovery',
      });
      const aside = (await readdir(path.dirname(db))).filter((name) => /^vemra\.db\.damaged-\d{8}-\d{6}$/.test(name));
      assert.equal(aside.length, 1);
      assert.equal(note.app, 'Vemra');
      assert.match(note.body, new RegExp(`recovered ${3000 - lost} entries`));
      assert.ok(note.body.includes(db) && note.body.includes(path.join(path.dirname(db), aside[0])), note.body);
      assert.match(vemra.stderr, /Vemra: The history store .* was damaged/);
      assert.equal(await sha256(path.join(path.dirname(db), aside[0])), damagedHash);

      const state = JSON.parse((await vemraCli(dir, ['status', '--json'])).stdout.toString());
      assert.equal(state.entries, 3000 - lost);
      const newest = (await vemraCli(dir, ['list', '-n', '1'])).stdout.toString();
      assert.match(newest, /entry 3000 /);

      // A second start on the same directory says that one is running, as
      // a plain notification and without a message window, and ends.
      const second = startVemra(dir, { testMode: false, env: { VEMRA_NO_STARTUP_DIALOG: '' } });
      try {
        const exit = await waitFor(() => second.exit, { what: 'the second start to end' });
        assert.deepEqual(exit, { code: 1, signal: null });
      } finally {
        await second.stop();
      }
      assert.match(second.stderr, /Vemra is already running/);
      const running = server.notes.find((n) => n.summary === 'Vemra is already running');
      assert.ok(running, JSON.stringify(server.notes));
      assert.equal(running.urgency, 1);
      assert.ok(running.body.includes(path.dirname(db)), running.body);
      assert.equal(server.notes.filter((n) => n.summary === 'Vemra could not start').length, 0);
      assert.equal(vemra.exit, null);
    } finally {
      await vemra?.stop();
      await removeDir(dir);
    }
  });

  test('a store that is not SQLite is left alone, said urgently and in a window the user closes', async () => {
    const dir = await makeDataDir();
    try {
      await skipWelcome(dir);
      const db = storeOf(dir);
      const file = await open(db, 'w');
      await file.write(Buffer.alloc(4096, 'J'));
      await file.close();
      const before = await sha256(db);

      const vemra = startVemra(dir, { testMode: false, env: { VEMRA_NO_STARTUP_DIALOG: '' } });
      try {
        const note = await waitFor(() => server.notes.find((n) => n.summary === 'Vemra could not start'), {
          what: 'the notification of the failure',
        });
        assert.equal(note.urgency, 2);
        assert.ok(note.body.startsWith(`Failed to open database ${db}: file is not a database.`), note.body);
        const win = await waitFor(() => shownWindowNamed('^Vemra$', vemra.pid), { what: 'the message window' });
        assert.equal(vemra.exit, null, 'the program waits for its message to be closed');
        const closed = await run('xdotool', ['windowactivate', '--sync', win, 'key', '--clearmodifiers', 'Escape']);
        assert.equal(closed.code, 0, closed.stderr);
        const exit = await waitFor(() => vemra.exit, { what: 'the program to end once its message is closed' });
        assert.deepEqual(exit, { code: 1, signal: null });
        assert.match(vemra.stderr, /Failed to open database .*: file is not a database/);
      } finally {
        await vemra.stop();
      }
      assert.equal(await sha256(db), before);
      assert.deepEqual((await readdir(path.dirname(db))).filter((name) => name.includes('damaged')), []);
    } finally {
      await removeDir(dir);
    }
  });
});
