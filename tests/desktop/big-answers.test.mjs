// Answers larger than the session bus carries in one message: a history of
// more than 128 MiB (two 70 MB texts copied with xclip and a PNG over
// 64 MiB), and then every `vemra` command. Each must answer, and afterwards
// the program must still own its bus name and show its tray item. Run
// inside scripts/with-desktop (its private session bus).

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  CREATE_STORE_BIN,
  VEMRA_BIN,
  isViewable,
  makeDataDir,
  removeDir,
  requireWindowManager,
  run,
  busName,
  startAndWaitForPopup,
  vemraCli,
  waitFor,
} from './support/desktop.mjs';
import { findTray } from './support/dbusmenu.mjs';
import { clearClipboard, copyWithXclip, databasePath, encodePng, readClipboard, stopAllClients, storedRows } from './support/road.mjs';

const MB = 1 << 20;
const sha256 = (data) => createHash('sha256').update(data).digest('hex');

async function answered(dataDir, args) {
  const done = await vemraCli(dataDir, args);
  assert.equal(done.code, 0, `vemra ${args.join(' ')}: ${done.stderr}`);
  return done;
}

async function ownsName(name) {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
  return /true/.test(stdout);
}

// A 4200 x 4200 picture of noise: its PNG does not compress, over 64 MiB.
function bigPng() {
  const png = encodePng(4200, 4200, randomBytes(4200 * 4200 * 4));
  assert.ok(png.length > 64 * MB);
  return png;
}

