// The road of one entry through the real program: other X clients put
// content on the clipboard while a window of a known application is active,
// the program records it in its store and tells the page; the page puts an
// entry back and re-activates the application. Run inside
// scripts/with-desktop, with VEMRA_BIN naming the built program and
// VEMRA_X11_TEST_CLIENT the suite's X test client.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, realpath, rm, stat, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import {
  VEMRA_BIN,
  activeWindow,
  makeDataDir,
  pressHotkey,
  removeDir,
  holdFor,
  startAndWaitForPopup,
  waitFor,
} from './support/desktop.mjs';
import {
  activate,
  changes,
  clearClipboard,
  copyWithXclip,
  decodePng,
  encodePng,
  invoke,
  listenForChanges,
  pngSize,
  readClipboard,
  rowWithHash,
  sha256,
  startOwner,
  startVemraFrom,
  startTestWindow,
  stopAllClients,
  storedBytes,
  storedRows,
  testPicture,
  waitForChanges,
  waitForRow,
} from './support/road.mjs';

// The application whose window is active while the tests copy: its
// identifier is its WM_CLASS class name.
const EDITOR = { klass: 'Mousepad', instance: 'mousepad' };

// How long a copied content may take to reach the store before a test
// fails. The program looks at every change at once; the bound only keeps a
// stalled program from hanging the suite.
const RECORDED_WITHIN = 3000;

// Starts the program on an empty clipboard and store, with the page
// listening for "clipboard-changed".
async function startOnEmptyClipboard(options) {
  await clearClipboard();
  const dir = await makeDataDir();
  const { vemra, win } = await startAndWaitForPopup(dir, options);
  await vemra.waitForPage();
  await listenForChanges(vemra);
  return { dir, vemra, win };
}

// Waits until the clock is in a later whole second than `seconds`, so that
// the next capture gets a later `created_at`.
async function nextSecond(seconds) {
  await waitFor(() => Math.floor(Date.now() / 1000) > seconds, { timeout: 3000, interval: 20, what: 'the next second' });
}

