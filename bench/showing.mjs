// The figures' one way to time a showing of the popup.
//
// The key press is the moment the X server moves the pointer in the same
// xdotool command, right before the key (an xev on the root window reports
// it, stamped as the line arrives); `started` is the moment just before
// that xdotool was spawned, so a figure "from starting xdotool" includes
// its own start (a few tens of ms). The map is the popup's MapNotify
// (another xev, on the popup). Then the page's drawing is read one of two
// ways, both on this process's clock (performance.timeOrigin +
// performance.now(), the page's own clock too):
//   - with the probe installed in the page (installProbe): the page reports
//     when it became visible and the first frame after that (a
//     requestAnimationFrame, then the task after it: the frame has been
//     drawn) with its cards in place; "thumbnails in view decoded" is the
//     first such frame with every thumbnail in view decoded; "reloaded list
//     painted" the frame after the reload that the focus gain starts has
//     been applied;
//   - on a page that is loaded anew by the showing (no probe can be in it
//     yet): the page is asked every 10 ms whether it is visible, loaded and
//     has cards, and once it has, the answer waits for the next frame to be
//     drawn (drawnByAsking).

import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { isViewable, run, stopProcess, waitFor } from '../tests/desktop/support/desktop.mjs';

export const now = () => performance.timeOrigin + performance.now();

// An xev whose event lines are stamped as they arrive. `next(name, after)`
// waits for the first such event at or after `after`.
export function watchEvents(args) {
  const child = spawn('xev', args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const events = [];
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    const at = now();
    buffer += chunk;
    for (const match of buffer.matchAll(/^(\w+) event,/gm)) events.push({ name: match[1], at });
    buffer = buffer.slice(buffer.lastIndexOf('\n') + 1);
  });
  const proc = { pid: child.pid, exit: null, events };
  proc.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exit = { code, signal }))));
  proc.next = (name, after, timeout = 10000) =>
    waitFor(() => events.find((event) => event.name === name && event.at >= after), { timeout, interval: 2, what: name });
  proc.stop = () => stopProcess(proc, 2000);
  return proc;
}

// The pointer's moves over the root window: the moment of each press.
export function watchPointer() {
  return watchEvents(['-root', '-event', 'mouse']);
}

// Map and unmap of one window.
export function watchWindow(win) {
  return watchEvents(['-id', win, '-event', 'structure']);
}

// Every window mapped on the screen (MapNotify of the root's children).
export function watchMaps() {
  return watchEvents(['-root', '-event', 'substructure']);
}

export async function key(...keys) {
  const { code, stderr } = await run('xdotool', ['key', '--clearmodifiers', ...keys]);
  if (code !== 0) throw new Error(`xdotool: ${stderr}`);
}

let pointerX = 2;
// The hotkey, and when it was pressed: { started, pressed }.
export async function pressHotkey(pointer) {
  pointerX = pointerX === 2 ? 3 : 2;
  const started = now();
  const { code, stderr } = await run('xdotool', ['mousemove', String(pointerX), '2', 'key', '--clearmodifiers', 'ctrl+shift+v']);
  if (code !== 0) throw new Error(`xdotool: ${stderr}`);
  return { started, pressed: (await pointer.next('MotionNotify', started)).at };
}

// The probe of the page's own reports (see the top of this file).
export async function installProbe(vemra) {
  await vemra.evaluate(`
    const now = () => performance.timeOrigin + performance.now();
    const probe = { shows: [], listAnswers: [], copy: null };
    window.__probe = probe;
    // After the next frame has been drawn.
    const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const grid = document.querySelector('.grid');
    const thumbnailsInView = () => {
      const view = grid.getBoundingClientRect();
      return [...grid.querySelectorAll('img.card-preview')].filter((img) => {
        const box = img.getBoundingClientRect();
        return box.bottom > view.top && box.top < view.bottom;
      });
    };
    // The answers of the page's own calls, as they arrive.
    const handler = window.webkit.messageHandlers.vemra;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      const asked = now();
      return post(message).then((answer) => {
        if (message && message.cmd === 'get_clipboard_items') probe.listAnswers.push({ asked, answered: now() });
        return answer;
      });
    };
    document.addEventListener('visibilitychange', async () => {
      if (document.visibilityState !== 'visible') return;
      const show = { visible: now(), cards: 0 };
      probe.shows.push(show);
      await afterFrame();
      show.painted = now();
      show.cards = grid.querySelectorAll('.card').length;
      for (;;) {
        if (thumbnailsInView().every((img) => img.complete && !img.classList.contains('loading'))) break;
        await afterFrame();
      }
      show.thumbnails = now();
      show.thumbnailsInView = thumbnailsInView().filter((img) => img.naturalWidth > 0).length;
      // The reload that the focus gain starts (the focus comes with the map).
      const waitedFrom = now();
      while (!probe.listAnswers.some((answer) => answer.asked >= show.visible - 100) && now() - waitedFrom < 5000) {
        await new Promise((resolve) => setTimeout(resolve, 2));
      }
      if (probe.listAnswers.some((answer) => answer.asked >= show.visible - 100)) {
        // The reload's answer goes through the page's own promise chain to
        // the grid; the frame after that shows it.
        await new Promise((resolve) => setTimeout(resolve, 0));
        await afterFrame();
        show.listed = now();
      }
      show.done = true;
    });
    // A new card at the top of the grid, while the popup is open.
    probe.expect = (image) => {
      const copy = { before: grid.firstElementChild?.dataset.id ?? null, image };
      probe.copy = copy;
      const observer = new MutationObserver(async () => {
        const first = grid.firstElementChild;
        if (!first || first.dataset.id === copy.before || copy.seen) return;
        copy.seen = now();
        observer.disconnect();
        await afterFrame();
        copy.shown = now();
        if (image) {
          const img = first.querySelector('img.card-preview');
          while (img && !(img.complete && !img.classList.contains('loading'))) await afterFrame();
          copy.thumbnail = now();
          copy.decoded = img ? img.naturalWidth : 0;
        }
        copy.done = true;
      });
      observer.observe(grid, { childList: true });
    };
    return null;
  `);
}

