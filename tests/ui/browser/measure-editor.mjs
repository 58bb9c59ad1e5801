// Measures how long one typed character takes in the editor for texts of
// several sizes, in Chromium: from the key press to the frame that shows
// it (median and 90th percentile), and the page's main-thread CPU time per
// key press, which a busy machine inflates far less than wall time. Used to
// choose the editor's size limit; not a test.
//
//   node measure-editor.mjs [megabytes...]   (default: 0.001 0.5 1 2 5)
import { startBrowser, openPage, entry } from './harness.mjs';

const sizes = (process.argv.slice(2).length ? process.argv.slice(2) : ['0.001', '0.5', '1', '2', '5']).map(Number);
const LINE = 'The quick brown fox jumps over the lazy dog; 0123456789 and some more words.\n';
const KEYS = 25;

const env = await startBrowser();
try {
  const { page, close } = await openPage(env, { items: [entry(1, 'x')], motion: 'reduce' });
  // The page's own editor, opened on a small entry; each size is then put
  // into its text area, past the limit the page itself enforces.
  await page.locator('.card').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Edit' }).click();
  await page.waitForSelector('.preview-editor');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((metric) => metric.name === 'ThreadTime').value * 1000;
  for (const megabytes of sizes) {
    const chars = Math.round(megabytes * 1024 * 1024);
    const times = Math.max(1, Math.ceil(chars / LINE.length));
    for (const place of ['start', 'end']) {
      await page.evaluate(
        ({ line, count, where }) => {
          const area = document.querySelector('.preview-editor');
          area.value = line.repeat(count);
          area.focus();
          const at = where === 'start' ? 0 : area.value.length;
          area.setSelectionRange(at, at);
          window.__typed = [];
          area.onkeydown = (event) => {
            const start = event.timeStamp;
            requestAnimationFrame(() => setTimeout(() => window.__typed.push(performance.now() - start), 0));
          };
        },
        { line: LINE, count: times, where: place },
      );
      await page.waitForTimeout(500);
      const idleStart = await threadTime();
      await page.waitForTimeout(KEYS * 80 + 500);
      const idle = (await threadTime()) - idleStart;
      const busyStart = await threadTime();
      for (let i = 0; i < KEYS; i += 1) {
        await page.keyboard.press('a');
        await page.waitForTimeout(80);
      }
      await page.waitForTimeout(500);
      const cpu = ((await threadTime()) - busyStart - idle) / KEYS;
      const samples = (await page.evaluate(() => window.__typed)).sort((a, b) => a - b);
      const median = samples[Math.floor(samples.length / 2)];
      const p90 = samples[Math.floor(samples.length * 0.9)];
      console.log(
        `${megabytes} MB (${times * LINE.length} chars), caret at ${place}: ` +
          `frame median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms; main thread ${cpu.toFixed(1)} ms CPU per key`,
      );
    }
  }
  await close();
} finally {
  await env.stop();
}