describe('the road of one entry: from another program into the history', () => {
  let dir;
  let vemra;
  let win;
  let editor;

  before(async () => {
    ({ dir, vemra, win } = await startOnEmptyClipboard());
    editor = await startTestWindow(EDITOR);
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  test('a text copied in another program is recorded with that program as source, and the page hears of it', async () => {
    assert.deepEqual(await storedRows(dir), [], 'the history starts empty');
    const before = (await changes(vemra)).length;
    const text = 'The road of one entry – “α” ✓';
    const copiedAt = Date.now();
    copyWithXclip(text);

    const row = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: 'the copied text in the store' });
    assert.equal(row.content_type, 'text');
    assert.equal(row.text, text);
    assert.equal(row.source_app, 'Mousepad');
    assert.equal(row.byte_size, Buffer.byteLength(text));
    assert.ok(Math.abs(row.created_at - copiedAt / 1000) <= 2, `created_at ${row.created_at}`);
    assert.equal(row.blob_bytes, null);

    const events = await waitForChanges(vemra, before + 1);
    // The event says what changed: this entry, new, in the list's form.
    const change = events[before].payload;
    assert.equal(change.kind, 'added');
    assert.deepEqual(change.ids, [row.id]);
    assert.deepEqual(change.removed, []);
    assert.equal(change.entry.id, row.id);
    assert.equal(change.entry.contentText, text);
    assert.equal(change.entry.sourceApp, 'Mousepad');
    assert.equal(change.entry.pinned, false);

    // The page's own command sees the same entry first.
    const { value: items } = await invoke(vemra, 'get_clipboard_items');
    assert.equal(items[0].id, row.id);
    assert.equal(items[0].contentText, text);
    assert.equal(items[0].sourceApp, 'Mousepad');
  });

  test('the same text again changes nothing; A, B, A leaves two rows with A on top', async () => {
    const a = 'entry A';
    const b = 'entry B';
    const startEvents = (await changes(vemra)).length;
    copyWithXclip(a);
    const first = await waitForRow(dir, sha256(a), { timeout: RECORDED_WITHIN, what: 'A in the store' });
    await waitForChanges(vemra, startEvents + 1);

    // A again, from a new owner: the program reads it (xclip says so) and
    // finds nothing new. B, copied after that, is then the only change.
    await nextSecond(first.created_at);
    const again = copyWithXclip(a);
    await again.served();
    copyWithXclip(b);
    const rowB = await waitForRow(dir, sha256(b), { timeout: RECORDED_WITHIN, what: 'B in the store' });
    await waitForChanges(vemra, startEvents + 2);
    assert.deepEqual(await rowWithHash(dir, sha256(a)), first, 'A was left as it was');
    assert.equal((await changes(vemra)).length, startEvents + 2, 'no event for A copied again');

    // A once more, in a later second than B: its row moves to the top. (The
    // history keeps whole seconds; rows of one second have no defined order.)
    await nextSecond(rowB.created_at);
    copyWithXclip(a);
    const moved = await waitFor(
      async () => {
        const row = await rowWithHash(dir, sha256(a));
        return row.created_at > rowB.created_at ? row : null;
      },
      { timeout: RECORDED_WITHIN, what: 'A to move to the top' },
    );
    await waitForChanges(vemra, startEvents + 3);
    assert.equal(moved.id, first.id, 'the same row, not a new one');

    const rows = await storedRows(dir, `content_text IN ('${a}', '${b}')`);
    assert.deepEqual(
      rows.map((row) => row.text),
      [a, b],
    );
    const { value: items } = await invoke(vemra, 'get_clipboard_items');
    assert.deepEqual(
      items.filter((item) => item.contentText === a || item.contentText === b).map((item) => item.contentText),
      [a, b],
    );
    assert.equal(items[0].contentText, a);
  });

  test('an image copied as image/png is recorded as a PNG of the same pixels with its size as text', async () => {
    const [width, height] = [321, 123];
    const pixels = testPicture(width, height, { seed: 7, alpha: true });
    const before = (await changes(vemra)).length;
    copyWithXclip(encodePng(width, height, pixels), { target: 'image/png' });

    const row = await waitFor(
      async () => (await storedRows(dir, `content_type = 'image' AND content_text = '${width}x${height}'`))[0],
      { timeout: RECORDED_WITHIN, what: 'the image in the store' },
    );
    assert.equal(row.text, '321x123');
    assert.equal(row.source_app, 'Mousepad');
    const png = await storedBytes(dir, row.id);
    assert.equal(row.byte_size, png.length, 'byte_size is the PNG length');
    assert.equal(row.hash, sha256(png), 'the digest is that of the stored PNG');
    const decoded = decodePng(png);
    assert.deepEqual([decoded.width, decoded.height], [width, height]);
    assert.ok(decoded.pixels.equals(pixels), 'the stored pixels are the copied ones');
    await waitForChanges(vemra, before + 1);
  });

  // The owner is the suite's test client, so the mark can be offered; the
  // unmarked case shows that the same owner is read at all.
  for (const { name, targets, recorded } of [
    {
      name: 'content marked x-kde-passwordManagerHint: secret is not recorded',
      targets: { 'x-kde-passwordManagerHint': 'secret' },
      recorded: false,
    },
    { name: 'the same kind of content without the mark is recorded', targets: {}, recorded: true },
  ]) {
    test(name, async () => {
      const text = `hunter2 ${recorded ? 'public' : 'secret'} ${Date.now()}`;
      const after = `copied after the ${recorded ? 'public' : 'secret'} one ${Date.now()}`;
      // The secret text first; on a signal the same owner sets a plain
      // text, which is recorded: the watcher has looked at both by then.
      const owner = await startOwner({ UTF8_STRING: text, ...targets }, { then: [{ UTF8_STRING: after }] });
      if (recorded) {
        await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: 'the unmarked text' });
      } else {
        // Nothing to wait for but time: the program reads each change at
        // once, so a second is ample for it to have looked.
        await holdFor(1000, 'to see that the marked text is not recorded');
      }
      await owner.next();
      await waitForRow(dir, sha256(after), { timeout: RECORDED_WITHIN, what: 'the text set after it' });
      assert.equal((await rowWithHash(dir, sha256(text))) !== null, recorded);
      await owner.stop();
    });
  }

  // Password managers of the built-in list, by their WM_CLASS, and an
  // application the user added to the list, by its GTK application id.
  for (const { name, window, ignoredApps } of [
    { name: 'KeePassXC (built-in list)', window: { klass: 'KeePassXC', instance: 'keepassxc' } },
    { name: 'Bitwarden (built-in list)', window: { klass: 'Bitwarden', instance: 'bitwarden' } },
    {
      name: 'an application on the user’s list',
      window: { klass: 'Vault', instance: 'vault', gtkAppId: 'org.example.Vault' },
      ignoredApps: JSON.stringify(['org.example.Other', 'org.example.Vault']),
    },
  ]) {
    test(`content copied while ${name} is active is not recorded`, async () => {
      if (ignoredApps) assert.deepEqual(await invoke(vemra, 'set_setting', { key: 'ignored_apps', value: ignoredApps }), { value: null });
      const ignoredWindow = await startTestWindow(window);
      try {
        const secret = `copied in ${name} ${Date.now()}`;
        const copy = copyWithXclip(secret);
        // The program has read the text once xclip has served it; it asks
        // for the active window right after.
        await copy.served();
        await holdFor(300, 'the ignored application kept active while the program asks which one is');
        await activate(editor.win);
        // The ignored text is still on the clipboard; it is not looked at
        // again while the editor is active (more than one pass passes).
        await holdFor(700, 'to see that the ignored text is not taken up later');
        const later = `copied in the editor after ${name} ${Date.now()}`;
        copyWithXclip(later);
        const row = await waitForRow(dir, sha256(later), { timeout: RECORDED_WITHIN, what: 'the later text' });
        assert.equal(row.source_app, 'Mousepad');
        assert.equal(await rowWithHash(dir, sha256(secret)), null, 'the text copied in the ignored application');
      } finally {
        await ignoredWindow.stop();
        if (ignoredApps) await invoke(vemra, 'set_setting', { key: 'ignored_apps', value: '[]' });
        await activate(editor.win);
      }
    });
  }

  test('while recording is paused nothing is read; on resume the current content is recorded', async () => {
    assert.deepEqual(await invoke(vemra, 'toggle_pause'), { value: true });
    try {
      const events = (await changes(vemra)).length;
      const first = copyWithXclip(`copied while paused ${Date.now()}`);
      // Nothing to wait for but time: a pass comes at least every half second.
      await holdFor(1200, 'to see that nothing is read while paused');
      const current = `replaced while paused ${Date.now()}`;
      copyWithXclip(current);
      await holdFor(1200, 'to see that nothing is read while paused');
      assert.doesNotMatch(first.stderr, /request number 2/, 'the program asked for the clipboard while paused');
      assert.equal((await changes(vemra)).length, events);
      assert.equal((await storedRows(dir, "content_text LIKE '%while paused%'")).length, 0);

      assert.deepEqual(await invoke(vemra, 'toggle_pause'), { value: false });
      const row = await waitForRow(dir, sha256(current), { timeout: RECORDED_WITHIN, what: 'the content at resume' });
      assert.equal(row.source_app, 'Mousepad');
      assert.deepEqual(
        (await storedRows(dir, "content_text LIKE '%while paused%'")).map((r) => r.text),
        [current],
      );
    } finally {
      const paused = await invoke(vemra, 'get_setting', { key: 'is_paused' });
      if (paused.value === 'true') await invoke(vemra, 'toggle_pause');
    }
  });

  test('content copied while the program’s own popup is active is recorded with the program as source', async () => {
    await pressHotkey();
    await waitFor(async () => (await activeWindow()) === win, { what: 'the popup to be shown with the focus' });
    try {
      const text = `copied with the popup in front ${Date.now()}`;
      copyWithXclip(text);
      const row = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: 'the text in the store' });
      assert.equal(row.source_app, 'Vemra');
    } finally {
      await vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
      await activate(editor.win);
    }
  });

  test('an owner that never answers does not stop later copies from being recorded', async () => {
    // Copied while the stuck owner is still being waited for, and copied
    // well after the program has given up on it.
    for (const waitBeforeCopy of [0, 2500]) {
      const stuck = await startOwner({ UTF8_STRING: 'never delivered' }, { stuck: true });
      if (waitBeforeCopy) await holdFor(waitBeforeCopy, 'the copy made well after the program gave up on the owner');
      // The page is served meanwhile.
      assert.ok(Array.isArray((await invoke(vemra, 'get_clipboard_items')).value));
      const text = `after a stuck owner (${waitBeforeCopy} ms) ${Date.now()}`;
      copyWithXclip(text);
      const row = await waitForRow(dir, sha256(text), { timeout: 5000, what: 'the text copied after the stuck owner' });
      assert.equal(row.source_app, 'Mousepad');
      await stuck.stop();
    }
    assert.equal((await storedRows(dir, "content_text = 'never delivered'")).length, 0);
  });
});

