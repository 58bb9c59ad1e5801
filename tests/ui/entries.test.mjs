// What the page derives from an entry: its kind, the texts of its card and
// the counter, and texts cut by code points. Run against the page's own
// modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { entryKind, isLinkText, badgeOf, panelTitle, isEditable } from '../../ui/src/entry-kind.js';
import { ageText, sourceName, metaLine, cardLabel, counterText, positionText, imageSize } from '../../ui/src/entry-format.js';
import { codePointLength, sliceCodePoints, textLengthOf } from '../../ui/src/entry-text.js';
import {
  nextShownChars, shownLimit, cardTextEnd, CARD_TEXT_CHARS, PREVIEW_FIRST_CHARS, PREVIEW_MAX_CHARS, EDITOR_MAX_CHARS, canEditLength,
} from '../../ui/src/text-limits.js';

const text = (contentText, extra = {}) => ({ id: 1, contentType: 'text', contentText, hash: 'h', createdAt: 0, ...extra });

describe('the link rule', () => {
  test('decides link or not for each text', () => {
    const cases = [
      ['https://example.com', true],
      ['http://example.com/a?b=c#d', true],
      ['HTTPS://EXAMPLE.COM', true],
      ['HtTp://x', true],
      ['  \n\thttps://example.com/path \n ', true],
      ['https://', false],
      ['http://', false],
      ['  https://   ', false],
      ['https://exa mple.com', false],
      ['https://example.com\tnext', false],
      ['https://example.com\nsecond line', false],
      ['https://a\u00a0b', false],
      ['ftp://example.com', false],
      ['example.com', false],
      ['see https://example.com', false],
      ['https:/example.com', false],
      ['', false],
      ['   ', false],
      [null, false],
      [undefined, false],
    ];
    for (const [value, expected] of cases) {
      assert.equal(isLinkText(value), expected, JSON.stringify(value));
    }
  });

  test('gives each entry its kind, badge and panel title', () => {
    const cases = [
      [text('plain words'), 'text', 'Text', 'text', 'Text'],
      [text(' HTTPS://example.org ', { isLink: true }), 'link', 'URL', 'url', 'Link'],
      [text('https://example.org', { contentType: 'html', isLink: true }), 'link', 'URL', 'url', 'Link'],
      [text('https://has space', { isLink: false }), 'text', 'Text', 'text', 'Text'],
      [text(null), 'text', 'Text', 'text', 'Text'],
      [{ id: 2, contentType: 'image', contentText: '800x600' }, 'image', 'Image', 'image', 'Image'],
      [{ id: 3, contentType: 'image', contentText: 'https://example.org', isLink: true }, 'image', 'Image', 'image', 'Image'],
    ];
    for (const [entry, kind, badge, badgeClass, title] of cases) {
      assert.equal(entryKind(entry), kind, JSON.stringify(entry));
      assert.deepEqual(badgeOf(kind), { text: badge, className: badgeClass });
      assert.equal(panelTitle(kind), title);
    }
  });

  test('the core decides whether an entry is a link, cut or not', () => {
    // A long address cut before its end, and a text that starts like one
    // but has a space after the cut: the cut part cannot tell.
    assert.equal(entryKind(text('https://example.com/' + 'a'.repeat(1980), { truncated: true, isLink: true })), 'link');
    assert.equal(entryKind(text('https://example.com/' + 'a'.repeat(1980), { truncated: true, isLink: false })), 'text');
    assert.equal(entryKind(text('not a link at all', { truncated: true, isLink: true })), 'link');
    // A whole text too: the page has no rule of its own for listed entries.
    assert.equal(entryKind(text('https://example.com', { truncated: false, isLink: false })), 'text');
    assert.equal(entryKind(text('https://example.com')), 'text');
  });

  test('every entry but an image can be edited', () => {
    assert.equal(isEditable(text('a')), true);
    assert.equal(isEditable(text('https://a.b')), true);
    assert.equal(isEditable(text('<b>x</b>', { contentType: 'html' })), true);
    assert.equal(isEditable({ id: 1, contentType: 'image' }), false);
    assert.equal(isEditable(null), false);
  });
});

