// Which application a copy came from, on a compositor that lists its
// windows (sway's zwlr-foreign-toplevel-management): the app id of the
// window in front is the entry's source, and a copy made while an
// application on the ignore list is in front (a password manager of the
// built-in list, or one the user added) is recorded nowhere. The real
// program on its Wayland backend; run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, sha256, storedRows } from '../desktop/support/road.mjs';
import { ownClipboard, stopOwners } from './support/clients.mjs';
import {
  closeSession,
  focusedWindow,
  focusWindow,
  holdFor,
  openSession,
  startTestWindow,
  waitFor,
  wlCopy,
} from './support/wayland.mjs';

const EDITOR = 'org.example.Editor';
const rowOf = async (dir, text) => (await storedRows(dir, `hash = '${sha256(text)}'`))[0] ?? null;

describe('the front application on Wayland', () => {
  let dir;
  let vemra;
  let editor;
  let tracked;

  before(async () => {
    ({ dir, vemra, editor } = await openSession({ editor: EDITOR }));
    tracked = (await invoke(vemra, 'get_capabilities')).value.frontAppTracking;
  });

  after(async () => {
    await stopOwners();
    await closeSession({ dir, vemra });
  });

  const cases = [
    { name: 'the editor', appId: EDITOR, recorded: true },
    { name: 'KeePassXC (the built-in list)', appId: 'org.keepassxc.KeePassXC', recorded: false },
    { name: 'an application on the user’s list', appId: 'org.example.Vault', recorded: false, ignoredApps: ['org.example.Other', 'org.example.Vault'] },
  ];
  for (const { name, appId, recorded, ignoredApps } of cases) {
    test(`a copy made while ${name} is in front is ${recorded ? 'recorded with its app id as source' : 'not recorded'}`, async (t) => {
      if (!tracked) {
        t.skip('the program does not follow the front application on this compositor');
        return;
      }
      if (ignoredApps) {
        assert.deepEqual(await invoke(vemra, 'set_setting', { key: 'ignored_apps', value: JSON.stringify(ignoredApps) }), { value: null });
      }
      const window = appId === EDITOR ? editor : await startTestWindow(appId, name);
      try {
        assert.equal((await focusedWindow())?.appId, appId);
        const text = `copied while ${name} is in front ${Date.now()}`;
        const owner = await ownClipboard('text/plain;charset=utf-8', text);
        // The program has read the text; it asks which application is in
        // front right after, while that one is kept in front.
        await owner.served('text/plain;charset=utf-8');
        if (recorded) {
          const row = await waitFor(() => rowOf(dir, text), { interval: 20, what: 'the copy in the store' });
          assert.equal(row.source_app, appId);
          return;
        }
        await holdFor(1000, 'the ignored application kept in front while the program asks which one is');
        await focusWindow(editor);
        await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor in front' });
        // A later copy in the editor is recorded: the program is done with
        // the ignored one.
        const later = `copied in the editor after ${name} ${Date.now()}`;
        wlCopy(later);
        const row = await waitFor(() => rowOf(dir, later), { interval: 20, what: 'the later copy in the store' });
        assert.equal(row.source_app, EDITOR);
        assert.equal(await rowOf(dir, text), null, `the copy made while ${name} was in front`);
      } finally {
        if (window !== editor) await window.stop();
        if (ignoredApps) await invoke(vemra, 'set_setting', { key: 'ignored_apps', value: '[]' });
        await focusWindow(editor);
      }
    });
  }
});