describe('paste into the previous application', () => {
  let dir;
  let vemra;
  let win;
  let editor;

  before(async () => {
    ({ dir, vemra, win } = await startOnEmptyClipboard());
    editor = await startTestWindow(EDITOR);
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
  });

  // The user's road: the editor is active, the hotkey shows the popup, the
  // page puts the entry on the clipboard, hides and re-activates the editor.
  async function pasteThroughPopup(id) {
    await activate(editor.win);
    await pressHotkey();
    await waitFor(async () => (await activeWindow()) === win, { what: 'the popup to be shown with the focus' });
    const outcome = await vemra.evaluate(`
      const { invoke, appWindow } = await import('./src/bridge.js');
      const pasted = await invoke('paste_item', { id: ${Number(id)} });
      await appWindow.hide();
      const restored = await invoke('restore_previous_app');
      return { pasted, restored };
    `);
    assert.deepEqual(outcome, { pasted: null, restored: null });
    await waitFor(async () => (await activeWindow()) === editor.win, { what: 'the editor to be active again' });
  }

  // A text with a line break, trailing white space and non-ASCII letters;
  // an image with a translucent band.
  const picture = { width: 200, height: 150, pixels: testPicture(200, 150, { seed: 11, alpha: true }) };
  for (const kind of ['text', 'image']) {
    test(`${kind === 'text' ? 'a' : 'an'} ${kind} entry goes back on the clipboard, the editor is active again, and the entry moves to the top`, async () => {
      let row;
      if (kind === 'text') {
        const text = 'Paste me ✓\n  second line with trailing space \t\nthird';
        copyWithXclip(text);
        row = await waitForRow(dir, sha256(text), { timeout: RECORDED_WITHIN, what: 'the text in the store' });
      } else {
        copyWithXclip(encodePng(picture.width, picture.height, picture.pixels), { target: 'image/png' });
        row = await waitFor(
          async () => (await storedRows(dir, `content_type = 'image' AND content_text = '200x150'`))[0],
          { timeout: RECORDED_WITHIN, what: 'the image in the store' },
        );
      }
      // Something else on the clipboard, so that the paste is a change. The
      // paste comes in a later second, so that the entry's new time sorts
      // after this one's.
      const other = `copied over the ${kind} ${Date.now()}`;
      copyWithXclip(other);
      const otherRow = await waitForRow(dir, sha256(other), { timeout: RECORDED_WITHIN });
      await nextSecond(otherRow.created_at);
      const rowsBefore = (await storedRows(dir)).length;

      await pasteThroughPopup(row.id);

      if (kind === 'text') {
        const pasted = await readClipboard();
        assert.equal(pasted.code, 0, pasted.stderr);
        assert.equal(pasted.stdout, row.text);
      } else {
        const targets = await readClipboard({ target: 'TARGETS' });
        assert.ok(targets.stdout.split('\n').includes('image/png'), targets.stdout);
        const { code, stdout: png, stderr } = await readClipboard({ target: 'image/png', encoding: 'buffer' });
        assert.equal(code, 0, stderr);
        assert.deepEqual(pngSize(png), { width: picture.width, height: picture.height });
        assert.ok(decodePng(png).pixels.equals(picture.pixels), 'the pasted pixels are the stored ones');
      }

      // The program takes its own paste up again like any copy: the same
      // row comes first, no row is added.
      await waitFor(
        async () => {
          const { value: items } = await invoke(vemra, 'get_clipboard_items');
          return items[0].id === row.id;
        },
        { timeout: RECORDED_WITHIN, what: `the pasted ${kind} to come first` },
      );
      assert.equal((await storedRows(dir)).length, rowsBefore);
    });
  }
});