describe('the card texts', () => {
  test('age at the boundaries of each unit', () => {
    const cases = [
      [0, 'just now'],
      [59, 'just now'],
      [60, '1m ago'],
      [119, '1m ago'],
      [3599, '59m ago'],
      [3600, '1h ago'],
      [86399, '23h ago'],
      [86400, '1d ago'],
      [86400 * 400, '400d ago'],
      [-30, 'just now'],
    ];
    for (const [seconds, expected] of cases) {
      assert.equal(ageText(1_000_000, 1_000_000 + seconds), expected, `${seconds} s`);
    }
    assert.equal(ageText(1_000_000, 1_000_059.9), 'just now');
  });

  test('the meta line names the source by its last part', () => {
    const now = 5000;
    assert.equal(sourceName('org.gnome.TextEditor'), 'TextEditor');
    assert.equal(sourceName('firefox'), 'firefox');
    assert.equal(sourceName('trailing.'), '');
    assert.equal(sourceName(null), '');
    assert.equal(metaLine({ sourceApp: 'com.apple.Safari', createdAt: now }, now), 'Safari · just now');
    assert.equal(metaLine({ sourceApp: null, createdAt: now - 120 }, now), '2m ago');
    assert.equal(metaLine({ sourceApp: '', createdAt: now }, now), 'just now');
  });

  test('the counter shows the position, or 0 items', () => {
    assert.equal(counterText(0, 0), '0 items');
    assert.equal(counterText(0, 1), '1/1 items');
    assert.equal(counterText(2, 17), '3/17 items');
    assert.equal(positionText(2, 17), 'Item 3 of 17');
    assert.equal(positionText(0, 0), 'No items');
  });

  test('a card is labelled with kind, text or size, source and age', () => {
    const now = 10_000;
    assert.equal(
      cardLabel(text('hello\n  world', { sourceApp: 'org.gnome.Terminal', createdAt: now - 7200 }), 'text', now),
      'Text, hello world, Terminal, 2h ago',
    );
    assert.equal(cardLabel({ contentType: 'image', contentText: '1440x900', createdAt: now }, 'image', now), 'Image, 1440 by 900 pixels, just now');
    assert.equal(cardLabel(text('https://a.b', { createdAt: now }), 'link', now), 'Link, https://a.b, just now');
    assert.equal(cardLabel(text('', { createdAt: now }), 'text', now), 'Text, empty, just now');
    const long = cardLabel(text('x'.repeat(2000), { truncated: true, textLength: 3_000_000, createdAt: now }), 'text', now);
    assert.equal(long, `Text, ${'x'.repeat(120)}…, 3,000,000 characters, just now`);
    // Cut on whole characters: a pair at the cut stays whole.
    const emoji = cardLabel(text('x'.repeat(119) + '😀😀', { createdAt: now }), 'text', now);
    assert.equal(emoji, `Text, ${'x'.repeat(119)}😀…, 121 characters, just now`);
  });

  test('an image entry reads its size from its text', () => {
    assert.deepEqual(imageSize({ contentText: '800x600' }), { width: 800, height: 600 });
    assert.equal(imageSize({ contentText: 'image' }), null);
    assert.equal(imageSize({ contentText: null }), null);
  });
});

describe('texts in code points', () => {
  test('length and cut never split a character made of two code units', () => {
    const cases = [
      ['', 0],
      ['abc', 3],
      ['a😀b', 3],
      ['😀😀', 2],
      ['\ud83d', 1],
      ['a\ude00', 2],
    ];
    for (const [value, length] of cases) assert.equal(codePointLength(value), length, JSON.stringify(value));
    assert.equal(sliceCodePoints('a😀b', 2), 'a😀');
    assert.equal(sliceCodePoints('😀😀😀', 1), '😀');
    assert.equal(sliceCodePoints('abc', 10), 'abc');
    assert.equal(sliceCodePoints('abc', 0), '');
  });

  test('the full length comes from the core when it sent one', () => {
    assert.equal(textLengthOf({ contentText: 'ab', textLength: 5_000_000 }), 5_000_000);
    assert.equal(textLengthOf({ contentText: 'a😀' }), 2);
    assert.equal(textLengthOf({ contentText: null }), 0);
  });

  test('"Show more" grows the shown part step by step, up to the whole or the most the panel shows', () => {
    const steps = (total) => {
      const seen = [];
      for (let shown = Math.min(total, PREVIEW_FIRST_CHARS); ; shown = nextShownChars(shown, total)) {
        seen.push(shown);
        if (nextShownChars(shown, total) === shown) return seen;
      }
    };
    assert.deepEqual(steps(50 * 1024 * 1024), [100_000, 400_000, 1_600_000, PREVIEW_MAX_CHARS]);
    assert.deepEqual(steps(1_000_000), [100_000, 400_000, 1_000_000]);
    assert.deepEqual(steps(150_000), [100_000, 150_000]);
    assert.deepEqual(steps(5), [5]);
    assert.equal(shownLimit(50 * 1024 * 1024), PREVIEW_MAX_CHARS);
    assert.equal(shownLimit(1234), 1234);
    assert.equal(canEditLength(EDITOR_MAX_CHARS), true);
    assert.equal(canEditLength(EDITOR_MAX_CHARS + 1), false);
  });

  test('a card lays out only what three lines can show, white space runs counted once, pairs kept whole', () => {
    const cases = [
      ['short text', 5, 'short'],
      ['abc', 10, 'abc'],
      ['a  \n\n\t b c', 3, 'a  \n\n\t b'],
      ['\n'.repeat(1000) + 'visible', 4, '\n'.repeat(1000) + 'vis'],
      ['a😀b', 2, 'a😀'],
      ['😀😀', 1, '😀'],
      ['', 5, ''],
    ];
    for (const [text, max, shown] of cases) assert.equal(text.slice(0, cardTextEnd(text, max)), shown, JSON.stringify(text));
    assert.equal(cardTextEnd('x'.repeat(5000)), CARD_TEXT_CHARS);
    assert.equal(cardTextEnd(null), 0);
  });
});
