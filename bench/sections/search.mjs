// Search in the real program: time from a key press in the popup to the
// results painted, per query length (1, 2, 3 and 10 characters), over a
// history of 2,000 entries of which 50 are 1 MB texts. FIGURES_SEARCH_WORDS
// is how many words are typed (default 12).
//
// How the times are taken: the page records each keydown when its first
// listener sees it (performance.timeOrigin + performance.now()); the answer
// of search_items for the query typed so far is seen when the page's call
// returns. A requestAnimationFrame asked for right then runs at the start
// of the first frame after the answer, which is drawn once its callbacks
// are done; the task after that frame marks "painted". The page applies an
// answer in the task that receives it, so that first frame should already
// show the results: the section checks it (the first card's entry is the
// answer's first entry) and prints for how many answers it did. The keys are
// typed one at a time, each after the previous one's results were painted,
// so every keystroke is measured alone.

import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import {
  CREATE_STORE_BIN,
  activeWindow,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  run,
  startAndWaitForPopup,
  waitFor,
} from '../../tests/desktop/support/desktop.mjs';
import { databasePath, stopAllClients } from '../../tests/desktop/support/road.mjs';
import { median } from '../statistics.mjs';

// Words of 2 to 9 letters from a fixed seed, a few with accents.
function wordList(count) {
  let state = 7;
  const random = () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 4294967296;
  };
  const letters = 'abcdefghijklmnoprstuvwyéü';
  const words = [];
  for (let i = 0; i < count; i += 1) {
    let word = '';
    const length = 2 + Math.floor(random() * 8);
    for (let j = 0; j < length; j += 1) word += letters[Math.floor(random() * letters.length)];
    words.push(word);
  }
  return { words, random };
}

