// The popup as a layer surface of the compositor (VEMRA_LAYER_SHELL=1 on a
// compositor with layer-shell, as sway is): above the other windows, with
// the keyboard while shown, and kept where the page puts it (its margins on
// the output), so that the page remembers its place as on X11. With
// VEMRA_LAYER_SHELL=0 it is the normal toplevel of popup.test.mjs. Run
// inside scripts/with-wayland.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke } from '../desktop/support/road.mjs';
import {
  closeSession,
  focusedWindow,
  key,
  makeDataDir,
  openSession,
  popupWindow,
  requireSway,
  run,
  startVemraOnWayland,
  swayWindows,
  vemraCli,
  waitFor,
  waitHidden,
  waitShownWithFocus,
} from './support/wayland.mjs';

const surfaceOf = (vemra) => vemra.request({ surface: 'main' });
const isVisible = async (vemra) => (await invoke(vemra, 'window.isVisible')).value === true;
const searchText = (vemra) =>
  vemra.evaluate(`
    const field = document.querySelector('.search-input');
    return field && !field.closest('.search-bar').hidden ? field.value : null;
  `);
const stored = async (vemra) => {
  const answers = [];
  for (const key of ['window_x', 'window_y', 'window_w', 'window_h']) {
    answers.push((await invoke(vemra, 'get_setting', { key })).value ?? null);
  }
  return answers.join();
};

async function showPopup(dir, vemra) {
  const shown = await vemraCli(dir, ['toggle']);
  assert.equal(shown.code, 0, shown.stderr);
  await waitFor(() => isVisible(vemra), { what: 'the popup shown' });
  await waitFor(() => vemra.evaluate('return document.hasFocus();'), { what: 'the page to have the keyboard' });
}

// Escape until the popup hides: a first one may only close the search.
async function escapeToHide(vemra) {
  await key('Escape');
  await waitFor(async () => !(await isVisible(vemra)) || (await searchText(vemra)) === null, {
    what: 'the search closed or the popup hidden',
  });
  if (await isVisible(vemra)) await key('Escape');
  await waitFor(async () => !(await isVisible(vemra)), { what: 'the popup hidden' });
}

// The program's build takes gtk-layer-shell where it is installed; without
// it the popup is always a toplevel.
const layerShell = (await run('pkg-config', ['--exists', 'gtk-layer-shell-0']).catch(() => ({ code: 1 }))).code === 0;

