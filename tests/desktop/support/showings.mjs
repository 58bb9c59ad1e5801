// The popup hidden in each of the ways a user hides it, shown again, and
// the first key press of the new showing: whether the page got it, and
// whether the cards show their Ctrl+digit numbers before any key is held.
// Each round opens the popup and hides it again at once (as a user who
// opens it and changes their mind does), while the page is still busy with
// the showing, so that the keys of the hiding reach a page slow to answer
// them. Shared by keys-after-hiding.test.mjs and
// bench/first-key-figures.mjs.

import {
  activeWindow,
  fillHistory,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  run,
  sleep,
  startAndWaitForPopup,
  startOtherProgram,
  VEMRA_BIN,
  waitFor,
  waitShownWithFocus,
} from './desktop.mjs';
import { activate } from './road.mjs';

// A history long enough that the page is busy for a moment after a
// showing (it lists it again).
const ENTRIES = 200;

// How long a first key that reached the page may take to show its effect
// before it counts as lost; it only bounds the wait for a key that never
// arrives.
const KEY_EFFECT_WITHIN = 5000;

// The first keys the rounds press in turn, and what each does to a page
// that got it whole: Right selects the second card; typing "ex" opens the
// search with "ex" (a lost first key leaves "x").
const FIRST_KEYS = [
  { name: 'Right', press: ['key', 'Right'], done: (state) => state.selected === 1 },
  { name: 'typing "ex"', press: ['type', 'ex'], done: (state) => state.query === 'ex' },
];

// The ways of hiding the popup, each from the popup shown with the focus,
// with how the popup is brought back afterwards. The hotkey holds Ctrl
// and Shift while it hides the popup; the others are done with Ctrl held
// down in the popup and let go once the popup is hidden or has lost the
// focus, so that in every way the page hears a Ctrl press whose release
// goes to another window.
export const WAYS = {
  hotkey: {
    hide: async () => pressHotkey(),
    back: 'hotkey',
  },
  Escape: {
    hide: async () => {
      await run('xdotool', ['keydown', 'ctrl']);
      await run('xdotool', ['key', 'Escape']);
    },
    back: 'hotkey',
  },
  'vemra hide': {
    hide: async (showings) => {
      await run('xdotool', ['keydown', 'ctrl']);
      const { code, stderr } = await run(VEMRA_BIN, ['hide'], { env: { ...process.env, VEMRA_DATA_DIR: showings.dir } });
      if (code !== 0) throw new Error(`vemra hide failed: ${stderr}`);
    },
    back: 'hotkey',
  },
  'focus loss': {
    hide: async (showings) => {
      await run('xdotool', ['keydown', 'ctrl']);
      await run('xdotool', ['windowactivate', showings.other.win]);
    },
    back: 'vemra show',
  },
};

// What the page shows: whether it is visible and has the focus, the
// selected card's place, the search field's text (null while closed) and
// the card numbers on screen.
function pageState(vemra) {
  return vemra.evaluate(`
    const cards = [...document.querySelectorAll('.grid .card')];
    const bar = document.querySelector('.search-bar');
    return {
      visible: document.visibilityState === 'visible',
      focused: document.hasFocus(),
      selected: cards.findIndex((card) => card.getAttribute('aria-selected') === 'true'),
      query: bar && !bar.hidden ? bar.querySelector('.search-input').value : null,
      numbers: [...document.querySelectorAll('.card-number')].filter((n) => n.offsetParent !== null).map((n) => n.textContent),
    };
  `);
}

export class Showings {
  // Starts the program on a history of its own, with another program's
  // window in front.
  static async start() {
    const dir = await makeDataDir();
    await fillHistory(
      dir,
      Array.from({ length: ENTRIES }, (_, i) => ({ text: `entry ${i}: ${'copied text '.repeat(1 + (i % 9) * 4)}`, age: ENTRIES - i })),
    );
    const { vemra, win } = await startAndWaitForPopup(dir);
    const showings = new Showings(dir, vemra, win);
    await vemra.waitForPage();
    showings.other = await startOtherProgram('Other Program');
    await activate(showings.other.win);
    return showings;
  }

  constructor(dir, vemra, win) {
    this.dir = dir;
    this.vemra = vemra;
    this.win = win;
    this.other = null;
    this.rounds = 0;
  }

  async stop() {
    await run('xdotool', ['keyup', 'ctrl', 'shift']);
    await this.other?.stop();
    await this.vemra.stop();
    await removeDir(this.dir);
  }

  async waitShownWithFocus() {
    await waitShownWithFocus(this.win);
  }

  async waitHidden() {
    await waitFor(async () => !(await isViewable(this.win)), { what: 'the popup to hide' });
  }

  // Shows the hidden popup with the hotkey, or brings the shown one back
  // to the front with `vemra show`, and waits until the page is visible
  // with the focus and back at the start of a showing: the first card
  // selected and the search closed (the previous round left the second
  // card selected or the search open, so this is the page's answer to
  // this showing).
  async bringBack(how) {
    if (how === 'hotkey') {
      await pressHotkey();
    } else {
      const { code, stderr } = await run(VEMRA_BIN, ['show'], { env: { ...process.env, VEMRA_DATA_DIR: this.dir } });
      if (code !== 0) throw new Error(`vemra show failed: ${stderr}`);
    }
    await this.waitShownWithFocus();
    return waitFor(
      async () => {
        const state = await pageState(this.vemra);
        return state.visible && state.focused && state.selected === 0 && state.query === null ? state : null;
      },
      { what: 'the page to start a new showing' },
    );
  }

  // Leaves the popup hidden, the other program in front and the page away
  // from the start of a showing (the second card selected).
  async prepare() {
    await this.bringBack('hotkey');
    await run('xdotool', ['key', 'Right']);
    await waitFor(async () => (await pageState(this.vemra)).selected === 1, { what: 'the second card selected' });
    await this.hideQuietly();
  }

  async hideQuietly() {
    await this.vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
    await this.waitHidden();
    await activate(this.other.win);
  }

  // One round: the popup shown with the hotkey and hidden again at once in
  // `way`; after `pause` ms (0 for none) it is brought back, and the first
  // key is pressed once the page is ready for it. Answers {key, numbers,
  // lost}: the key's name, the numbers the cards showed before it, and
  // whether the page missed it. Leaves the popup hidden.
  async round(way, { pause = 0 } = {}) {
    const { hide, back } = WAYS[way];
    await pressHotkey();
    await this.waitShownWithFocus();
    await hide(this);
    if (back === 'hotkey') await this.waitHidden();
    else await waitFor(async () => (await activeWindow()) === this.other.win, { what: 'the other program in front' });
    await run('xdotool', ['keyup', 'ctrl']);
    // Deliberate: the popup stays hidden (or behind) for a while, as it does
    // between a user's showings.
    if (pause > 0) await sleep(pause);
    const { numbers } = await this.bringBack(back);
    const key = FIRST_KEYS[this.rounds % FIRST_KEYS.length];
    this.rounds += 1;
    await run('xdotool', key.press);
    let lost = false;
    try {
      await waitFor(async () => key.done(await pageState(this.vemra)), { timeout: KEY_EFFECT_WITHIN, what: key.name });
    } catch {
      lost = true;
    }
    await this.hideQuietly();
    return { key: key.name, numbers, lost };
  }
}
