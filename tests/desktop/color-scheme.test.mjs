// The page's light and dark look follows the desktop's preference, read
// from the desktop portal's appearance settings and followed live. A small
// stand-in portal owns the portal's name on the suite's private session bus.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { makeDataDir, removeDir, sleep, startAndWaitForPopup, VEMRA_BIN, waitFor } from './support/desktop.mjs';

const FAKE_PORTAL =
  process.env.VEMRA_FAKE_PORTAL ?? path.resolve(path.dirname(VEMRA_BIN), '../../tests/platform/linux/fake_portal');

// Starts the stand-in portal with a colour scheme and waits until it owns
// the portal's name.
async function startPortal(scheme) {
  const child = spawn(FAKE_PORTAL, [String(scheme)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const seen = [];
  lines.on('line', (line) => seen.push(line));
  await waitFor(() => seen.includes('ready'), { what: 'the stand-in portal' });
  const exited = once(child, 'exit');
  return {
    async set(value) {
      child.stdin.write(`${value}\n`);
      await waitFor(() => seen.includes(`changed ${value}`), { what: `the portal to send ${value}` });
    },
    async stop() {
      child.stdin.end();
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

const prefersDark = "return matchMedia('(prefers-color-scheme: dark)').matches;";

describe('the desktop colour scheme', () => {
  let dir;
  let portal;
  let vemra;
  before(async () => {
    dir = await makeDataDir();
    portal = await startPortal(1);
    ({ vemra } = await startAndWaitForPopup(dir));
    await vemra.waitForPage();
  });
  after(async () => {
    await vemra?.stop();
    await portal?.stop();
    await removeDir(dir);
  });

  test('a desktop that prefers dark starts the page dark, and a change follows at once', async () => {
    await waitFor(async () => (await vemra.evaluate(prefersDark)) === true, { what: 'the page to prefer dark' });
    // The page's "system" theme uses the media query: its background is dark.
    const dark = await vemra.evaluate('return getComputedStyle(document.body).backgroundColor;');
    await portal.set(2);
    await waitFor(async () => (await vemra.evaluate(prefersDark)) === false, { what: 'the page to prefer light' });
    const light = await vemra.evaluate('return getComputedStyle(document.body).backgroundColor;');
    assert.notEqual(dark, light);
    await portal.set(1);
    await waitFor(async () => (await vemra.evaluate(prefersDark)) === true, { what: 'the page to prefer dark again' });
  });
});