export async function figures(context) {
  const { table } = context;

  const ENTRIES = 2000;
  const BIG_EVERY = 40; // 50 of 2,000
  const BIG_BYTES = 1024 * 1024;
  const TYPED = Number(process.env.FIGURES_SEARCH_WORDS ?? 12);

  // The history, written into a new store with sqlite3; the program adds
  // the search rows when it opens it.
  const dir = await makeDataDir();
  const created = await run(CREATE_STORE_BIN, [dir]);
  if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
  const { words, random } = wordList(5000);
  const text = (bytes) => {
    const parts = [];
    let size = 0;
    while (size < bytes) {
      const word = words[Math.floor(random() * words.length)];
      parts.push(word);
      size += Buffer.byteLength(word) + 1;
    }
    return parts.join(' ');
  };
  const quote = (value) => `'${value.replaceAll("'", "''")}'`;
  const lines = ['BEGIN;', "UPDATE settings SET value = '2000' WHERE key = 'max_items';"];
  for (let i = 0; i < ENTRIES; i += 1) {
    const body = text(i % BIG_EVERY === 0 ? BIG_BYTES : 20 + (i % 200));
    lines.push(
      'INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size) VALUES ' +
        `('text', ${quote(body)}, 'org.example.Editor', ${quote(`h${i}`)}, ${1700000000 + i}, ${Buffer.byteLength(body)});`,
    );
  }
  lines.push('COMMIT;');
  const script = path.join(dir, 'history.sql');
  await writeFile(script, lines.join('\n'));
  const filled = await run('sqlite3', [databasePath(dir), `.read ${script}`]);
  if (filled.code !== 0) throw new Error(`could not fill the store: ${filled.stderr}`);

  const { vemra, win } = await startAndWaitForPopup(dir);
  context.watched(vemra);
  try {
    await vemra.waitForPage();
    await pressHotkey();
    await waitFor(async () => (await isViewable(win)) && (await activeWindow()) === win, {
      what: 'the popup to be shown with the focus',
      timeout: 20000,
    });
    await waitFor(() => vemra.evaluate("return document.querySelectorAll('.grid .card').length > 0;"), { what: 'the cards' });
    await vemra.evaluate(`
      const now = () => performance.timeOrigin + performance.now();
      const probe = { keys: [], answers: [] };
      window.__probe = probe;
      window.addEventListener('keydown', (event) => {
        probe.keys.push({ key: event.key, at: now() });
      }, true);
      const handler = window.webkit.messageHandlers.vemra;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        const asked = now();
        return post(message).then((answer) => {
          if (message && message.cmd === 'search_items') {
            const seen = { query: message.args.query, asked, answered: now() };
            probe.answers.push(seen);
            // The page applies the answer in the continuation of its own
            // call, right after this callback and in the same task.
            requestAnimationFrame(() => {
              seen.frame = now();
              seen.firstCard = document.querySelector('.grid .card')?.dataset.id ?? null;
              setTimeout(() => {
                seen.painted = now();
                const first = typeof answer === 'string' ? JSON.parse(answer).items?.[0]?.id : undefined;
                seen.inFirstFrame = first === undefined ? seen.firstCard === null || document.querySelector('.grid').hidden
                  : seen.firstCard === String(first);
              }, 0);
            });
          }
          return answer;
        });
      };
      return null;
    `);

    const byLength = new Map();
    const core = new Map();
    const before = new Map();
    const waited = new Map();
    const drawn = new Map();
    const firstFrame = new Map();
    const typedWords = [];
    for (let i = 0; typedWords.length < TYPED; i += 1) {
      const word = words[(i * 397) % words.length];
      // Typed by xdotool: plain letters only (accents need a keymap).
      if (word.length >= 4 && /^[a-z]+$/.test(word)) typedWords.push(word);
    }
    // Longer queries: two words, ten characters with the space.
    const queries = typedWords.map((word, i) => `${word} ${typedWords[(i + 1) % typedWords.length]}`.slice(0, 10));
    for (const query of queries) {
      for (let n = 1; n <= query.length; n += 1) {
        const typed = query.slice(0, n);
        const char = query[n - 1];
        const keysBefore = await vemra.evaluate('return window.__probe.keys.length;');
        const pressed = await run('xdotool', ['type', '--clearmodifiers', char]);
        if (pressed.code !== 0) throw new Error(pressed.stderr);
        if (char === ' ') {
          // The same words: the page asks nothing new.
          await waitFor(() => vemra.evaluate(`return window.__probe.keys.length > ${keysBefore};`), { what: 'the space typed' });
          continue;
        }
        const seen = await waitFor(async () => {
          const state = await vemra.evaluate(`
            const p = window.__probe;
            return { key: p.keys[${keysBefore}] ?? null, answer: p.answers.filter((a) => a.query === ${JSON.stringify(typed)} && a.painted).at(-1) ?? null };
          `);
          return state.key && state.answer ? state : null;
        }, { what: `the results of "${typed}" painted`, timeout: 10000 });
        if (n === 1 || n === 2 || n === 3 || n === 10) {
          if (!byLength.has(n)) byLength.set(n, []);
          byLength.get(n).push(seen.answer.painted - seen.key.at);
          if (!core.has(n)) core.set(n, []);
          core.get(n).push(seen.answer.answered - seen.answer.asked);
          if (!before.has(n)) before.set(n, []);
          before.get(n).push(seen.answer.asked - seen.key.at);
          if (!waited.has(n)) waited.set(n, []);
          waited.get(n).push(seen.answer.frame - seen.answer.answered);
          if (!drawn.has(n)) drawn.set(n, []);
          drawn.get(n).push(seen.answer.painted - seen.answer.frame);
          if (!firstFrame.has(n)) firstFrame.set(n, []);
          firstFrame.get(n).push(seen.answer.inFirstFrame === true);
        }
      }
      // Escape clears the search.
      await run('xdotool', ['key', '--clearmodifiers', 'Escape']);
      await waitFor(() => vemra.evaluate("return !document.querySelector('.search-input')?.value;"), { what: 'the search cleared' });
    }

    console.log(`\nSearch in the popup: ${ENTRIES} entries, ${ENTRIES / BIG_EVERY} of them 1 MB texts; ${queries.length} queries typed`);
    console.log('  query    key to results painted         of which (medians): key to call   call   applied, next frame   frame drawn   shown by the first frame');
    for (const n of [1, 2, 3, 10]) {
      const times = byLength.get(n) ?? [];
      if (times.length === 0) continue;
      const part = (map) => `${median(map.get(n)).toFixed(1).padStart(6)} ms`;
      console.log(
        `  ${String(n).padStart(2)} chars  median ${median(times).toFixed(1).padStart(6)} ms, max ${Math.max(...times).toFixed(1).padStart(6)} ms` +
          `            ${part(before)}  ${part(core)}          ${part(waited)}     ${part(drawn)}   ` +
          `${firstFrame.get(n).filter(Boolean).length} of ${times.length}`,
      );
      table.add('search', `${n} char${n > 1 ? 's' : ''}: key → results painted`, median(times), 'ms');
    }
  } finally {
    await vemra.stop().catch(() => {});
    context.forget(vemra);
    await stopAllClients();
    await removeDir(dir);
  }
}
