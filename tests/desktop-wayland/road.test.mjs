// The road of one entry through the real program on its Wayland backend,
// with no X server: another application's window has the focus, wl-copy
// puts a content on the clipboard, the program records it through the
// compositor's data-control protocol, the popup shows it as its first card,
// Enter puts it back for wl-paste, and the compositor gives the focus back
// to that window. Run inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { decodePng, encodePng, pngSize, sha256, storedBytes, storedRows, testPicture } from '../desktop/support/road.mjs';
import {
  closeSession,
  focusedWindow,
  key,
  openSession,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
  wlCopy,
  wlPaste,
} from './support/wayland.mjs';

// How long a copied content may take to reach the store before a test
// fails. The program reads each change as the compositor announces it; the
// bound only keeps a stalled program from hanging the suite.
const RECORDED_WITHIN = 5000;

const picture = { width: 120, height: 80, pixels: testPicture(120, 80, { seed: 5, alpha: true }) };
const png = encodePng(picture.width, picture.height, picture.pixels);

// What each case copies, how its row is found, and what wl-paste must give
// back after the pick.
const cases = [
  {
    kind: 'text',
    copy: () => wlCopy('The road on Wayland – “β” ✓\n  second line'),
    row: (rows) => rows.find((row) => row.hash === sha256('The road on Wayland – “β” ✓\n  second line')),
    paste: {},
    expected: 'The road on Wayland – “β” ✓\n  second line',
  },
  {
    kind: 'image',
    copy: () => wlCopy(png, { type: 'image/png' }),
    row: (rows) => rows.find((row) => row.content_type === 'image' && row.text === '120x80'),
    // The store keeps the image as a PNG of its own making (the same
    // pixels); the pick offers exactly those bytes.
    paste: { type: 'image/png' },
  },
];

describe('the road of an entry on Wayland', () => {
  let dir;
  let vemra;
  let editor;

  before(async () => ({ dir, vemra, editor } = await openSession({ editor: 'vemra-test-editor' })));

  after(() => closeSession({ dir, vemra }));

  for (const c of cases) {
    test(`${c.kind === 'image' ? 'an' : 'a'} ${c.kind} copied with wl-copy is the popup's first card; Enter gives it back to wl-paste and the focus to the editor`, async (t) => {
      const copiedAt = Date.now();
      const source = c.copy();
      const row = await waitFor(async () => c.row(await storedRows(dir)), {
        timeout: RECORDED_WITHIN,
        interval: 20,
        what: `the copied ${c.kind} in the store`,
      });
      t.diagnostic(`in the store ${Date.now() - copiedAt} ms after wl-copy was started`);
      assert.equal(row.content_type, c.kind);
      // The copying program leaves: the clipboard is empty until the pick.
      await source.stop();
      await waitFor(async () => (await wlPaste(c.paste)).code !== 0, { what: 'the clipboard to be empty' });

      const toggled = await vemraCli(dir, ['toggle']);
      assert.equal(toggled.code, 0, toggled.stderr);
      await waitShownWithFocus(vemra);
      await waitFor(
        () =>
          vemra.evaluate(`
            const first = document.querySelector('.grid .card');
            return first?.getAttribute('aria-selected') === 'true' && document.hasFocus() &&
              first.dataset.id === ${JSON.stringify(String(row.id))};
          `),
        { what: `the ${c.kind}'s card first and selected in the focused popup` },
      );
      await key('Return');
      await waitHidden(vemra);
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });

      const pasted = await wlPaste(c.paste);
      assert.equal(pasted.code, 0, pasted.stderr);
      if (c.kind === 'text') {
        assert.equal(pasted.stdout.toString('utf8'), c.expected);
      } else {
        const stored = await storedBytes(dir, row.id);
        assert.ok(pasted.stdout.equals(stored), 'wl-paste gives back the stored PNG byte for byte');
        assert.deepEqual(pngSize(pasted.stdout), { width: picture.width, height: picture.height });
        assert.ok(decodePng(pasted.stdout).pixels.equals(picture.pixels), 'the pasted pixels are the copied ones');
      }
    });
  }
});
