// The history window as a screen reader meets it: the real program with its
// accessibility bridge on, read over AT-SPI (the desktop's accessibility
// bus, which the program's own start brings up on the session bus) by
// tests/desktop/support/atspi-probe.py, with pyatspi as a screen reader
// reads it. Keys are real presses from xdotool. Run inside
// scripts/with-desktop, with VEMRA_BIN naming the built program and
// VEMRA_X11_TEST_CLIENT the suite's X test client.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  activeWindow,
  fillHistory,
  isViewable,
  makeDataDir,
  removeDir,
  requireWindowManager,
  run,
  startAndWaitForPopup,
  stopProcess,
  waitFor,
} from './support/desktop.mjs';
import {
  activate,
  copyWithXclip,
  databasePath,
  encodePng,
  startTestWindow,
  stopAllClients,
  storedRows,
  testPicture,
} from './support/road.mjs';

const PROBE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'support', 'atspi-probe.py');
// Debian's interpreter, which python3-pyatspi installs into.
const PYTHON = '/usr/bin/python3';

const HISTORY = [
  { text: 'https://wiki.office.local/onboarding', source: 'org.mozilla.firefox', age: 3 * 3600 },
  { text: 'Meeting moved to Thursday', source: 'org.gnome.gedit', age: 40 * 60 },
];
const PICTURE = { width: 6, height: 4 };
// An application the user told the program to ignore: its row in the
// settings panel has a remove button.
const IGNORED_APP = 'org.example.Vault';
// Link previews off: the link's card offers "Load preview" (and nothing is
// looked up).

// --- the probe ---------------------------------------------------------------

// The AT-SPI reader: one JSON request a line, one answer a line.
async function startProbe() {
  const child = spawn(PYTHON, [PROBE], { stdio: ['pipe', 'pipe', 'pipe'] });
  const probe = { pid: child.pid, exit: null, stderr: '', waiting: new Map(), next: 1 };
  probe.exited = once(child, 'exit').then(([code, signal]) => {
    probe.exit = { code, signal };
    for (const { reject } of probe.waiting.values()) reject(new Error(`the AT-SPI probe exited: ${probe.stderr}`));
    probe.waiting.clear();
    return probe.exit;
  });
  child.stderr.on('data', (chunk) => (probe.stderr += chunk));
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
      const answer = JSON.parse(buffer.slice(0, newline));
      buffer = buffer.slice(newline + 1);
      const waiter = probe.waiting.get(answer.id);
      if (!waiter) continue;
      probe.waiting.delete(answer.id);
      if ('error' in answer) waiter.reject(new Error(answer.error));
      else waiter.resolve(answer.result);
    }
  });
  child.stdin.on('error', () => {});
  const ask = (request, timeout = 15000) => {
    if (probe.exit) return Promise.reject(new Error(`the AT-SPI probe exited: ${probe.stderr}`));
    const id = probe.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        probe.waiting.delete(id);
        reject(new Error(`the AT-SPI probe did not answer ${JSON.stringify(request)}`));
      }, timeout);
      probe.waiting.set(id, {
        resolve: (value) => (clearTimeout(timer), resolve(value)),
        reject: (error) => (clearTimeout(timer), reject(error)),
      });
      child.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  };
  probe.ask = ask;
  probe.stop = () => stopProcess(probe, 3000);
  // Answers id 0 once it listens for events.
  await new Promise((resolve, reject) => {
    probe.waiting.set(0, { resolve, reject });
  });
  return probe;
}

// --- reading the tree --------------------------------------------------------

function* nodes(node) {
  if (!node) return;
  yield node;
  for (const child of node.children ?? []) yield* nodes(child);
}

const find = (tree, match) => [...nodes(tree)].find(match) ?? null;

// All the text a reader reads out of a node: its name, else its text and
// that of what it holds.
function spoken(node) {
  const own = node.name || (node.text ?? '').replaceAll('\ufffc', '').trim();
  return [own, ...(node.children ?? []).map(spoken)].filter(Boolean).join(' ');
}

// What the user sees of the history window.
function shownCards(vemra) {
  return vemra.evaluate(`
    return [...document.querySelectorAll('.grid .card')].map((card) => ({
      id: card.id, selected: card.getAttribute('aria-selected') === 'true',
    }));
  `);
}