describe('answers over the session bus limits', () => {
  let dataDir;
  let scratch;
  let vemra;
  let win;
  let name;
  let png;
  let imageId;
  const texts = [
    { marker: 'firstbig', text: null, id: null },
    { marker: 'secondbig', text: null, id: null },
  ];

  before(async () => {
    await requireWindowManager();
    await clearClipboard();
    dataDir = await makeDataDir();
    scratch = await mkdtemp(path.join(tmpdir(), 'vemra-big-'));
    // The image goes into the store before the start (sqlite3 reads it from
    // a file: far too long for a command line).
    png = bigPng();
    const pngFile = path.join(scratch, 'big.png');
    await writeFile(pngFile, png);
    const created = await run(CREATE_STORE_BIN, [dataDir]);
    assert.equal(created.code, 0, created.stderr);
    const inserted = await run('sqlite3', [databasePath(dataDir),
      `INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)
        VALUES ('image', '4200x4200', readfile('${pngFile}'), 'gimp', '${sha256(png)}', strftime('%s','now') - 60, ${png.length});
       SELECT last_insert_rowid();`]);
    assert.equal(inserted.code, 0, inserted.stderr);
    imageId = Number(inserted.stdout.trim());

    ({ vemra, win } = await startAndWaitForPopup(dataDir));
    await vemra.waitForPage();
    name = busName(dataDir);
    await waitFor(async () => (await vemraCli(dataDir, ['status'])).code === 0, { what: 'the bus name' });
    await findTray(vemra.pid);

    for (const [index, entry] of texts.entries()) {
      entry.text = `${entry.marker} ${'x'.repeat(70 * MB)} end`;
      const xclip = copyWithXclip(entry.text);
      await xclip.served(1, 120000);
      const rows = await waitFor(async () => {
        const found = await storedRows(dataDir, `byte_size = ${Buffer.byteLength(entry.text)} AND substr(content_text, 1, 9) = '${entry.marker.padEnd(9).slice(0, 9)}'`);
        return found.length > 0 ? found : null;
      }, { timeout: 120000, interval: 200, what: `the ${index + 1}. big text stored` });
      entry.id = rows[0].id;
    }
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    if (dataDir) await removeDir(dataDir);
    if (scratch) await removeDir(scratch);
  });

  test('every command answers, and the program stays on the bus with its tray', async () => {
    const ids = [texts[1].id, texts[0].id, imageId];

    const status = JSON.parse((await answered(dataDir, ['status', '--json'])).stdout.toString());
    assert.equal(status.entries, 3);
    assert.match((await answered(dataDir, ['status'])).stdout.toString(), /^Vemra \S+ is running\nRecording: on\nEntries: 3\n/);

    const lines = (await answered(dataDir, ['list'])).stdout.toString().trimEnd().split('\n');
    assert.deepEqual(lines.map((line) => Number(line.trim().split(/\s+/)[0])), ids);
    assert.match(lines[0], /secondbig x+/);

    // The JSON list is the exact list form, whole texts included.
    const listed = JSON.parse((await answered(dataDir, ['list', '--json'])).stdout.toString());
    assert.deepEqual(listed.map((e) => e.id), ids);
    for (const [index, entry] of [texts[1], texts[0]].entries()) {
      assert.equal(listed[index].contentText.length, entry.text.length);
      assert.equal(sha256(listed[index].contentText), sha256(entry.text), `entry ${entry.id}'s whole text`);
    }
    assert.equal(listed[2].contentType, 'image');

    const found = JSON.parse((await answered(dataDir, ['search', '--json', 'secondbig'])).stdout.toString());
    assert.equal(found.total, 1);
    assert.deepEqual(found.items.map((e) => e.id), [texts[1].id]);
    assert.equal(sha256(found.items[0].contentText), sha256(texts[1].text));
    const foundLines = (await answered(dataDir, ['search', 'firstbig'])).stdout.toString().trimEnd().split('\n');
    assert.equal(foundLines.length, 1);
    assert.match(foundLines[0], new RegExp(`^\\s*${texts[0].id}\\s+text`));

    for (const entry of texts) {
      const got = await answered(dataDir, ['get', String(entry.id)]);
      assert.equal(got.stdout.length, Buffer.byteLength(entry.text));
      assert.equal(sha256(got.stdout), sha256(entry.text), `vemra get ${entry.id} gives the whole text`);
    }
    const image = await answered(dataDir, ['get', String(imageId)]);
    assert.equal(image.stdout.length, png.length);
    assert.equal(sha256(image.stdout), sha256(png), 'vemra get gives the stored PNG');

    await answered(dataDir, ['copy', String(texts[0].id)]);
    await waitFor(async () => {
      const { code, stdout } = await readClipboard();
      return code === 0 && stdout.length === texts[0].text.length && sha256(stdout) === sha256(texts[0].text);
    }, { timeout: 120000, interval: 500, what: 'the big text on the clipboard' });

    const added = Number((await answered(dataDir, ['add', 'a small text beside the big ones'])).stdout.toString().trim());
    assert.ok(added > 0);
    assert.equal(JSON.parse((await answered(dataDir, ['status', '--json'])).stdout.toString()).entries, 4);
    await answered(dataDir, ['delete', String(added)]);
    assert.equal(JSON.parse((await answered(dataDir, ['status', '--json'])).stdout.toString()).entries, 3);

    for (const [command, visible] of [['show', true], ['hide', false], ['toggle', true], ['toggle', false]]) {
      await answered(dataDir, [command]);
      await waitFor(async () => (await isViewable(win)) === visible, { what: `the popup visible=${visible} after ${command}` });
    }
    await answered(dataDir, ['pause']);
    assert.equal(JSON.parse((await answered(dataDir, ['status', '--json'])).stdout.toString()).paused, true);
    await answered(dataDir, ['resume']);
    assert.equal(JSON.parse((await answered(dataDir, ['status', '--json'])).stdout.toString()).paused, false);

    // The old one-message methods refuse an answer over their bound with an
    // error that names the method to use, instead of breaking the connection.
    const tooLarge = await run('gdbus', ['call', '--session', '--dest', name, '--object-path', '/com/vemra/Vemra',
      '--method', 'com.vemra.Vemra1.GetImage', String(imageId)]);
    assert.notEqual(tooLarge.code, 0);
    assert.match(tooLarge.stderr, /com\.vemra\.Vemra1\.Error\.TooLarge.*GetImageFd/s);

    assert.equal(await ownsName(name), true, 'the program still owns its bus name');
    assert.equal(vemra.exit ?? null, null, 'the program still runs');
    const tray = await findTray(vemra.pid);
    assert.ok((await tray.layout()).length > 0, 'the tray item still answers');
    assert.doesNotMatch(vemra.stderr, /lost the connection|lost its session-bus connection/);
  });
});
