// Showing: the popup's page with the prepared history, in the real program,
// timed by bench/showing.mjs:
//   - hotkey press to the window mapped, the page visible and the grid
//     painted, at the first showing after start-up (one per start) and at
//     later showings (medians); for comparison with an empty history, with
//     WebKit's own settings and with drawing on the graphics card (the
//     setting gpu_drawing);
//   - time from a copy to its card shown while the popup is open (a short
//     text, a 1 MB text, a 3840 × 2160 image);
//   - the JSON size and round trip of get_clipboard_items as the page asks
//     for it ({chars: 2000}) and with whole texts (timed in the page around
//     its own call; get_setting's shows what the channel itself takes);
//   - memory (PSS) after 21 showings (test door open);
//   - start-up: from spawning the program (as a user starts it), the hotkey
//     pressed every 20 ms by one xdotool until a window maps (an xev on the
//     root window reports the MapNotify as it happens).

import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, startAndWaitForPopup, startVemra, stopProcess, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { encodePng, startOwner, stopAllClients } from '../../tests/desktop/support/road.mjs';
import { BIG_TEXT_BYTES, ENTRIES, SCREENSHOTS, BIG_TEXTS, dataDirWith, screenshotPicture, setSettings } from '../history.mjs';
import { latencyHeader, latencyRow, memoryRows, progress } from '../report.mjs';
import { memory } from '../sampler.mjs';
import { clockCheck, hide, installProbe, laterShowings, now, showOnce, watchMaps, watchPointer, watchWindow } from '../showing.mjs';
import { median } from '../statistics.mjs';

const SHOWINGS = 20;
const STARTS = Number(process.env.FIGURES_STARTS ?? 10);
const START_UPS = 5;
const PRESS_EVERY_MS = 20;