// Whether a node's name holds every part (a text, or a pattern for an age
// that may have moved on by a minute while the suite ran).
function says(node, parts) {
  const name = node?.name ?? '';
  return parts.every((part) => (part instanceof RegExp ? part.test(name) : name.includes(part)));
}

const AGES = { justNow: /, (just now|1m ago)$/, fortyMinutes: /, 4[01]m ago$/, threeHours: /, 3h ago$/ };

async function key(name) {
  const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', name]);
  assert.equal(code, 0, stderr);
}

describe('the history window over AT-SPI', { timeout: 120000 }, () => {
  let dir;
  let vemra;
  let win;
  let probe;
  let other;
  let image;
  // Every event the probe has heard, in order.
  const heard = [];

  async function readEvents() {
    const { events, next } = await probe.ask({ op: 'events', since: heard.length });
    assert.equal(next, heard.length + events.length);
    heard.push(...events);
  }

  // Where the events heard from now on start.
  async function mark() {
    await readEvents();
    return heard.length;
  }

  // Waits until the events heard from `from` on hold one that `match` takes.
  async function waitForEvent(from, match, what) {
    return waitFor(
      async () => {
        await readEvents();
        return heard.slice(from).find(match) ?? null;
      },
      { what, timeout: 15000 },
    ).catch((error) => {
      error.message += `\nheard: ${JSON.stringify(heard.slice(from).map((e) => [e.type, e.source.role, e.value?.name ?? e.value]))}`;
      throw error;
    });
  }

  const tree = () => probe.ask({ op: 'tree', pid: vemra.pid });

  before(async () => {
    await requireWindowManager();
    dir = await makeDataDir();
    await fillHistory(dir, HISTORY);
    const seeded = await run('sqlite3', [
      databasePath(dir),
      `INSERT INTO settings (key, value) VALUES ('ignored_apps', '${JSON.stringify([IGNORED_APP])}'), ('link_previews', 'never')`,
    ]);
    assert.equal(seeded.code, 0, seeded.stderr);
    // The bridge on: the suite's helpers turn it off for every other file.
    ({ vemra, win } = await startAndWaitForPopup(dir, { env: { NO_AT_BRIDGE: '0' } }));
    await vemra.waitForPage();
    // An image copied in another program, newest of all.
    other = await startTestWindow({ klass: 'Gimp', instance: 'gimp' });
    copyWithXclip(encodePng(PICTURE.width, PICTURE.height, testPicture(PICTURE.width, PICTURE.height)), { target: 'image/png' });
    image = await waitFor(async () => (await storedRows(dir, "content_type = 'image'"))[0], { what: 'the image in the store' });
    probe = await startProbe();

    await activate(other.win);
    await key('ctrl+shift+v');
    await waitFor(async () => (await isViewable(win)) && (await activeWindow()) === win, {
      what: 'the popup to show with the focus',
    });
    // A reader reads the window when it comes up; WebKit tells of changes
    // only in what has been read.
    await waitFor(
      async () => {
        const list = find(await tree(), (node) => node.role === 'list box');
        return list?.children.filter((child) => child.role === 'list item').length === 3;
      },
      { what: 'the three cards in the accessible tree', timeout: 20000 },
    );
  });

  after(async () => {
    await probe?.stop();
    await vemra?.stop();
    await stopAllClients();
    if (dir) await removeDir(dir);
  });

  test("moving the selection announces the card's kind, text, source and age, and its position", async () => {
    const source = (app) => app.slice(app.lastIndexOf('.') + 1);
    assert.ok(image.source_app, 'the image has a source');
    // Newest first: the image, the text, the link.
    const cards = [
      { id: `card-${image.id}`, says: [/^Image, /, `${PICTURE.width} by ${PICTURE.height} pixels`, source(image.source_app), AGES.justNow] },
      { id: 'card-2', says: [/^Text, /, HISTORY[1].text, 'gedit', AGES.fortyMinutes] },
      { id: 'card-1', says: [/^Link, /, HISTORY[0].text, 'firefox', AGES.threeHours] },
    ];
    const moves = [
      { key: 'Right', to: 1 },
      { key: 'Right', to: 2 },
      { key: 'Left', to: 1 },
      { key: 'Left', to: 0 },
    ];
    for (const move of moves) {
      const card = cards[move.to];
      const from = await mark();
      await key(move.key);
      await waitFor(async () => (await shownCards(vemra)).find((c) => c.id === card.id)?.selected, {
        what: `${move.key} to select ${card.id}`,
      });
      // What a reader speaks: the list's new active descendant.
      const announced = await waitForEvent(
        from,
        (event) => event.type === 'object:active-descendant-changed' && event.source.role === 'list box' && says(event.value, card.says),
        `${move.key}: the list to announce ${card.says.join(', ')}`,
      );
      assert.equal(announced.value.role, 'list item');
      // The focus is on that card, selected.
      const focused = await waitFor(async () => {
        const node = await probe.ask({ op: 'focused', pid: vemra.pid });
        return says(node, card.says) && node.states.includes('selected') ? node : null;
      }, { what: `the focus on ${card.id}` });
      assert.equal(focused.role, 'list item');
      assert.equal(focused.posinset, String(move.to + 1));
      assert.equal(focused.setsize, '3');
      // The position, added to a polite live region.
      const position = `Item ${move.to + 1} of 3`;
      await waitForEvent(
        from,
        (event) => event.type === 'object:children-changed:add' && event.source.live === 'polite' && event.value && spoken(event.value) === position,
        `the live region to announce "${position}"`,
      );
    }
    // The tree shows the same at rest.
    const status = find(await tree(), (node) => node.role === 'status bar' && spoken(node).startsWith('Item '));
    assert.equal(status?.live, 'polite');
    assert.equal(spoken(status), 'Item 1 of 3');
  });

  test('a delete is announced with its Undo, and the Undo is a named button', async () => {
    const from = await mark();
    await key('BackSpace');
    await waitFor(async () => (await shownCards(vemra)).length === 2, { what: 'the card to be deleted' });
    const added = await waitForEvent(
      from,
      (event) => event.type === 'object:children-changed:add' && spoken(event.value ?? {}).startsWith('Deleted'),
      'the "Deleted · Undo" notice to be added to the tree',
    );
    assert.ok(added.source.live === 'polite' || added.value.live === 'polite', 'the notice is in a live region');
    const notice = await waitFor(
      async () => find(await tree(), (node) => node.role === 'status bar' && spoken(node).startsWith('Deleted')),
      { what: 'the notice in the tree' },
    );
    assert.equal(notice.live, 'polite');
    assert.match(spoken(notice), /^Deleted · Undo$/);
    const undo = find(notice, (node) => node.role === 'push button');
    assert.equal(undo?.name, 'Undo');
    assert.equal(undo.keyshortcuts, 'Control+Z');

    await key('ctrl+z');
    await waitFor(async () => (await shownCards(vemra)).length === 3, { what: 'Ctrl+Z to bring the card back' });
    await waitFor(async () => !find(await tree(), (node) => node.role === 'status bar' && spoken(node).startsWith('Deleted')), {
      what: 'the notice to leave the tree',
    });
  });

  test('while searching, the search field names each result the arrows come to', async () => {
    const text = [/^Text, /, HISTORY[1].text, 'gedit', AGES.fortyMinutes];
    const link = [/^Link, /, HISTORY[0].text, 'firefox', AGES.threeHours];
    // "o" is in both texts, not in the image's.
    await key('o');
    await waitFor(async () => (await shownCards(vemra)).map((card) => card.id).join() === 'card-2,card-1', {
      what: 'the two results of "o"',
    });
    // The field has the keyboard, and the focus a reader follows is on the
    // selected result, the field's active descendant.
    await waitFor(async () => (await vemra.evaluate("return document.activeElement?.getAttribute('role');")) === 'combobox', {
      what: 'the keyboard in the search field',
    });
    await waitFor(async () => says(await probe.ask({ op: 'focused', pid: vemra.pid }), text), {
      what: "the reader's focus on the first result",
    });
    for (const move of [{ key: 'Right', says: link, position: 'Match 2 of 2' }, { key: 'Left', says: text, position: 'Match 1 of 2' }]) {
      const from = await mark();
      await key(move.key);
      const announced = await waitForEvent(
        from,
        (event) => event.type === 'object:active-descendant-changed' && event.source.role === 'combo box' && says(event.value, move.says),
        `${move.key}: the search field to announce ${move.says.join(', ')}`,
      );
      assert.equal(announced.value.role, 'list item');
      await waitForEvent(
        from,
        (event) => event.type === 'object:children-changed:add' && event.source.live === 'polite' && event.value && spoken(event.value) === move.position,
        `the live region to announce "${move.position}"`,
      );
    }
    await key('Escape');
    await waitFor(async () => (await shownCards(vemra)).length === 3, { what: 'Escape to clear the search' });
  });

  test('a link card held back offers "Load preview": a named button, telling its link, that Tab reaches and a reader meets', async () => {
    const link = [/^Link, /, HISTORY[0].text, 'firefox', AGES.threeHours];
    const button = (node) => node.role === 'push button' && node.name === 'Load preview';
    await key('Right');
    await key('Right');
    await waitFor(async () => (await shownCards(vemra)).find((c) => c.id === 'card-1')?.selected, { what: 'the link card selected' });
    // The selected card's button is in the tree (a card's own children are
    // not), and names the link it loads.
    const shown = await waitFor(async () => find(await tree(), button), { what: 'Load preview in the tree' });
    assert.equal(shown.description, HISTORY[0].text);
    assert.ok(shown.states.includes('focusable'), JSON.stringify(shown.states));
    // It is the grid's next tab stop, and the reader's focus goes with it.
    await key('Tab');
    const focused = await waitFor(async () => {
      const node = await probe.ask({ op: 'focused', pid: vemra.pid });
      return button(node) ? node : null;
    }, { what: "the reader's focus on Load preview" });
    assert.equal(focused.description, HISTORY[0].text);
    await key('shift+Tab');
    await waitFor(async () => says(await probe.ask({ op: 'focused', pid: vemra.pid }), link), {
      what: "the reader's focus back on the link card",
    });
    await key('Left');
    await key('Left');
    await waitFor(async () => (await shownCards(vemra))[0]?.selected, { what: 'the first card selected again' });
  });

  test('every control of the settings panel has a name and a role a reader knows', async () => {
    await key('ctrl+comma');
    const dialog = await waitFor(
      async () => {
        const found = find(await tree(), (node) => node.role === 'dialog');
        // Read once it holds its stored values (they arrive after it opens).
        return find(found, (node) => node.name === `Remove ${IGNORED_APP}`) ? found : null;
      },
      { what: 'the settings dialog in the tree' },
    );
    assert.equal(dialog.name, 'Settings');
    const ROLES = new Set(['push button', 'toggle button', 'check box', 'radio button', 'combo box', 'spin button', 'entry', 'list', 'list item', 'slider', 'switch', 'menu item', 'link', 'text']);
    const controls = [...nodes(dialog)].filter((node) => node !== dialog && (node.states.includes('focusable') || ROLES.has(node.role)));
    // The kinds of control the panel has, each with the role a reader
    // names it by.
    for (const [role, name] of [
      ['push button', 'Close settings'],
      ['radio button', 'Dark'],
      ['toggle button', 'Pause recording'],
      ['slider', 'Max items'],
      ['entry', 'Application to ignore'],
      ['combo box', 'Free memory when hidden'],
      ['combo box', 'Link previews'],
      ['push button', `Remove ${IGNORED_APP}`],
    ]) {
      assert.ok(
        controls.some((node) => node.role === role && node.name.startsWith(name)),
        `a ${role} "${name}" among ${JSON.stringify(controls.map((n) => [n.role, n.name]))}`,
      );
    }
    const wrong = controls.filter((node) => !ROLES.has(node.role) || node.name.trim() === '');
    assert.deepEqual(
      wrong.map((node) => ({ role: node.role, name: node.name, id: node.id })),
      [],
      `every control has a name and a known role; all of them: ${JSON.stringify(controls.map((n) => [n.role, n.name]))}`,
    );
    await key('Escape');
    await waitFor(async () => !find(await tree(), (node) => node.role === 'dialog'), { what: 'the dialog to close' });
  });
});
