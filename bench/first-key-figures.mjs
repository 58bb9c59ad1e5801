#!/usr/bin/env node
// The first key press of a showing after the popup was hidden with the
// hotkey: of N showings (default 100), how many first keys the page missed
// and how many showings started with the cards' Ctrl+digit numbers shown
// while no key was held. Both should be 0.
//
//   node bench/first-key-figures.mjs [N] [WAY]   (after `make build`)
//
// Each showing is a round of tests/desktop/support/showings.mjs: the popup
// opened with the hotkey and closed again at once with WAY (default
// "hotkey"; also "Escape", "vemra hide" or "focus loss"), while its page is
// still busy with the showing, then opened again, and its first key (Right,
// or typing "ex") pressed once the page is ready for it. Runs itself inside
// a private X desktop (scripts/with-desktop), so that its key presses never
// reach the user's own. VEMRA_BIN names the program (default
// build/src/app/vemra).

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { insidePrivateDesktop } from './private-desktop.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(ROOT);

if (insidePrivateDesktop(import.meta.url, 'VEMRA_FIRST_KEY_FIGURES_DESKTOP')) {
  await main();
}

async function main() {
  const showingsCount = Number(process.argv[2] ?? 100);
  const way = process.argv[3] ?? 'hotkey';
  const { Showings, WAYS } = await import('../tests/desktop/support/showings.mjs');
  if (!Number.isSafeInteger(showingsCount) || showingsCount <= 0 || !(way in WAYS)) {
    console.error(`usage: first-key-figures.mjs [N > 0] [${Object.keys(WAYS).join(' | ')}]`);
    process.exit(2);
  }
  const showings = await Showings.start();
  try {
    await showings.prepare();
    const lost = [];
    const numbered = [];
    for (let i = 1; i <= showingsCount; i++) {
      const { key, numbers, lost: missed } = await showings.round(way);
      if (missed) lost.push(`${i} (${key})`);
      if (numbers.length > 0) numbered.push(i);
    }
    console.log(`Showings after hiding with ${way}: ${showingsCount}`);
    console.log(`First keys lost: ${lost.length}${lost.length ? ` — showings ${lost.join(', ')}` : ''}`);
    console.log(`Showings that began with the cards' numbers shown: ${numbered.length}${numbered.length ? ` — ${numbered.join(', ')}` : ''}`);
  } finally {
    await showings.stop();
  }
}