describe('large content', () => {
  // A program of its own: the page of this early version shows every entry
  // in full, which is slow with ten megabytes of text.
  let dir;
  let vemra;
  let scratch;

  before(async () => {
    ({ dir, vemra } = await startOnEmptyClipboard());
    scratch = await makeDataDir();
    await startTestWindow(EDITOR);
  });

  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    await removeDir(dir);
    await removeDir(scratch);
  });

  function tenMegabytes(tag) {
    const line = `${tag}: ten megabytes of text, line by line: äöü € 😀 — `;
    const lines = [];
    for (let i = 0, bytes = 0; bytes < 10 * 1024 * 1024; i += 1) {
      lines.push(`${String(i).padStart(7, '0')} ${line}\n`);
      bytes += Buffer.byteLength(lines[i]);
    }
    return lines.join('');
  }

  // Both contents are far larger than one X request, so they travel in
  // pieces (INCR): with xclip's own piece size, and with the test client's
  // much smaller pieces, many of them.
  const owners = [
    {
      name: 'xclip',
      copy: async (data, target) => copyWithXclip(data, target === 'UTF8_STRING' ? {} : { target }),
    },
    {
      name: 'an owner sending 64 KiB pieces',
      copy: async (data, target) => {
        const file = path.join(scratch, `content-${Date.now()}`);
        await writeFile(file, data);
        return startOwner({ [target]: `@${file}` }, { chunk: 65536 });
      },
    },
  ];
  for (const [index, owner] of owners.entries()) {
    test(`a 10 MB text and a 3840 × 2160 image arrive whole from ${owner.name}`, async () => {
      const text = tenMegabytes(owner.name);
      await owner.copy(text, 'UTF8_STRING');
      const textRow = await waitForRow(dir, sha256(text), { timeout: 15000, what: 'the 10 MB text in the store' });
      assert.equal(textRow.text_bytes, Buffer.byteLength(text));
      assert.equal(textRow.byte_size, Buffer.byteLength(text));
      assert.equal(sha256(await storedBytes(dir, textRow.id, 'content_text')), sha256(text));

      const [width, height] = [3840, 2160];
      const pixels = testPicture(width, height, { seed: 4 + index });
      const png = encodePng(width, height, pixels);
      assert.ok(png.length > 4 * 1024 * 1024, `the PNG is ${png.length} bytes`);
      const before = (await storedRows(dir, "content_type = 'image'")).map((row) => row.id);
      await owner.copy(png, 'image/png');
      const imageRow = await waitFor(
        async () =>
          (await storedRows(dir, `content_type = 'image' AND content_text = '3840x2160'`)).find(
            (row) => !before.includes(row.id),
          ),
        { timeout: 15000, what: 'the 4K image in the store' },
      );
      const stored = decodePng(await storedBytes(dir, imageRow.id));
      assert.deepEqual([stored.width, stored.height], [width, height]);
      assert.ok(stored.pixels.equals(pixels), 'the stored pixels are the copied ones');
    });
  }
});