describe('the popup as a layer surface', { skip: layerShell ? false : 'built without gtk-layer-shell' }, () => {
  let dir;
  let vemra;
  let editor;

  before(async () => {
    ({ dir, vemra, editor } = await openSession({ editor: 'vemra-test-editor', env: { VEMRA_LAYER_SHELL: '1' } }));
    await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused' });
  });

  after(() => closeSession({ dir, vemra }));

  test('the page hears that the popup keeps a place of its own', async () => {
    const { value, error } = await invoke(vemra, 'get_capabilities');
    assert.equal(error, undefined);
    assert.equal(value.windowPositions, true);
    assert.equal(value.backend, 'wayland');
  });

  test('shown, it is a layer surface, not a window of the compositor; typing reaches the page; Escape hides it and the editor has the keyboard again', async () => {
    await showPopup(dir, vemra);
    const surface = await surfaceOf(vemra);
    assert.equal(surface.layer, true, JSON.stringify(surface));
    assert.equal(await popupWindow(vemra), null, 'sway lists no window of the program');
    assert.ok(surface.output, 'on an output');
    assert.ok(surface.left >= 0 && surface.left < surface.output.width, JSON.stringify(surface));
    assert.ok(surface.top >= 0 && surface.top < surface.output.height, JSON.stringify(surface));

    const typed = await run('wtype', ['hello']);
    assert.equal(typed.code, 0, typed.stderr);
    await waitFor(async () => (await searchText(vemra)) === 'hello', { what: 'the typed search' });

    await escapeToHide(vemra);
    await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
  });

  // (sway 1.7 gives a layer surface that has the keyboard the keyboard back
  // after `swaymsg focus` of another window, so that hiding is not tried.)
  const hidings = [
    { how: 'vemra toggle', hide: async () => assert.equal((await vemraCli(dir, ['toggle'])).code, 0) },
  ];
  for (const { how, hide } of hidings) {
    test(`shown with the keyboard, ${how} hides it and the editor has the keyboard again`, async () => {
      await showPopup(dir, vemra);
      await hide();
      await waitFor(async () => !(await isVisible(vemra)), { what: 'the popup hidden' });
      await waitFor(async () => (await focusedWindow())?.pid === editor.pid, { what: 'the editor focused again' });
    });
  }

  test('a question of the page takes the keyboard from it without hiding it; closed, the popup has the keyboard again', async () => {
    await showPopup(dir, vemra);
    // The page waits for the answer, so the call is not awaited, and the
    // page is not asked anything until the question is closed.
    vemra.evaluate("setTimeout(() => { window.__answer = confirm('Clear the history?'); }, 0); return null;").catch(() => {});
    const question = await waitFor(
      async () => (await swayWindows()).find((window) => window.pid === vemra.pid && window.focused) ?? null,
      { what: 'the question focused' },
    );
    const { code, stderr } = await run('swaymsg', [`[con_id=${question.id}]`, 'kill']);
    assert.equal(code, 0, stderr);
    await waitFor(async () => (await vemra.evaluate('return window.__answer ?? null;')) === false, { what: 'the answer' });
    assert.equal(await isVisible(vemra), true, 'the popup is still shown');
    await waitFor(() => vemra.evaluate('return document.hasFocus();'), { what: 'the page to have the keyboard again' });
    await escapeToHide(vemra);
  });

  const places = [
    { what: 'near the top left corner', x: 40, y: 30, width: 600, height: 420 },
    { what: 'further in, at another size', x: 300, y: 100, width: 520, height: 380 },
  ];
  for (const { what, x, y, width, height } of places) {
    test(`moved and resized ${what}, it is remembered and shows there again after hiding`, async () => {
      await showPopup(dir, vemra);
      assert.equal((await invoke(vemra, 'window.setSize', { width, height })).error, undefined);
      assert.equal((await invoke(vemra, 'window.setPosition', { x, y })).error, undefined);
      let last = null;
      await waitFor(async () => (last = await stored(vemra)) === [x, y, width, height].join(), {
        what: `the place ${x},${y} and size ${width}×${height} remembered`,
      }).catch((error) => {
        throw new Error(`${error.message}; last stored: ${last}`);
      });
      const placed = await surfaceOf(vemra);
      assert.deepEqual([placed.left, placed.top], [x - placed.output.x, y - placed.output.y]);

      await escapeToHide(vemra);
      await showPopup(dir, vemra);
      const again = await surfaceOf(vemra);
      assert.deepEqual([again.layer, again.x, again.y], [true, x, y]);
      const size = (await invoke(vemra, 'window.innerSize')).value;
      assert.deepEqual([size.width, size.height], [width, height]);
      await escapeToHide(vemra);
    });
  }

  test('put on a second output at scale 2, it is there at margins from that output\'s corner, and the page knows that output', async (t) => {
    const outputs = async () => JSON.parse((await run('swaymsg', ['-t', 'get_outputs', '-r'])).stdout);
    const before = new Set((await outputs()).map((output) => output.name));
    assert.equal((await run('swaymsg', ['create_output'])).code, 0);
    const added = (await outputs()).find((output) => !before.has(output.name));
    assert.ok(added, 'sway made a second output');
    t.after(() => run('swaymsg', ['output', added.name, 'unplug']));
    assert.equal((await run('swaymsg', ['output', added.name, 'scale', '2'])).code, 0);
    const area = await waitFor(
      async () => {
        const output = (await outputs()).find((candidate) => candidate.name === added.name);
        return output?.scale === 2 ? output.rect : null;
      },
      { what: 'the second output at scale 2' },
    );

    await showPopup(dir, vemra);
    const [x, y] = [area.x + 100, area.y + 50];
    assert.equal((await invoke(vemra, 'window.setPosition', { x, y })).error, undefined);
    const surface = await surfaceOf(vemra);
    assert.deepEqual([surface.left, surface.top, surface.output], [100, 50, area]);
    const monitor = await waitFor(
      async () => {
        const { value } = await invoke(vemra, 'window.currentMonitor');
        return value?.scaleFactor === 2 ? value : null;
      },
      { what: 'the popup on the scaled output' },
    );
    assert.deepEqual(monitor.position, { x: area.x * 2, y: area.y * 2 }, 'physical pixels');
    let last = null;
    await waitFor(async () => (last = await stored(vemra)).startsWith(`${x},${y},`), {
      what: 'the place on the second output remembered',
    }).catch(async (error) => {
      const position = (await invoke(vemra, 'window.outerPosition')).value;
      throw new Error(`${error.message}; last stored: ${last}, position ${JSON.stringify(position)}`);
    });
    await escapeToHide(vemra);
  });
});

describe('the popup with VEMRA_LAYER_SHELL=0', () => {
  let dir;
  let vemra;

  before(async () => {
    requireSway();
    dir = await makeDataDir();
    vemra = await startVemraOnWayland(dir, { env: { VEMRA_LAYER_SHELL: '0' } });
  });

  after(() => closeSession({ dir, vemra }));

  test('is a toplevel window of the compositor, with no place of its own', async () => {
    assert.equal((await invoke(vemra, 'get_capabilities')).value.windowPositions, false);
    assert.equal((await vemraCli(dir, ['toggle'])).code, 0);
    const popup = await waitShownWithFocus(vemra);
    assert.equal(popup.appId, 'vemra');
    assert.deepEqual(await surfaceOf(vemra), { layer: false });
    await key('Escape');
    await waitHidden(vemra);
  });
});
