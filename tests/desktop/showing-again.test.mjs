// The popup shown again after each way of hiding it, as a user meets it:
// the real program under Xvfb and openbox, the hotkey and the keys sent
// with xdotool, the popup hidden with the hotkey, with Escape, with
// `vemra hide`, and left behind when another window takes the focus. The
// first key press of the new showing reaches the page, no card shows its
// Ctrl+digit number while no key is held, and no card keeps the hover look
// of a pointer that has gone. Run inside scripts/with-desktop, with
// VEMRA_BIN naming the built program.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  VEMRA_BIN,
  isViewable,
  pressHotkey,
  requireWindowManager,
  run,
  waitFor,
  windowInfo,
} from './support/desktop.mjs';
import { Showings } from './support/showings.mjs';

describe('showing the popup again', () => {
  let showings;
  before(async () => {
    await requireWindowManager();
    showings = await Showings.start();
    await showings.prepare();
  });
  after(async () => {
    await showings?.stop();
  });

  test('after each way of hiding, the first key reaches the page and no card shows its number', async () => {
    // [way of hiding, rounds, pause before showing again]. A key the page
    // lost came one showing in two or three after the hotkey, so a dozen
    // rounds and more catch it. The fault was also reported after the
    // popup had stayed hidden for 1.5 s to 3 s: a few rounds pause so long.
    const cases = [
      ['hotkey', 15, 0],
      ['hotkey', 3, 1500],
      ['Escape', 12, 0],
      ['vemra hide', 12, 0],
      ['focus loss', 12, 0],
    ];
    for (const [way, rounds, pause] of cases) {
      for (let i = 1; i <= rounds; i++) {
        const { key, numbers, lost } = await showings.round(way, { pause });
        const where = `${way}${pause ? ` and ${pause} ms hidden` : ''}, showing ${i}`;
        assert.deepEqual(numbers, [], `the cards showed their numbers with no key held (${where})`);
        assert.equal(lost, false, `the first key (${key}) did not reach the page (${where})`);
      }
    }
  });

  test('in a showing, the cards show their numbers while Ctrl is held and not once it is let go', async () => {
    const { vemra } = showings;
    const numbers = () =>
      vemra.evaluate("return [...document.querySelectorAll('.card-number')].filter((n) => n.offsetParent !== null).map((n) => n.textContent);");
    await showings.bringBack('hotkey');
    await run('xdotool', ['keydown', 'ctrl']);
    await waitFor(async () => (await numbers()).join() === '1,2,3,4,5,6,7,8,9', { what: 'the numbers 1 to 9 while Ctrl is held' });
    await run('xdotool', ['keyup', 'ctrl']);
    await waitFor(async () => (await numbers()).length === 0, { what: 'no numbers once Ctrl is let go' });
    await showings.hideQuietly();
  });

  test('no card keeps its hover look when the popup comes back with the pointer elsewhere', async () => {
    const { vemra, win } = showings;
    // The screen point in the middle of the card at `index`.
    const middleOfCard = async (index) => {
      const info = await windowInfo(win);
      const box = await vemra.evaluate(`
        const box = document.querySelectorAll('.grid .card')[${index}].getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      `);
      return [String(Math.round(info.x + box.x)), String(Math.round(info.y + box.y))];
    };
    const hovered = () =>
      vemra.evaluate("return [...document.querySelectorAll('.grid .card')].flatMap((card, i) => (card.matches(':hover') ? [i] : []));");
    const pointAt = async (index) => {
      await run('xdotool', ['mousemove', '--sync', ...(await middleOfCard(index))]);
      await waitFor(async () => (await hovered()).join() === String(index), { what: `card ${index} to look hovered` });
    };
    const hides = {
      hotkey: () => pressHotkey(),
      Escape: () => run('xdotool', ['key', 'Escape']),
      'vemra hide': () => run(VEMRA_BIN, ['hide'], { env: { ...process.env, VEMRA_DATA_DIR: showings.dir } }),
    };
    for (const [way, hide] of Object.entries(hides)) {
      await showings.bringBack('hotkey');
      await pointAt(1);
      await hide();
      await showings.waitHidden();
      // Away from where the popup will be.
      const info = await windowInfo(win);
      await run('xdotool', ['mousemove', '--sync', String(Math.max(0, info.x - 40)), String(Math.max(0, info.y - 40))]);
      await showings.bringBack('hotkey');
      assert.deepEqual(await hovered(), [], `a card kept its hover look after hiding with ${way}`);
      // Hovering still follows the pointer, also into a showing that
      // starts with the pointer over a card.
      await pointAt(2);
      await hide();
      await showings.waitHidden();
      await showings.bringBack('hotkey');
      await waitFor(async () => (await hovered()).join() === '2', { what: `card 2 under the pointer to look hovered (${way})` });
      await showings.hideQuietly();
    }
    assert.equal(await isViewable(win), false);
  });
});
