// The `vemra` command and the session-bus interface with the real program:
// each subcommand against a running Vemra (started once for the group), the
// reading commands against a store with no Vemra running (which they must
// leave exactly as it was), the messages when none runs, and the bus
// interface as any other client sees it (gdbus introspect / gdbus call /
// dbus-send), bad arguments included. Run inside scripts/with-desktop (its
// private session bus).

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { realpathSync } from 'node:fs';
import { stat, readFile } from 'node:fs/promises';
import path from 'node:path';
import {
  VEMRA_BIN,
  busName,
  fillHistory,
  isViewable,
  makeDataDir,
  removeDir,
  requireWindowManager,
  run,
  startAndWaitForPopup,
  vemraCli,
  waitFor,
} from './support/desktop.mjs';
import {
  clearClipboard,
  databasePath,
  encodePng,
  invoke,
  listenForChanges,
  readClipboard,
  stopAllClients,
  storedRows,
  waitForChanges,
} from './support/road.mjs';

const OBJECT = '/com/vemra/Vemra';
const IFACE = 'com.vemra.Vemra1';

function gdbusCall(name, method, args = []) {
  return run('gdbus', ['call', '--session', '--dest', name, '--object-path', OBJECT, '--method', `${IFACE}.${method}`, ...args]);
}

async function listJson(dataDir) {
  const listed = await vemraCli(dataDir, ['list', '--json']);
  assert.equal(listed.code, 0, listed.stderr);
  return JSON.parse(listed.stdout.toString());
}

async function fileState(file) {
  const info = await stat(file);
  return { bytes: (await readFile(file)).toString('base64'), mtimeMs: info.mtimeMs, size: info.size };
}

const PNG = encodePng(2, 2, Buffer.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]));

// A history with three texts and one image; answers the image's id.
async function makeHistory(dataDir) {
  await fillHistory(dataDir, [
    { text: 'oldest entry', source: 'xterm', age: 3 * 86400 },
    { text: 'a multi-line text\nwith a second line', source: 'org.example.Editor', age: 7200 },
    { text: 'newest text \u65e5\u672c\u8a9e', source: null, age: 300 },
  ]);
  const sql = `INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)
    VALUES ('image', '2x2', X'${PNG.toString('hex')}', 'gimp', '${'e'.repeat(64)}', strftime('%s','now') - 60, ${PNG.length});
    SELECT last_insert_rowid();`;
  const { code, stdout, stderr } = await run('sqlite3', [databasePath(dataDir), sql]);
  assert.equal(code, 0, stderr);
  return Number(stdout.trim());
}