export async function figures(context) {
  const { table, watched, forget } = context;
  const template = await context.template();
  const pointer = watched(watchPointer());

  // The program on a copy of the prepared store (or on an empty one when
  // `store` is null), its probe installed, watched until stopped.
  const startOnCopy = async (store, env = {}, settings = {}) => {
    const dir = store ? await dataDirWith(store) : await makeDataDir();
    if (store) await setSettings(dir, settings);
    const { vemra, win } = await startAndWaitForPopup(dir, { env });
    watched(vemra);
    await vemra.waitForPage();
    await installProbe(vemra);
    const structure = watched(watchWindow(win));
    const stop = async () => {
      await structure.stop();
      forget(structure);
      await vemra.stop();
      forget(vemra);
      await removeDir(dir);
    };
    return { dir, vemra, win, structure, stop };
  };

  // First showings: one per start-up.
  progress(`${STARTS} start-ups, the first showing of each`);
  const firsts = [];
  let clock = null;
  for (let i = 0; i < STARTS; i += 1) {
    const started = await startOnCopy(template);
    try {
      if (!clock) clock = await clockCheck(started.vemra);
      // The first showing comes a while after start-up, on an idle program.
      await sleep(2500);
      firsts.push(await showOnce(started.vemra, pointer, started.structure));
      await hide(started.win, started.structure);
    } finally {
      await started.stop();
    }
  }

  // Later showings, then memory, the list command, and copies, all in one
  // program.
  progress(`${SHOWINGS} later showings, the list command, copies while the popup is open`);
  const main = await startOnCopy(template);
  let later;
  let shownMemory;
  let list;
  const copies = { text: [], big: [], image: [], thumbnail: [] };
  try {
    await sleep(2500);
    later = await laterShowings(main.vemra, main.win, pointer, main.structure, SHOWINGS);
    await sleep(3000);
    shownMemory = memory(main.vemra.pid);
    list = await main.vemra.request({ window: 'main', eval: `
      const { invoke } = await import('./src/bridge.js');
      const now = () => performance.timeOrigin + performance.now();
      const measure = async (name, args, calls) => {
        const times = [];
        let bytes = 0;
        for (let i = 0; i < calls; i += 1) {
          const start = now();
          const answer = await invoke(name, args);
          times.push(now() - start);
          bytes = new TextEncoder().encode(JSON.stringify(answer)).length;
        }
        return { times, bytes };
      };
      return {
        bounded: await measure('get_clipboard_items', { chars: 2000 }, 20),
        whole: await measure('get_clipboard_items', {}, 5),
        baseline: await measure('get_setting', { key: 'theme' }, 20),
      };
    ` }, { timeout: 300000 });

    // Copies while the popup is open: the suite's own clipboard owner
    // switches to the next content on a signal.
    await showOnce(main.vemra, pointer, main.structure);
    const scratch = await mkdtemp(path.join(tmpdir(), 'vemra-figures-copies-'));
    try {
      const contents = [];
      for (let i = 0; i < 10; i += 1) contents.push({ kind: 'text', target: { UTF8_STRING: `copied while the popup is open ${i} ${Date.now()}` } });
      for (let i = 0; i < 5; i += 1) {
        const file = path.join(scratch, `big-${i}.txt`);
        await writeFile(file, `${i} ${Date.now()} `.padEnd(BIG_TEXT_BYTES, 'one megabyte of copied text, line after line. '));
        contents.push({ kind: 'big', target: { UTF8_STRING: `@${file}` } });
      }
      for (let i = 0; i < 5; i += 1) {
        const file = path.join(scratch, `shot-${i}.png`);
        await writeFile(file, encodePng(3840, 2160, screenshotPicture(3840, 2160, 500 + i)));
        contents.push({ kind: 'image', target: { 'image/png': `@${file}` } });
      }
      const owner = await startOwner({ UTF8_STRING: `before the copies ${Date.now()}` }, { then: contents.map((c) => c.target) });
      await sleep(1500);
      for (const content of contents) {
        await main.vemra.evaluate(`window.__probe.expect(${content.kind === 'image'}); return null;`);
        const copied = now();
        await owner.next();
        const copy = await waitFor(
          async () => {
            const seen = await main.vemra.evaluate('return window.__probe.copy;');
            return seen.done ? seen : null;
          },
          { timeout: 30000, interval: 10, what: `the ${content.kind} card` },
        );
        copies[content.kind].push(copy.shown - copied);
        if (content.kind === 'image') copies.thumbnail.push(copy.decoded > 0 ? copy.thumbnail - copied : NaN);
        await sleep(700);
      }
      await owner.stop();
    } finally {
      await rm(scratch, { recursive: true, force: true });
    }
    await hide(main.win, main.structure);
  } finally {
    await main.stop();
    await stopAllClients();
  }

  // For comparison, later showings and memory in three other set-ups: an
  // empty history (the shell, WebKit and the page without entries), and
  // this history with WebKit's own settings instead of the program's
  // lower-memory ones, and with drawing on the graphics card.
  const compare = async (label, store, env, settings = {}) => {
    progress(`${SHOWINGS} later showings ${label}`);
    const started = await startOnCopy(store, env, settings);
    try {
      await sleep(2500);
      const runs = await laterShowings(started.vemra, started.win, pointer, started.structure, SHOWINGS);
      await sleep(3000);
      return { runs, ...memory(started.vemra.pid) };
    } finally {
      await started.stop();
    }
  };
  const empty = await compare('with an empty history', null, {});
  const defaults = await compare('with WebKit\'s own settings', template, { VEMRA_WEBKIT_DEFAULTS: '1' });
  const gpu = await compare('with gpu_drawing', template, {}, { gpu_drawing: 'true' });

  progress(`${START_UPS} starts, the hotkey pressed from the spawn on`);
  const starts = await startUps(context, template);

  // --- the figures ---
  const pick = (runs, key) => runs.map((r) => r[key]);
  console.log(`\nShowing the popup: ${ENTRIES} entries (${SCREENSHOTS} × 3840×2160 screenshots, ${BIG_TEXTS} × 1 MB texts), popup at its default 720 × 560`);
  console.log(`Clock check: the page's clock is ${clock.offset.toFixed(1)} ms from this one (± ${clock.half.toFixed(1)} ms).`);
  latencyHeader();
  console.log(`First showing after start-up (one per start, ${firsts.length} starts)`);
  latencyRow('hotkey → grid painted', pick(firsts, 'painted'), '< 250 ms');
  latencyRow('  hotkey → window mapped', pick(firsts, 'mapped'));
  latencyRow('  hotkey → page visible', pick(firsts, 'visible'));
  latencyRow('hotkey → thumbnails in view decoded', pick(firsts, 'thumbnails'));
  latencyRow('hotkey → reloaded list painted', pick(firsts, 'listed'));
  console.log(`    (${firsts[0]?.cards} cards, ${firsts[0]?.thumbnailsInView} thumbnails in view)`);
  console.log(`Later showings (${later.length})`);
  latencyRow('hotkey → grid painted', pick(later, 'painted'), '< 50 ms');
  latencyRow('  hotkey → window mapped', pick(later, 'mapped'));
  latencyRow('  hotkey → page visible', pick(later, 'visible'));
  latencyRow('hotkey → thumbnails in view decoded', pick(later, 'thumbnails'));
  latencyRow('hotkey → reloaded list painted', pick(later, 'listed'));
  const mibText = ({ pss, rss }) => `PSS ${(pss / 1024).toFixed(0)} MiB, RSS ${(rss / 1024).toFixed(0)} MiB`;
  console.log(`For comparison, later showings (${SHOWINGS}) with an empty history (${mibText(empty)})`);
  latencyRow('hotkey → page painted', pick(empty.runs, 'painted'));
  latencyRow('  hotkey → window mapped', pick(empty.runs, 'mapped'));
  latencyRow('  hotkey → page visible', pick(empty.runs, 'visible'));
  console.log(`  … and with this history and WebKit's own settings, VEMRA_WEBKIT_DEFAULTS=1 (${mibText(defaults)})`);
  latencyRow('hotkey → grid painted', pick(defaults.runs, 'painted'));
  latencyRow('  hotkey → page visible', pick(defaults.runs, 'visible'));
  latencyRow('hotkey → reloaded list painted', pick(defaults.runs, 'listed'));
  console.log(`  … and with this history and the setting gpu_drawing = "true" (${mibText(gpu)})`);
  latencyRow('hotkey → grid painted', pick(gpu.runs, 'painted'));
  latencyRow('  hotkey → page visible', pick(gpu.runs, 'visible'));
  console.log('Copy → its card shown, popup open');
  latencyRow('short text', copies.text);
  latencyRow('1 MB text', copies.big);
  latencyRow('3840 × 2160 image: card', copies.image);
  latencyRow('3840 × 2160 image: thumbnail decoded', copies.thumbnail);
  console.log('get_clipboard_items, round trip as the page sees it');
  latencyRow(`{chars: 2000}: ${(list.bounded.bytes / 1024).toFixed(0)} KiB of JSON`, list.bounded.times);
  latencyRow(`whole texts: ${(list.whole.bytes / 1048576).toFixed(1)} MiB of JSON`, list.whole.times);
  latencyRow('get_setting, for comparison', list.baseline.times);
  // PSS splits shared pages among all processes mapping them, so it is
  // lower while other WebKit programs run.
  memoryRows(`Memory after ${SHOWINGS + 1} showings, popup hidden (test door open)`, shownMemory);
  console.log(`Start-up, from spawning the program (hotkey pressed every ${PRESS_EVERY_MS} ms)`);
  latencyRow('to the hotkey working: popup mapped', starts, '≤ 300 ms');
  console.log(`    (the popup maps within one press interval plus the program's answer to the press after the hotkey works)`);

  table.add('showing', 'first showing: hotkey → grid painted', median(pick(firsts, 'painted')), 'ms', { below: 250 });
  table.add('showing', 'later showings: hotkey → grid painted', median(pick(later, 'painted')), 'ms', { below: 50 });
  table.add('showing', 'later showings: hotkey → window mapped', median(pick(later, 'mapped')), 'ms');
  table.add('showing', 'copy → card shown (short text)', median(copies.text), 'ms');
  table.add('showing', 'start-up → hotkey working', median(starts), 'ms', { most: 300 });
}