// One showing with the probe in the page: the hotkey, the map, the page's
// report; times in ms from the press.
export async function showOnce(vemra, pointer, structure) {
  const count = await vemra.evaluate('return window.__probe.shows.length;');
  const { pressed } = await pressHotkey(pointer);
  const mapped = (await structure.next('MapNotify', pressed - 1)).at;
  const show = await waitFor(
    async () => {
      const shows = await vemra.evaluate('return window.__probe.shows;');
      return shows.length > count && shows[count].done ? shows[count] : null;
    },
    { timeout: 20000, interval: 20, what: 'the page to report the showing' },
  ).catch(async (error) => {
    const shows = await vemra.evaluate('return { shows: window.__probe.shows, answers: window.__probe.listAnswers };').catch(() => null);
    throw new Error(`${error.message}: ${JSON.stringify(shows)}`);
  });
  return {
    mapped: mapped - pressed,
    visible: show.visible - pressed,
    painted: show.painted - pressed,
    thumbnails: show.thumbnails - pressed,
    listed: show.listed ? show.listed - pressed : NaN,
    cards: show.cards,
    thumbnailsInView: show.thumbnailsInView,
  };
}

// One showing of a page that the showing loads anew: the hotkey, then the
// page asked until its grid with cards is drawn. { fromStart, fromPress }.
export async function showDrawnByAsking(vemra, pointer) {
  const { started, pressed } = await pressHotkey(pointer);
  const shown = await waitFor(
    async () => {
      const drawn = await vemra
        .evaluate(`
          const ready = document.visibilityState === 'visible' && document.documentElement.dataset.ready === 'true' &&
            document.querySelectorAll('.card').length > 0;
          if (!ready) return false;
          await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          return true;`)
        .catch(() => false);
      return drawn ? now() : null;
    },
    { timeout: 20000, interval: 10, what: 'the grid drawn' },
  );
  return { fromStart: shown - started, fromPress: shown - pressed };
}

// Hides the popup with the hotkey.
export async function hide(win, structure) {
  const started = now();
  await key('ctrl+shift+v');
  await structure.next('UnmapNotify', started);
  await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
}

// Showings after the first, each half a second after the popup was hidden
// (one showing first, not counted).
export async function laterShowings(vemra, win, pointer, structure, count) {
  await showOnce(vemra, pointer, structure);
  await hide(win, structure);
  const runs = [];
  for (let i = 0; i < count; i += 1) {
    await sleep(500);
    runs.push(await showOnce(vemra, pointer, structure));
    await hide(win, structure);
  }
  return runs;
}

// The mapped windows of a process.
export async function visibleWindows(pid) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
  return stdout.split('\n').filter(Boolean);
}

// Shows the popup of a program without its test door with the hotkey and
// hides it with Escape, as a user does.
export async function showAndHide(pid) {
  await key('ctrl+shift+v');
  await waitFor(async () => (await visibleWindows(pid)).length > 0, { timeout: 15000, interval: 20, what: 'the popup to map' });
  await sleep(300);
  await key('Escape');
  await waitFor(async () => (await visibleWindows(pid)).length === 0, { timeout: 15000, interval: 20, what: 'the popup to hide' });
}

// How far the page's clock may be from this one: the page's time against
// the middle of a round trip, the closest of several.
export async function clockCheck(vemra) {
  let best = null;
  for (let i = 0; i < 10; i += 1) {
    const before = now();
    const page = await vemra.evaluate('return performance.timeOrigin + performance.now();');
    const after = now();
    const half = (after - before) / 2;
    if (!best || half < best.half) best = { offset: page - (before + half), half };
  }
  return best;
}