describe('vemra commands against a running Vemra', () => {
  let dataDir;
  let vemra;
  let win;
  let imageId;
  let name;

  before(async () => {
    await requireWindowManager();
    // Nothing on the clipboard for the watcher to take up at start.
    await clearClipboard();
    dataDir = await makeDataDir();
    imageId = await makeHistory(dataDir);
    ({ vemra, win } = await startAndWaitForPopup(dataDir));
    await vemra.waitForPage();
    name = busName(dataDir);
    await waitFor(async () => (await vemraCli(dataDir, ['status'])).code === 0, { what: 'the bus name' });
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    if (dataDir) await removeDir(dataDir);
  });

  test('the interface is introspectable with every method, its types and the signal', async () => {
    const { code, stdout, stderr } = await run('gdbus', ['introspect', '--session', '--xml', '--dest', name, '--object-path', OBJECT]);
    assert.equal(code, 0, stderr);
    const iface = stdout.slice(stdout.indexOf(`<interface name="${IFACE}">`));
    assert.ok(iface.length > 0, stdout);
    const signature = (method) => {
      const body = new RegExp(`<method name="${method}">([\\s\\S]*?)</method>`).exec(iface)?.[1];
      assert.ok(body !== undefined, `method ${method} is missing`);
      return [...body.matchAll(/<arg[^>]*type="([^"]+)"[^>]*direction="(in|out)"/g)].map((m) => `${m[2]} ${m[1]}`).join(', ');
    };
    const expected = {
      Show: '', Hide: '', Toggle: '', Pause: '', Resume: '', Clear: '',
      GetState: 'out s', List: 'in x, in x, out s', GetText: 'in x, out s', GetImage: 'in x, out ay',
      Copy: 'in x', Add: 'in s, out x', Delete: 'in x, out b', Search: 'in s, in x, in x, out s',
      // The same answers of any size, as a file descriptor.
      ListFd: 'in x, in x, out h', SearchFd: 'in s, in x, in x, out h', GetTextFd: 'in x, out h', GetImageFd: 'in x, out h',
    };
    for (const [method, args] of Object.entries(expected)) assert.equal(signature(method), args, method);
    assert.match(iface, /<signal name="HistoryChanged">/);
    assert.match(iface, /org\.gtk\.GDBus\.DocString/);
    // A data directory given with VEMRA_DATA_DIR does not take the plain name.
    const plain = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'com.vemra.Vemra']);
    assert.match(plain.stdout, /false/);
  });

  test('status, list and get show the history; --json is the exact list form', async () => {
    const status = await vemraCli(dataDir, ['status']);
    assert.equal(status.code, 0, status.stderr);
    assert.match(status.stdout.toString(), /^Vemra \S+ is running\nRecording: on\nEntries: 4\nStore: .*vemra\.db\n$/);
    const state = JSON.parse((await vemraCli(dataDir, ['status', '--json'])).stdout.toString());
    assert.deepEqual(Object.keys(state), ['paused', 'entries', 'version', 'databasePath']);
    assert.equal(state.entries, 4);

    const lines = (await vemraCli(dataDir, ['list'], { env: { COLUMNS: '50' } })).stdout.toString().trimEnd().split('\n');
    assert.equal(lines.length, 4);
    assert.match(lines[0], new RegExp(`^${imageId}  image  1m    gimp +2x2$`));
    assert.match(lines[1], /^\d  text   5m    -  +newest text \u65e5/);
    assert.match(lines[2], /^\d  text   2h    org\.example\.Edi\u2026  a multi-line te\u2026$/);
    assert.match(lines[3], /^\d  text   3d    xterm  +oldest entry$/);
    for (const line of lines) assert.ok([...line].length <= 50, line);
    const two = (await vemraCli(dataDir, ['list', '-n', '2'])).stdout.toString().trimEnd().split('\n');
    assert.equal(two.length, 2);

    const json = await listJson(dataDir);
    const viaBus = await gdbusCall(name, 'List', ['int64 -1', 'int64 -1']);
    assert.equal(viaBus.code, 0, viaBus.stderr);
    // gdbus prints the string in GVariant text form: ('<json>',)
    assert.match(viaBus.stdout, /^\('\[\{"id":/);
    assert.deepEqual(json.map((e) => e.contentText), ['2x2', 'newest text \u65e5\u672c\u8a9e', 'a multi-line text\nwith a second line', 'oldest entry']);
    assert.deepEqual(Object.keys(json[0]), ['id', 'contentType', 'contentText', 'contentBlob', 'sourceApp', 'hash', 'createdAt', 'byteSize', 'pinned']);

    const textId = json[2].id;
    const text = await vemraCli(dataDir, ['get', String(textId)]);
    assert.equal(text.code, 0, text.stderr);
    assert.equal(text.stdout.toString(), 'a multi-line text\nwith a second line');
    const image = await vemraCli(dataDir, ['get', String(imageId)]);
    assert.equal(image.code, 0, image.stderr);
    assert.ok(image.stdout.equals(PNG), 'the image comes out as the stored PNG');
  });

  test('toggle, show and hide the popup', async () => {
    assert.equal(await isViewable(win), false);
    for (const [args, visible] of [[['toggle'], true], [['toggle'], false], [['show'], true], [['show'], true], [['hide'], false], [['hide'], false]]) {
      const done = await vemraCli(dataDir, args);
      assert.equal(done.code, 0, done.stderr);
      await waitFor(async () => (await isViewable(win)) === visible, { what: `popup visible=${visible} after ${args}` });
    }
  });

  test('pause and resume are stored and shown by status', async () => {
    assert.equal((await vemraCli(dataDir, ['pause'])).code, 0);
    assert.match((await vemraCli(dataDir, ['status'])).stdout.toString(), /Recording: paused/);
    await waitFor(async () => (await run('sqlite3', [databasePath(dataDir), "SELECT value FROM settings WHERE key = 'is_paused'"])).stdout.trim() === 'true', { what: 'is_paused stored' });
    assert.equal((await vemraCli(dataDir, ['resume'])).code, 0);
    assert.match((await vemraCli(dataDir, ['status'])).stdout.toString(), /Recording: on/);
  });

  test('add from a pipe records an entry, the page reloads and HistoryChanged is sent', async () => {
    await listenForChanges(vemra);
    const monitor = spawn('gdbus', ['monitor', '--session', '--dest', name], { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    monitor.stdout.on('data', (chunk) => (seen += chunk));
    try {
      await waitFor(() => seen.length > 0, { what: 'gdbus monitor to start' });
      const added = await vemraCli(dataDir, ['add'], { input: 'piped text \u00e9\n' });
      assert.equal(added.code, 0, added.stderr);
      const id = Number(added.stdout.toString().trim());
      assert.ok(id > 0, added.stdout.toString());
      const first = (await listJson(dataDir))[0];
      assert.equal(first.id, id);
      assert.equal(first.contentText, 'piped text \u00e9\n');
      await waitForChanges(vemra, 1);
      await waitFor(
        () => vemra.evaluate(`return [...document.querySelectorAll('.grid .card')].some((card) => card.dataset.id === '${id}');`),
        { what: 'the new card in the page' },
      );
      await waitFor(() => seen.includes(`${IFACE}.HistoryChanged`), { what: 'the HistoryChanged signal' });
      // From the arguments too; a text already there moves to the top under its id.
      const again = await vemraCli(dataDir, ['add', 'oldest', 'entry']);
      assert.equal(again.code, 0, again.stderr);
      assert.equal((await listJson(dataDir))[0].contentText, 'oldest entry');
    } finally {
      process.kill(monitor.pid, 'SIGTERM');
    }
  });

  test('copy puts the entry on the clipboard', async () => {
    const entry = (await listJson(dataDir)).find((e) => e.contentText.startsWith('a multi-line'));
    const copied = await vemraCli(dataDir, ['copy', String(entry.id)]);
    assert.equal(copied.code, 0, copied.stderr);
    const clip = await readClipboard();
    assert.equal(clip.stdout, entry.contentText);
    // The watcher takes the program's own copy up as the newest entry; the
    // tests after this one read the store, so that has to have happened.
    await waitFor(async () => (await listJson(dataDir))[0].contentText === entry.contentText, {
      what: 'the copied text recorded as the newest entry',
    });
  });

  test('bad arguments are refused with D-Bus errors and change nothing', async () => {
    const before = await storedRows(dataDir);
    const cases = [
      [['GetText', ['999999']], /com\.vemra\.Vemra1\.Error\.NotFound: Item not found/],
      [['GetImage', ['999999']], /com\.vemra\.Vemra1\.Error\.NotFound: Item not found/],
      [['GetImage', [String(before.find((r) => r.content_type === 'text').id)]], /com\.vemra\.Vemra1\.Error\.NoImage/],
      [['Copy', ['999999']], /com\.vemra\.Vemra1\.Error\.NotFound: Item not found/],
      [['Add', ['']], /com\.vemra\.Vemra1\.Error\.InvalidArgument: The text is empty/],
    ];
    for (const [[method, args], pattern] of cases) {
      const answer = await gdbusCall(name, method, args);
      assert.notEqual(answer.code, 0, `${method} ${args}`);
      assert.match(answer.stderr, pattern, `${method} ${args}`);
    }
    const deleted = await gdbusCall(name, 'Delete', ['999999']);
    assert.equal(deleted.stdout.trim(), '(false,)');
    // Wrong types reach the program from a client that does not read the
    // introspection data, and are refused by the bus library.
    for (const args of [['com.vemra.Vemra1.GetText', 'string:12'], ['com.vemra.Vemra1.Add', 'int64:5'], ['com.vemra.Vemra1.List', 'int64:5']]) {
      const answer = await run('dbus-send', ['--session', '--print-reply', `--dest=${name}`, OBJECT, ...args]);
      assert.notEqual(answer.code, 0, args.join(' '));
      assert.match(answer.stderr, /org\.freedesktop\.DBus\.Error\.InvalidArgs/, args.join(' '));
    }
    // A text over the size limit, through the command (too large for a
    // command-line argument), is refused by the program with its message.
    const huge = await vemraCli(dataDir, ['add'], { input: Buffer.alloc(65 << 20, 'x') });
    assert.equal(huge.code, 1);
    assert.equal(huge.stderr, 'vemra: The text is too large to save: 65.0 MB (at most 64 MB)\n');
    for (const [args, message] of [
      [['get', '999999'], 'vemra: no entry has id 999999\n'],
      [['copy', '999999'], 'vemra: no entry has id 999999\n'],
      [['delete', '999999'], 'vemra: no entry has id 999999\n'],
      [['add'], 'vemra: The text is empty\n'],
      [['clear'], 'vemra: clear deletes every entry; add --yes to confirm when standard input is not a terminal\n'],
    ]) {
      const answer = await vemraCli(dataDir, args);
      assert.equal(answer.code, 1, args.join(' '));
      assert.equal(answer.stderr, message, args.join(' '));
    }
    assert.deepEqual(await storedRows(dataDir), before);
    assert.equal(vemra.exit, null, 'the program still runs');
  });

  test('search lists the entries that hold every word; --json is the search form', async () => {
    const found = await vemraCli(dataDir, ['search', 'MULTI', 'second']);
    assert.equal(found.code, 0, found.stderr);
    // The fixture's entry, and the same text added through the command by
    // an earlier test.
    const lines = found.stdout.toString().trimEnd().split('\n');
    assert.ok(lines.length >= 1, found.stdout.toString());
    for (const line of lines) assert.match(line, /a multi-line text$/);
    const result = JSON.parse((await vemraCli(dataDir, ['search', '--json', 'oldest'])).stdout.toString());
    assert.equal(result.query, 'oldest');
    assert.equal(result.total, result.items.length);
    const oldest = result.items.find((item) => item.contentText === 'oldest entry');
    assert.deepEqual(oldest.matches, [[0, 6]]);
    for (const item of result.items) assert.match(item.contentText, /oldest/i);
    const viaBus = await gdbusCall(name, 'Search', ['"oldest"', 'int64 10', 'int64 -1']);
    assert.equal(viaBus.code, 0, viaBus.stderr);
    const tooLong = await gdbusCall(name, 'Search', [`"${'x'.repeat(1001)}"`, 'int64 10', 'int64 -1']);
    assert.match(tooLong.stderr, /com\.vemra\.Vemra1\.Error\.InvalidArgument: Search text is too long/);
    const none = await vemraCli(dataDir, ['search', 'nowhere-to-be-found']);
    assert.equal(none.code, 0);
    assert.equal(none.stdout.length, 0);
  });

  test('every change the page makes sends HistoryChanged once', async () => {
    const monitor = spawn('gdbus', ['monitor', '--session', '--dest', name], { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    monitor.stdout.on('data', (chunk) => (seen += chunk));
    const signals = () => seen.split(`${IFACE}.HistoryChanged`).length - 1;
    try {
      await waitFor(() => seen.length > 0, { what: 'gdbus monitor to start' });
      const added = await vemraCli(dataDir, ['add', 'changed from the page']);
      assert.equal(added.code, 0, added.stderr);
      const id = Number(added.stdout.toString().trim());
      await waitFor(() => signals() >= 1, { what: 'the signal of the add' });
      const steps = [
        ['pin_item', { id }],
        ['unpin_item', { id }],
        ['update_item_text', { id, text: 'edited on the page' }],
        ['delete_item', { id }],
        ['undo_delete', {}],
        ['clear_history', {}],
        // Last, so that a second signal of the step before would be seen
        // before this one's.
        ['add_item', { text: 'after the clear' }],
      ];
      let expected = signals();
      for (const [command, args] of steps) {
        const answer = await invoke(vemra, command, args);
        assert.equal(answer.error, undefined, command);
        expected += 1;
        await waitFor(() => signals() >= expected, { what: `the signal of ${command}` });
        assert.equal(signals(), expected, command);
      }
    } finally {
      process.kill(monitor.pid, 'SIGTERM');
    }
  });

  test('delete removes one entry and clear --yes keeps nothing', async () => {
    const [first] = await listJson(dataDir);
    const deleted = await vemraCli(dataDir, ['delete', String(first.id)]);
    assert.equal(deleted.code, 0, deleted.stderr);
    assert.ok(!(await listJson(dataDir)).some((e) => e.id === first.id));
    const cleared = await vemraCli(dataDir, ['clear', '--yes']);
    assert.equal(cleared.code, 0, cleared.stderr);
    assert.deepEqual(await listJson(dataDir), []);
    assert.deepEqual(await storedRows(dataDir), []);
    await waitFor(
      () => vemra.evaluate(`return document.querySelectorAll('.grid .card').length === 0;`),
      { what: 'the page to empty its grid' },
    );
  });
});

describe('vemra commands without a running Vemra', () => {
  let dataDir;
  let imageId;

  before(async () => {
    dataDir = await makeDataDir();
    imageId = await makeHistory(dataDir);
    // A store the program has opened once since the rows were written, as
    // every store it recorded into: opening fills in what search reads.
    const { vemra } = await startAndWaitForPopup(dataDir);
    await vemra.stop();
  });

  after(async () => {
    if (dataDir) await removeDir(dataDir);
  });

  test('list, get and their --json read the store and never change it', async () => {
    const file = databasePath(dataDir);
    const before = await fileState(file);
    const json = await listJson(dataDir);
    assert.equal(json.length, 4);
    assert.equal(json[0].id, imageId);
    const lines = (await vemraCli(dataDir, ['list'])).stdout.toString().trimEnd().split('\n');
    assert.equal(lines.length, 4);
    const text = await vemraCli(dataDir, ['get', String(json[3].id)]);
    assert.equal(text.stdout.toString(), 'oldest entry');
    const image = await vemraCli(dataDir, ['get', String(imageId)]);
    assert.ok(image.stdout.equals(PNG));
    const found = JSON.parse((await vemraCli(dataDir, ['search', '--json', 'newest'])).stdout.toString());
    assert.equal(found.total, 1);
    assert.equal((await vemraCli(dataDir, ['search', 'newest'])).stdout.toString().split('\n').length, 2);
    assert.deepEqual(await fileState(file), before);
  });

  test('commands that need the program say that it is not running', async () => {
    const dir = realpathSync(path.join(dataDir, 'com.vemra.app'));
    for (const args of [['toggle'], ['show'], ['pause'], ['resume'], ['status'], ['copy', '1'], ['add', 'x'], ['delete', '1'], ['clear', '--yes']]) {
      const answer = await vemraCli(dataDir, args);
      assert.equal(answer.code, 1, args.join(' '));
      assert.equal(answer.stderr, `vemra: Vemra is not running (data directory ${dir})\n`, args.join(' '));
      assert.equal(answer.stdout.length, 0);
    }
  });

  test('a missing store, an older schema and bad arguments are told plainly', async () => {
    const empty = await makeDataDir();
    try {
      const none = await vemraCli(empty, ['list']);
      assert.equal(none.code, 1);
      assert.match(none.stderr, /^vemra: There is no history store at .*vemra\.db/);
      await run('sqlite3', [databasePath(dataDir), 'PRAGMA user_version = 1']);
      const older = await vemraCli(dataDir, ['list']);
      assert.equal(older.code, 1);
      assert.match(older.stderr, /was written by an older version of Vemra \(schema 1; this version reads \d+\); start Vemra once/);
    } finally {
      await removeDir(empty);
    }
    for (const [args, message] of [
      [['frobnicate'], 'vemra: unknown command "frobnicate" (see vemra --help)\n'],
      [['get', 'abc'], 'vemra: the entry id "abc" is not a whole number above 0\n'],
    ]) {
      const answer = await vemraCli(dataDir, args);
      assert.equal(answer.code, 1);
      assert.equal(answer.stderr, message);
    }
    const help = await vemraCli(dataDir, ['--help']);
    assert.equal(help.code, 0);
    assert.match(help.stdout.toString(), /^Usage: vemra/);
    assert.match((await vemraCli(dataDir, ['--version'])).stdout.toString(), /^vemra \d+\.\d+\.\d+\n$/);
  });
});

// Runs `vemra ARGS` with its standard output on a pipe that is closed once
// the first bytes have come, long before the command has written all: as
// `vemra list | head -n 1` does. Resolves with {first, code, signal, stderr}.
function vemraIntoClosedPipe(dataDir, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(VEMRA_BIN, args, {
      env: { ...process.env, VEMRA_DATA_DIR: dataDir, COLUMNS: '80' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    let first = null;
    const timer = setTimeout(() => {
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {}
    }, 60000);
    child.stdout.once('data', (chunk) => {
      first = String(chunk);
      child.stdout.destroy();
    });
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ first, code, signal, stderr });
    });
  });
}

// Five texts, the second and fourth newest pinned (the older pin first),
// and many older ones: far more output than a pipe holds.
const MANY = 4000;
async function makePinnedHistory(dataDir) {
  await fillHistory(dataDir, ['text e', 'text d', 'text c', 'text b', 'text a'].map((text, i) => ({ text, age: 10 + i })));
  const sql = `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${MANY})
    INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size)
      SELECT 'text', 'filler ' || i || ' ' || printf('%.60c', 'x'), NULL, printf('%064d', i), strftime('%s','now') - 1000 - i, 70 FROM n;
    INSERT INTO item_pins (item_id, pinned_at, position)
      SELECT id, 1, CASE content_text WHEN 'text b' THEN 1 ELSE 2 END FROM clipboard_items
       WHERE content_text IN ('text b', 'text d');`;
  const { code, stderr } = await run('sqlite3', [databasePath(dataDir), sql]);
  assert.equal(code, 0, stderr);
}

// What `list -n N`, `search -n N` and the bus's List and Search answer: at
// most N entries, the pins first as the popup shows them; and a reader that
// goes away early ends the command quietly, as it ends any program in a
// pipeline (SIGPIPE, no message). With and without a running Vemra.
describe('vemra list -n and a closed pipe', () => {
  let dataDir;
  let vemra;

  before(async () => {
    await requireWindowManager();
    dataDir = await makeDataDir();
    await makePinnedHistory(dataDir);
  });

  after(async () => {
    await vemra?.stop();
    if (dataDir) await removeDir(dataDir);
  });

  const pinsFirst = ['text b', 'text d', 'text e', 'text c', 'text a'];
  const cases = [
    { limit: 1, texts: pinsFirst.slice(0, 1) }, // fewer than the pins
    { limit: 2, texts: pinsFirst.slice(0, 2) }, // as many as the pins
    { limit: 4, texts: pinsFirst.slice(0, 4) }, // more than the pins
  ];

  async function checkLimits(running) {
    for (const { limit, texts } of cases) {
      const what = `-n ${limit}, ${running ? 'running' : 'not running'}`;
      const json = JSON.parse((await vemraCli(dataDir, ['list', '-n', String(limit), '--json'])).stdout.toString());
      assert.deepEqual(json.map((e) => e.contentText), texts, what);
      const lines = (await vemraCli(dataDir, ['list', '-n', String(limit)])).stdout.toString().trimEnd().split('\n');
      assert.equal(lines.length, limit, what);
      lines.forEach((line, i) => assert.match(line, new RegExp(`${texts[i]}$`), what));
      const found = JSON.parse((await vemraCli(dataDir, ['search', '-n', String(limit), '--json', 'text'])).stdout.toString());
      assert.deepEqual(found.items.map((e) => e.contentText), texts, what);
      assert.equal(found.total, 5, what);
      if (running) {
        for (const chars of [-1, 20]) {
          const listed = await gdbusCall(busName(dataDir), 'List', [`int64 ${limit}`, `int64 ${chars}`]);
          assert.equal(listed.code, 0, listed.stderr);
          assert.equal((listed.stdout.match(/"contentText":/g) ?? []).length, limit, `${what}, List chars ${chars}`);
          assert.match(listed.stdout, new RegExp(`^\\('\\[\\{"id":\\d+,"contentType":"text","contentText":"${texts[0]}"`), what);
        }
      }
    }
    // Without -n, as many as the popup's list holds; -n 0 none.
    assert.equal((await vemraCli(dataDir, ['list'])).stdout.toString().trimEnd().split('\n').length, 200);
    assert.equal((await vemraCli(dataDir, ['list', '-n', '0'])).stdout.length, 0);
    if (running) {
      // A negative limit is every entry.
      const all = await gdbusCall(busName(dataDir), 'List', ['int64 -1', 'int64 0']);
      assert.equal((all.stdout.match(/"contentText":/g) ?? []).length, MANY + 5);
    }
  }

  async function checkClosedPipe() {
    const all = String(MANY + 5);
    for (const [args, start] of [
      [['list', '-n', all], /^ *\d+  text  .* text b\n/],
      [['list', '-n', all, '--json'], /^\[\{"id":\d+,"contentType":"text","contentText":"text b"/],
      [['search', '-n', all, 'filler'], /^ *\d+  text  .* filler 0 x/],
    ]) {
      const ended = await vemraIntoClosedPipe(dataDir, args);
      assert.match(ended.first, start, args.join(' '));
      assert.equal(ended.stderr, '', args.join(' '));
      assert.deepEqual([ended.code, ended.signal], [null, 'SIGPIPE'], args.join(' '));
    }
  }

  test('with Vemra running', async () => {
    ({ vemra } = await startAndWaitForPopup(dataDir));
    await waitFor(async () => (await vemraCli(dataDir, ['status'])).code === 0, { what: 'the bus name' });
    await checkLimits(true);
    await checkClosedPipe();
  });

  // On the store the program has opened once (which fills in what search
  // reads), as every store it recorded into.
  test('without a running Vemra', async () => {
    await vemra?.stop();
    vemra = null;
    await checkLimits(false);
    await checkClosedPipe();
  });
});
