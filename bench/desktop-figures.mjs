#!/usr/bin/env node
// Figures of the desktop program, printed as text:
//   - resident (RSS) and proportional (PSS) memory of every process of the
//     program (the UI process and WebKit's web and network processes),
//     after start-up with 200 history entries and after the popup has been
//     shown once, with WebKit's own default settings and with the program's
//     lower-memory settings;
//   - time from a hotkey press to the popup being mapped, median of 20.
//
// Runs the built program inside a private X desktop:
//   scripts/with-desktop node bench/desktop-figures.mjs
// VEMRA_BIN names the program (default build/src/app/vemra); the store is
// created by db_create_store, built beside it in the same build folder
// (VEMRA_CREATE_STORE names another).

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { processTree } from './process-tree.mjs';
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import { median } from './statistics.mjs';
import {
  CREATE_STORE_BIN,
  isViewable,
  makeDataDir,
  removeDir,
  run,
  sleep,
  startAndWaitForPopup,
  waitFor,
} from '../tests/desktop/helpers.mjs';

const ENTRIES = 200;
const PRESSES = 20;

// Creates the store as the program's start-up does (the helper the desktop
// suite uses), then adds ENTRIES text entries of varied length with sqlite3.
async function fillHistory(dir) {
  const created = await run(CREATE_STORE_BIN, [dir]);
  if (created.code !== 0) throw new Error(`could not create the store: ${created.stderr}`);
  const db = path.join(dir, 'com.vemra.app', 'vemra.db');
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ENTRIES})
    INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size)
      SELECT 'text',
             'Entry ' || i || ': ' || substr(replace(hex(randomblob(200)), '0', ' '), 1, 40 + (i * 37) % 360),
             'org.example.Editor', printf('%064d', i), strftime('%s','now') - i * 60, 200
      FROM n;`;
  const { code, stderr } = await run('sqlite3', [db, sql]);
  if (code !== 0) throw new Error(`could not fill the history: ${stderr}`);
}

function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    return { pid, name, rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return null;
  }
}

function memoryTable(root) {
  const rows = processTree(root).map(memoryOf).filter(Boolean);
  const total = rows.reduce((sum, row) => ({ rss: sum.rss + row.rss, pss: sum.pss + row.pss }), { rss: 0, pss: 0 });
  return { rows, total };
}

const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);

function printTable(title, { rows, total }) {
  console.log(`  ${title}`);
  for (const row of rows) console.log(`    ${row.name.padEnd(18)} RSS ${mib(row.rss)} MiB   PSS ${mib(row.pss)} MiB`);
  console.log(`    ${'all processes'.padEnd(18)} RSS ${mib(total.rss)} MiB   PSS ${mib(total.pss)} MiB`);
}

async function hotkey() {
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
}

async function measureMemory(label, env) {
  const dir = await makeDataDir();
  try {
    await fillHistory(dir);
    const { vemra, win } = await startAndWaitForPopup(dir, { env });
    await vemra.waitForPage();
    const listed = await vemra.evaluate("return document.querySelectorAll('.card').length;");
    await sleep(3000);
    const started = memoryTable(vemra.pid);
    await hotkey();
    await waitFor(() => isViewable(win), { what: 'the popup' });
    await sleep(3000);
    const shown = memoryTable(vemra.pid);
    await hotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
    console.log(`${label} (${listed} entries listed)`);
    printTable('after start-up (popup hidden):', started);
    printTable('after showing the popup once:', shown);
    await vemra.stop();
    return { started, shown };
  } finally {
    await removeDir(dir);
  }
}

async function measureLatency() {
  const dir = await makeDataDir();
  try {
    await fillHistory(dir);
    const { vemra, win } = await startAndWaitForPopup(dir);
    await vemra.waitForPage();
    // xev reports the popup's MapNotify as soon as the server maps it.
    const xev = spawn('xev', ['-id', win, '-event', 'structure'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let output = '';
    let waiter = null;
    // Stamped when the event arrives, not when the test gets round to it.
    xev.stdout.on('data', (chunk) => {
      const at = performance.now();
      output += chunk;
      if (waiter && waiter.test(output)) waiter.resolve(at);
    });
    const next = (pattern) =>
      new Promise((resolve) => {
        output = '';
        waiter = { test: (text) => pattern.test(text), resolve };
      });
    await sleep(500);
    const times = [];
    for (let i = 0; i < PRESSES; i++) {
      const mapped = next(/MapNotify/);
      const start = performance.now();
      await hotkey();
      times.push((await mapped) - start);
      const unmapped = next(/UnmapNotify/);
      await hotkey();
      await unmapped;
      await sleep(150);
    }
    xev.kill();
    // What starting xdotool itself costs, for comparison.
    const spawnTimes = [];
    for (let i = 0; i < PRESSES; i++) {
      const start = performance.now();
      await run('xdotool', ['getmouselocation']);
      spawnTimes.push(performance.now() - start);
    }
    await vemra.stop();
    // xdotool sends the key press once it has started and connected; a run
    // of it that sends nothing takes as long to get there.
    console.log(`Hotkey press to popup mapped, median of ${PRESSES}: ` +
      `${(median(times) - median(spawnTimes)).toFixed(1)} ms ` +
      `(measured from starting xdotool: median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)}, ` +
      `max ${Math.max(...times).toFixed(1)}; less xdotool's own start-up, median ${median(spawnTimes).toFixed(1)} ms)`);
  } finally {
    await removeDir(dir);
  }
}

console.log(`Vemra desktop figures (${ENTRIES} history entries)\n`);
const before = await measureMemory('WebKit defaults (VEMRA_WEBKIT_DEFAULTS=1)', { VEMRA_WEBKIT_DEFAULTS: '1' });
const after = await measureMemory('Vemra settings (document-viewer cache, memory pressure limits, no GPU compositing)', {});
const change = (a, b) => `${(((b - a) / a) * 100).toFixed(0)}%`;
console.log(`Change, all processes after start-up: RSS ${change(before.started.total.rss, after.started.total.rss)}, ` +
  `PSS ${change(before.started.total.pss, after.started.total.pss)}; after showing: ` +
  `RSS ${change(before.shown.total.rss, after.shown.total.rss)}, PSS ${change(before.shown.total.pss, after.shown.total.pss)}\n`);
await measureLatency();