// From spawning the program to its hotkey working: from the spawn on, one
// xdotool presses the hotkey every PRESS_EVERY_MS (a new xdotool per press
// would take longer than that to start on a busy machine) until a window
// maps.
async function startUps(context, template) {
  const { watched, forget } = context;
  const runs = [];
  for (let i = 0; i < START_UPS; i += 1) {
    const dir = await dataDirWith(template);
    const maps = watched(watchMaps());
    await sleep(500);
    let vemra;
    let presser;
    try {
      const spawned = now();
      vemra = watched(startVemra(dir, { testMode: false }));
      const child = spawn('xdotool', ['key', '--delay', '0', '--repeat', String(Math.ceil(30000 / PRESS_EVERY_MS)),
        '--repeat-delay', String(PRESS_EVERY_MS), 'ctrl+shift+v'], { stdio: 'ignore' });
      presser = { pid: child.pid, exit: null };
      presser.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((presser.exit = { code, signal }))));
      presser.stop = () => stopProcess(presser, 1000);
      watched(presser);
      const mapped = await waitFor(() => {
        if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
        return maps.events.find((event) => event.name === 'MapNotify' && event.at >= spawned)?.at;
      }, { timeout: 30000, interval: 2, what: 'the popup to map' });
      await presser.stop();
      runs.push(mapped - spawned);
    } finally {
      for (const proc of [presser, vemra, maps]) {
        if (!proc) continue;
        await proc.stop();
        forget(proc);
      }
      await removeDir(dir);
    }
    await sleep(1000);
  }
  return runs;
}
