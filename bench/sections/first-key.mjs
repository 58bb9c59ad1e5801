// The first key press of a showing after the popup was hidden at once:
// of FIGURES_FIRST_KEYS showings (default 100) for each way of hiding it
// (the hotkey by default; FIGURES_FIRST_KEY_WAYS="hotkey,Escape,vemra hide,
// focus loss" for more), how many first keys the page missed and how many
// showings started with the cards' Ctrl+digit numbers shown while no key
// was held. Both should be 0.
//
// Each showing is a round of tests/desktop/support/showings.mjs: the popup
// opened with the hotkey and closed again at once while its page is still
// busy with the showing, then opened again, and its first key (Right, or
// typing "ex") pressed once the page is ready for it.

import { Showings, WAYS } from '../../tests/desktop/support/showings.mjs';

export async function figures({ table }) {
  const count = Number(process.env.FIGURES_FIRST_KEYS ?? 100);
  const ways = (process.env.FIGURES_FIRST_KEY_WAYS ?? 'hotkey').split(',').map((w) => w.trim()).filter(Boolean);
  if (!Number.isSafeInteger(count) || count <= 0) throw new Error('FIGURES_FIRST_KEYS must be a whole number above 0');
  for (const way of ways) {
    if (!(way in WAYS)) throw new Error(`no way of hiding "${way}" (ways: ${Object.keys(WAYS).join(', ')})`);
  }
  for (const way of ways) {
    const showings = await Showings.start();
    try {
      await showings.prepare();
      const lost = [];
      const numbered = [];
      for (let i = 1; i <= count; i++) {
        const { key, numbers, lost: missed } = await showings.round(way);
        if (missed) lost.push(`${i} (${key})`);
        if (numbers.length > 0) numbered.push(i);
      }
      console.log(`  showings after hiding with ${way}: ${count}`);
      console.log(`  first keys lost: ${lost.length}${lost.length ? ` (showings ${lost.join(', ')})` : ''}`);
      console.log(`  showings that began with the cards' numbers shown: ${numbered.length}${numbered.length ? ` (${numbered.join(', ')})` : ''}`);
      table.add('first-key', `first keys lost of ${count}, hidden with ${way}`, lost.length, '', { most: 0 }, 0);
      table.add('first-key', `showings with numbers shown of ${count}, hidden with ${way}`, numbered.length, '', { most: 0 }, 0);
    } finally {
      await showings.stop();
    }
  }
}