describe('launch at login', () => {
  let dir;
  let link;

  before(async () => {
    dir = await makeDataDir();
    // Started through a symbolic link: the entry must name the real file.
    link = path.join(dir, 'bin', 'vemra-link');
    await mkdir(path.dirname(link), { recursive: true });
    await symlink(path.resolve(VEMRA_BIN), link);
  });

  after(async () => {
    await removeDir(dir);
  });

  for (const where of ['XDG_CONFIG_HOME', 'HOME']) {
    test(`enable writes an entry that starts the program, disable removes it (${where})`, async () => {
      const home = path.join(dir, `home-${where}`);
      const config = path.join(dir, `config-${where}`);
      const env =
        where === 'XDG_CONFIG_HOME' ? { XDG_CONFIG_HOME: config, HOME: home } : { XDG_CONFIG_HOME: '', HOME: home };
      const entry = path.join(where === 'XDG_CONFIG_HOME' ? config : path.join(home, '.config'), 'autostart', 'vemra.desktop');
      await mkdir(home, { recursive: true });

      const data = path.join(dir, `data-${where}`);
      await mkdir(data);
      const vemra = await startVemraFrom(link, data, env);
      try {
        await vemra.waitForPage();
        const op = (name) =>
          vemra.evaluate(`const { autostart } = await import('./src/bridge.js'); return await autostart.${name}();`);
        assert.equal(await op('isEnabled'), false);
        await op('enable');
        assert.equal(await op('isEnabled'), true);

        const text = await readFile(entry, 'utf8');
        const fields = Object.fromEntries(
          text
            .split('\n')
            .filter((line) => line.includes('=') && !line.startsWith('#'))
            .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
        );
        assert.ok(text.startsWith('[Desktop Entry]'), text);
        assert.equal(fields.Type, 'Application');
        assert.ok(fields.Name, 'the entry has a name');
        const program = fields.Exec.startsWith('"') ? fields.Exec.slice(1, fields.Exec.indexOf('"', 1)) : fields.Exec.split(' ')[0];
        assert.equal(program, await realpath(VEMRA_BIN), 'Exec names the real executable');
        assert.ok(((await stat(program)).mode & 0o111) !== 0, 'the program is executable');

        await op('disable');
        assert.equal(await op('isEnabled'), false);
        await assert.rejects(stat(entry), { code: 'ENOENT' });
      } finally {
        await vemra.stop();
        await rm(data, { recursive: true, force: true });
      }
    });
  }
});
