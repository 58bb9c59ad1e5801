// The page at its edges in Chromium: the selected card stays in view as
// the grid changes columns, cards break lines between words, the footer's
// hints at the smallest window, the context menu near the window's edges,
// the settings switches readable in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, entry, read } from './harness.mjs';

const texts = (count) => Array.from({ length: count }, (_, i) => entry(count - i, `entry ${count - i}`));

// Whether the selected card lies wholly inside the grid's visible part.
const selectedInView = (page) =>
  page.$eval('.grid', (grid) => {
    const card = grid.querySelector('.card.selected');
    const box = card.getBoundingClientRect();
    const view = grid.getBoundingClientRect();
    return box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;
  });

// The contrast ratio of two "rgb(…)" colours, as WCAG defines it.
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((channel) => {
      const value = Number(channel) / 255;
      return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

describe('the page at its edges', () => {
  let env;
  before(async () => {
    env = await startBrowser();
  });
  after(async () => {
    await env?.stop();
  });

  test('the selected card stays in view when the panel opens and closes and when the window changes size', async () => {
    const { page, close } = await openPage(env, { items: texts(30), width: 720, height: 560 });
    assert.equal(await read.columns(page), 3);
    // The tenth card: the fourth row of three.
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
    assert.equal(await read.selectedIndex(page), 9);
    await page.waitForFunction(() => document.querySelector('.card.selected').getBoundingClientRect().bottom <= document.querySelector('.grid').getBoundingClientRect().bottom);

    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-panel');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length === 1);
    // In one column the tenth card is far below the fifth.
    await page.waitForFunction(() => {
      const card = document.querySelector('.card.selected').getBoundingClientRect();
      const grid = document.querySelector('.grid').getBoundingClientRect();
      return card.top >= grid.top && card.bottom <= grid.bottom;
    });
    assert.ok(await selectedInView(page), 'beside the panel');

    // Further down beside the panel, then the panel closes: three columns
    // again, and the card is still in view.
    for (let i = 0; i < 10; i += 1) await page.keyboard.press('ArrowDown');
    assert.equal(await read.selectedIndex(page), 19);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.querySelector('.preview-panel'));
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length === 3);
    await page.waitForFunction(() => {
      const card = document.querySelector('.card.selected').getBoundingClientRect();
      const grid = document.querySelector('.grid').getBoundingClientRect();
      return card.top >= grid.top && card.bottom <= grid.bottom;
    });
    assert.ok(await selectedInView(page), 'after the panel closed');

    // A narrower and lower window: two columns, the card still in view.
    await page.setViewportSize({ width: 480, height: 360 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length === 2);
    await page.waitForFunction(() => {
      const card = document.querySelector('.card.selected').getBoundingClientRect();
      const grid = document.querySelector('.grid').getBoundingClientRect();
      return card.top >= grid.top && card.bottom <= grid.bottom;
    });
    assert.ok(await selectedInView(page), 'after the window shrank');
    await close();
  });

  test('card texts break between words where the words fit, inside a word only when it is wider than the card', async () => {
    const words = ['gesperrt', 'résumé', 'Straßenbahnhaltestelle', 'übermorgen', 'naïveté'];
    const filler = 'Das Konto ist gesperrt, bitte den résumé schicken und die Straßenbahnhaltestelle übermorgen naïveté prüfen';
    const long = 'x'.repeat(400);
    const { page, close } = await openPage(env, { items: [entry(2, filler), entry(1, long)], width: 480 });
    // The lines of each card's text as drawn: the text of each line box.
    const lines = (id) =>
      page.$eval(`#card-${id} .card-preview`, (node) => {
        const text = node.firstChild;
        const range = document.createRange();
        const result = [];
        let top = null;
        let start = 0;
        for (let i = 0; i < text.length; i += 1) {
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const rect = range.getClientRects()[0];
          if (!rect) continue;
          if (top !== null && rect.top > top + 1) {
            result.push(text.data.slice(start, i));
            start = i;
          }
          top = rect.top;
        }
        result.push(text.data.slice(start));
        return result;
      });
    const drawn = await lines(2);
    assert.ok(drawn.length >= 2, `several lines: ${JSON.stringify(drawn)}`);
    for (const line of drawn.slice(0, -1)) {
      // Each line ends at a word's end: the next line starts a word.
      assert.match(line, /[\s,]$/, `a line ends between words: ${JSON.stringify(drawn)}`);
    }
    for (const word of words) {
      const inOneLine = drawn.some((line) => line.includes(word));
      const shown = drawn.join('').includes(word);
      if (shown) assert.ok(inOneLine, `"${word}" is not split: ${JSON.stringify(drawn)}`);
    }
    // A word wider than the card still wraps inside the card.
    const longLines = await lines(1);
    assert.ok(longLines.length >= 2, 'the long word wraps');
    const overflow = await page.$eval('#card-1 .card-preview', (node) => node.scrollWidth - node.clientWidth);
    assert.ok(overflow <= 0, `the long word stays inside its card (${overflow} px over)`);
    await close();
  });

  test('at the smallest window the footer shows whole hints, never one cut short', async () => {
    for (const [width, search] of [[480, false], [480, true], [560, false], [720, false]]) {
      const { page, close } = await openPage(env, { items: texts(200), width, height: 360 });
      if (search) {
        await page.keyboard.type('entry');
        await page.waitForFunction(() => document.querySelector('.footer-hints').textContent.includes('Esc Clear'));
      }
      const footer = await page.$eval('.footer', (node) => {
        const hints = node.querySelector('.footer-hints');
        const shown = [...hints.querySelectorAll('.footer-hint')].filter((hint) => hint.checkVisibility());
        const box = hints.getBoundingClientRect();
        return {
          overflow: hints.scrollWidth - hints.clientWidth,
          shown: shown.map((hint) => hint.textContent),
          inside: shown.every((hint) => {
            const rect = hint.getBoundingClientRect();
            return rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5;
          }),
          text: hints.innerText,
          counter: node.querySelector('.footer-counter').scrollWidth <= node.querySelector('.footer-counter').clientWidth,
        };
      });
      const what = `${width} wide${search ? ', searching' : ''}: ${JSON.stringify(footer)}`;
      assert.ok(footer.overflow <= 0, what);
      assert.ok(footer.inside, what);
      assert.ok(footer.counter, `the counter is whole, ${what}`);
      assert.ok(footer.shown.includes('⏎ Paste'), what);
      assert.ok(footer.shown.includes(search ? 'Esc Clear' : 'Esc Close'), what);
      // Separators stand only between shown hints.
      assert.equal(footer.text.trim(), footer.shown.join(' \u00a0 '), what);
      if (width === 720) assert.deepEqual(footer.shown, ['↑↓←→ Nav', '⏎ Paste', 'Space Preview', '⌫ Del', 'Esc Close']);
      await close();
    }
  });

  test('the context menu opens inside the window: flipped left at the right edge and up at the bottom', async () => {
    const { page, close } = await openPage(env, { items: texts(12), width: 480, height: 360 });
    const viewport = page.viewportSize();
    // A point on a card near a corner of the grid's visible part: 4 px
    // inside the card's right edge in the last column, 4 px above the
    // grid's visible bottom.
    const pointNear = (right, bottom) =>
      page.$eval('.grid', (grid, [right, bottom]) => {
        const view = grid.getBoundingClientRect();
        const cards = [...grid.querySelectorAll('.card')].map((card) => card.getBoundingClientRect());
        const y = bottom ? view.bottom - 4 : cards[0].top + 20;
        const row = cards.filter((box) => box.top <= y && box.bottom >= y);
        const card = right ? row.at(-1) : row[0];
        return { x: right ? card.right - 4 : card.left + 20, y };
      }, [right, bottom]);
    // [where the pointer is, what the menu does there]
    const cases = [
      [await pointNear(false, false), { left: false, up: false }],
      [await pointNear(true, false), { left: true, up: false }],
      [await pointNear(false, true), { left: false, up: true }],
      [await pointNear(true, true), { left: true, up: true }],
    ];
    for (const [point, expected] of cases) {
      await page.mouse.click(point.x, point.y, { button: 'right' });
      await page.waitForSelector('.context-menu:not(.closing)');
      const menu = await page.$eval('.context-menu:not(.closing)', (node) => {
        const shortcut = node.querySelector('.context-menu-shortcut');
        return {
          left: node.offsetLeft,
          top: node.offsetTop,
          right: node.offsetLeft + node.offsetWidth,
          bottom: node.offsetTop + node.offsetHeight,
          shortcut: shortcut.getBoundingClientRect().right <= node.getBoundingClientRect().right,
        };
      });
      const what = `at ${JSON.stringify(point)}: ${JSON.stringify(menu)}`;
      assert.ok(menu.left >= 0 && menu.top >= 0, what);
      assert.ok(menu.right <= viewport.width && menu.bottom <= viewport.height, what);
      assert.ok(menu.shortcut, `Ctrl+P inside the menu, ${what}`);
      assert.equal(menu.right <= point.x, expected.left, `left of the pointer, ${what}`);
      assert.equal(menu.bottom <= point.y, expected.up, `above the pointer, ${what}`);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.context-menu:not(.closing)'));
    }
    await close();
  });

  test('the settings switches stand out from their background, off and on, in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, close } = await openPage(env, { items: texts(2), height: 720, colorScheme: theme, settings: { theme } });
      await page.locator('.footer-settings').click();
      const pause = page.getByRole('switch', { name: 'Pause recording' });
      await pause.waitFor();
      for (const state of ['false', 'true']) {
        if ((await pause.getAttribute('aria-checked')) !== state) await pause.click();
        await page.waitForFunction((s) => document.querySelector('.switch').getAttribute('aria-checked') === s, state);
        const seen = await pause.evaluate((node) => {
          // The colour behind the switch: its nearest ancestor with one.
          let behind = node.parentElement;
          while (behind && getComputedStyle(behind).backgroundColor.replace(/\s/g, '').match(/^rgba\(.*,0\)$|^transparent$/)) {
            behind = behind.parentElement;
          }
          return {
            track: getComputedStyle(node).backgroundColor,
            knob: getComputedStyle(node.querySelector('.switch-knob')).backgroundColor,
            background: getComputedStyle(behind ?? document.body).backgroundColor,
          };
        });
        const what = `${theme}, ${state === 'true' ? 'on' : 'off'}: ${JSON.stringify(seen)}`;
        assert.ok(!/rgba/.test(seen.track) && !/rgba/.test(seen.knob), `solid colours, ${what}`);
        assert.ok(contrast(seen.track, seen.background) >= 3, `track against the background, ${what}`);
        assert.ok(contrast(seen.knob, seen.track) >= 3, `knob against the track, ${what}`);
      }
      await close();
    }
  });
});
