// Memory of the hidden page over many copies: the history keeps its 200
// entries, the popup is never shown, and another program copies short
// texts one after another (each waited for in the store). The web
// process's PSS after 200 copies (the history full) and after every 1,000
// more, up to FIGURES_COPIES (default 6,000); each figure is taken after
// 5 s of rest. The goal: the last within 10 % of the one after 200 copies,
// since the page holds the same 200 entries.

import { setTimeout as sleep } from 'node:timers/promises';
import { makeDataDir, removeDir, startAndWaitForPopup, waitFor } from '../../tests/desktop/support/desktop.mjs';
import { startOwner, stopAllClients } from '../../tests/desktop/support/road.mjs';
import { mib, progress } from '../report.mjs';
import { memory } from '../sampler.mjs';
import { newest } from '../user-run.mjs';

const FULL = 200;
const STEP = 1000;
const REST_MS = 5000;

const pagePss = (pid) =>
  memory(pid).rows.filter((row) => row.name.startsWith('WebKitWebProces')).reduce((sum, row) => sum + row.pss, 0);

const textOf = (n) => `copy ${n} of the memory figures: ${'lorem ipsum dolor sit amet '.repeat(1 + (n % 5))}${n}`;

export async function figures(context) {
  const { table } = context;
  const copies = Math.max(FULL + 1, Number(process.env.FIGURES_COPIES ?? 6000));
  const dir = await makeDataDir();
  try {
    const { vemra } = await startAndWaitForPopup(dir);
    context.watched(vemra);
    await vemra.waitForPage();
    await sleep(REST_MS);
    const started = pagePss(vemra.pid);
    const texts = Array.from({ length: copies }, (_, i) => textOf(i + 1));
    const owner = await startOwner({ UTF8_STRING: texts[0] }, { then: texts.slice(1).map((text) => ({ UTF8_STRING: text })) });
    const figuresAt = [];
    const startedAt = Date.now();
    for (let n = 1; n <= copies; n += 1) {
      if (n > 1) await owner.next();
      const want = texts[n - 1].slice(0, 80).trim();
      try {
        await waitFor(async () => (await newest(dir))?.text === want, { timeout: 20000, interval: 10, what: `copy ${n} in the store` });
      } catch (error) {
        throw new Error(`${error.message}; the newest entry: ${JSON.stringify(await newest(dir))}`);
      }
      if (n === FULL || n % STEP === 0 || n === copies) {
        await sleep(REST_MS);
        const pss = pagePss(vemra.pid);
        figuresAt.push({ n, pss });
        progress(`${n} copies: the page ${mib(pss).trim()} (${((Date.now() - startedAt) / 1000).toFixed(0)} s)`);
      }
    }
    await owner.stop();
    const cards = await vemra.evaluate("return document.querySelectorAll('.card').length;");
    const base = figuresAt.find((f) => f.n === FULL).pss;
    const last = figuresAt[figuresAt.length - 1];
    const over = (kb) => ((kb - base) / base) * 100;
    console.log(`  The hidden page's web process, PSS (${cards} cards in the page at the end)`);
    console.log(`    after start-up                   ${mib(started)}`);
    for (const { n, pss } of figuresAt) {
      console.log(`    after ${String(n).padStart(5)} copies             ${mib(pss)}   ${over(pss).toFixed(0).padStart(4)} % over ${FULL} copies`);
    }
    console.log(`    goal: after ${last.n} copies ≤ 10 % over the figure after ${FULL}`);
    table.add('memory-copies', `hidden page PSS after ${FULL} copies`, base / 1024, 'MiB', null, 1);
    table.add('memory-copies', `hidden page PSS after ${last.n} copies`, last.pss / 1024, 'MiB', null, 1);
    table.add('memory-copies', `the same, over the figure after ${FULL}`, over(last.pss), '%', { most: 10 }, 0);
    await vemra.stop();
    context.forget(vemra);
  } finally {
    await stopAllClients();
    await removeDir(dir);
  }
}
