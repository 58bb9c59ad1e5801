// The search field's model (which queries go out) and the marks of matched
// text, from the page's own modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { acceptsAnswer, createSearchModel, normalizeQuery } from '../../ui/src/search-model.js';
import { cleanRanges, markedParts, rangesWithin, MARKS_MAX } from '../../ui/src/text-marks.js';

describe('search model', () => {
  test('each change of the text asks its query once; the same words do not ask again', () => {
    const model = createSearchModel();
    assert.equal(model.open('a'), 'a');
    assert.equal(model.isOpen, true);
    assert.equal(model.input('ab'), 'ab');
    assert.equal(model.input('ab '), null);
    assert.equal(model.input(' ab'), null);
    assert.equal(model.input('ab c'), 'ab c');
    assert.equal(model.input(''), '');
    assert.equal(model.close(), true);
    assert.equal(model.close(), false);
    // Opened again, the first text asks even when it was the last query.
    assert.equal(model.open('ab c'), 'ab c');
    assert.equal(normalizeQuery('  two words '), 'two words');
  });

  test('nothing is asked while an input method composes; the composed text goes out at its end', () => {
    const model = createSearchModel();
    model.open('x');
    model.compositionStart();
    assert.equal(model.store.get().composing, true);
    for (const text of ['xn', 'xに', 'xにほ', 'xにほん']) assert.equal(model.input(text, true), null, text);
    // An input event that does not say it composes, inside the composition.
    assert.equal(model.input('xにほん', false), null);
    assert.equal(model.compositionEnd('x日本'), 'x日本');
    assert.equal(model.input('x日本', false), null);
    assert.equal(model.input('x日本語', false), 'x日本語');
    // Closing ends a composition too.
    model.compositionStart();
    model.close();
    assert.equal(model.open('q'), 'q');
  });

  test('an answer is shown only when it is newer than the list on screen and answers the current query', () => {
    // [answer, now, shown]
    const cases = [
      [{ ticket: 2, query: 'ab' }, { shownTicket: 1, query: 'ab' }, true],
      [{ ticket: 1, query: 'a' }, { shownTicket: 2, query: 'ab' }, false],
      [{ ticket: 1, query: 'a' }, { shownTicket: 0, query: 'ab' }, false],
      [{ ticket: 3, query: '' }, { shownTicket: 2, query: '' }, true],
      [{ ticket: 3, query: 'ab' }, { shownTicket: 2, query: '' }, false],
      [{ ticket: 2, query: 'ab' }, { shownTicket: 2, query: 'ab' }, false],
    ];
    for (const [answer, now, shown] of cases) {
      assert.equal(acceptsAnswer(answer, now), shown, JSON.stringify([answer, now]));
    }
  });
});

describe('marks of matched text', () => {
  const show = (text, ranges, max) => markedParts(text, ranges, max).map((part) => (part.marked ? `[${part.text}]` : part.text)).join('');

  test('the text is cut at the ranges, in UTF-16 units, without splitting a surrogate pair', () => {
    // [text, ranges, shown]
    const cases = [
      ['hello world', [[0, 5]], '[hello] world'],
      ['hello world', [[6, 11], [0, 2]], '[he]llo [world]'],
      ['hello world', [[0, 3], [2, 5], [5, 6]], '[hello ]world'],
      ['hello', [], 'hello'],
      ['hello', null, 'hello'],
      ['hello', [[3, 99], [-4, 1]], '[h]el[lo]'],
      ['hello', [[2, 2], [4, 1], ['a', 3], [1.5, 3], [1]], 'hello'],
      ['a😀b', [[1, 3]], 'a[😀]b'],
      ['a😀b', [[2, 3]], 'a[😀]b'],
      ['a😀b', [[1, 2]], 'a[😀]b'],
      ['😀😀x', [[4, 5]], '😀😀[x]'],
      ['Ünïcödé', [[0, 2], [5, 7]], '[Ün]ïcö[dé]'],
      ['', [[0, 1]], ''],
    ];
    for (const [text, ranges, shown] of cases) assert.equal(show(text, ranges), shown, `${text} ${JSON.stringify(ranges)}`);
  });

  test('a text with very many matches gets at most the first marks', () => {
    const text = 'a'.repeat(1000);
    const ranges = Array.from({ length: 500 }, (_, i) => [i * 2, i * 2 + 1]);
    assert.equal(cleanRanges(text, ranges).length, MARKS_MAX);
    assert.equal(markedParts(text, ranges).filter((part) => part.marked).length, MARKS_MAX);
    assert.equal(markedParts(text, ranges).map((part) => part.text).join(''), text);
  });

  test('ranges over the source application move onto its short name', () => {
    // "org.gnome.TextEditor": the name starts at 10 and is 10 long.
    assert.deepEqual(rangesWithin([[0, 3], [8, 14], [16, 20]], 10, 10), [[0, 4], [6, 10]]);
    assert.deepEqual(rangesWithin(undefined, 0, 5), []);
  });
});
