// What the page keeps across a release of its web process, from the
// page's own module.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { captureViewState, viewStatePatch } from '../../ui/src/view-state.js';

describe('the view state kept across a release', () => {
  test('captured: the panels a showing keeps, or a request to stay', () => {
    const cases = [
      [{ previewOpen: false, openInEdit: false }, {}, { previewOpen: false, openInEdit: false }],
      [{ previewOpen: true, openInEdit: false }, {}, { previewOpen: true, openInEdit: false }],
      [{ previewOpen: true, openInEdit: true }, { background: 'rgb(9, 9, 11)' }, { previewOpen: true, openInEdit: true, background: 'rgb(9, 9, 11)' }],
      // The edit flag means nothing without the panel.
      [{ previewOpen: false, openInEdit: true }, {}, { previewOpen: false, openInEdit: false }],
      // Something the user could lose keeps the page.
      [{ previewOpen: true, openInEdit: true }, { unsavedEdit: true }, { keep: true }],
      [{ previewOpen: false, openInEdit: false }, { settingsOpen: true }, { keep: true }],
    ];
    for (const [state, options, expected] of cases) {
      assert.deepEqual(captureViewState(state, options), expected, JSON.stringify([state, options]));
    }
  });

  test('taken back: only a state of the captured shape applies', () => {
    const cases = [
      [null, null],
      [undefined, null],
      ['{"previewOpen":true}', null],
      [[{ previewOpen: true }], null],
      [{ keep: true }, null],
      [{ previewOpen: false, openInEdit: true }, null],
      [{ previewOpen: 'true' }, null],
      [{ previewOpen: true }, { previewOpen: true, openInEdit: false }],
      [{ previewOpen: true, openInEdit: true, background: '#000' }, { previewOpen: true, openInEdit: true }],
      [{ previewOpen: true, openInEdit: 1 }, { previewOpen: true, openInEdit: false }],
    ];
    for (const [saved, expected] of cases) assert.deepEqual(viewStatePatch(saved), expected, JSON.stringify(saved));
  });
});
