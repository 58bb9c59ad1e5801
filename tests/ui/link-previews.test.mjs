// The links' shared records: the card and the preview panel watch the same
// link and it is asked for once, three lookups at a time, first in first
// out; held-back answers, failures and empty answers are remembered; "Load
// preview" asks again with load: true, once; the setting decides what is
// asked by itself.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTaskQueue } from '../../ui/src/task-queue.js';
import { createLinkPreviews, recordOf, LINK_PREVIEW_FETCHES } from '../../ui/src/link-previews.js';

// The core's fetch_url_meta, answered by the test one call at a time.
function controlledFetch() {
  const calls = [];
  const fetch = (url, options) =>
    new Promise((resolve, reject) => {
      calls.push({ url, load: options?.load === true, resolve, reject });
    });
  return { calls, fetch };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const link = (id, text, extra = {}) => ({ id, contentType: 'text', contentText: text, hash: `h${id}`, ...extra });
const meta = (image, title = null) => ({ title, description: null, image, site_name: null, favicon: null });

// A watcher that keeps every record it hears; `last` is the latest.
function watcher(previews, key) {
  const heard = [];
  const stop = previews.watch(key, (record) => heard.push(record));
  return {
    heard,
    stop,
    get last() {
      return heard[heard.length - 1];
    },
    get states() {
      return heard.map((record) => record.state);
    },
  };
}

describe('task queue', () => {
  test('runs at most the limit at once and starts the next when any ends, in order', async () => {
    const queue = createTaskQueue(3);
    const started = [];
    const finish = {};
    const outcomes = [];
    for (const name of ['a', 'b', 'c', 'd', 'e']) {
      queue
        .run(() => {
          started.push(name);
          return new Promise((resolve, reject) => (finish[name] = { resolve, reject }));
        })
        .then((value) => outcomes.push(value), (error) => outcomes.push(`failed ${error}`));
    }
    assert.deepEqual(started, ['a', 'b', 'c']);
    assert.equal(queue.running, 3);
    assert.equal(queue.waiting, 2);
    finish.b.reject('boom');
    await settle();
    assert.deepEqual(started, ['a', 'b', 'c', 'd']);
    finish.a.resolve('A');
    await settle();
    assert.deepEqual(started, ['a', 'b', 'c', 'd', 'e']);
    for (const name of ['c', 'd', 'e']) finish[name].resolve(name.toUpperCase());
    await settle();
    assert.deepEqual(outcomes, ['failed boom', 'A', 'C', 'D', 'E']);
    assert.equal(queue.running, 0);
  });

  test('a task that throws at once counts as ended', async () => {
    const queue = createTaskQueue(1);
    const first = queue.run(() => {
      throw new Error('at once');
    });
    const second = queue.run(() => 'next');
    await assert.rejects(first, /at once/);
    assert.equal(await second, 'next');
  });

  test('a task queued first starts before the waiting ones, still within the limit', async () => {
    const queue = createTaskQueue(1);
    const started = [];
    let end;
    queue.run(() => new Promise((resolve) => (end = resolve)).then(() => started.push('running')));
    for (const name of ['b', 'c']) queue.run(() => started.push(name));
    queue.run(() => started.push('asked'), { first: true });
    assert.equal(queue.running, 1);
    end();
    await settle();
    assert.deepEqual(started, ['running', 'asked', 'b', 'c']);
  });
});

describe('link previews', () => {
  test('ten watched links start three lookups; the fourth starts when one ends', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch });
    assert.equal(LINK_PREVIEW_FETCHES, 3);
    const cards = Array.from({ length: 10 }, (_, i) => watcher(previews, `https://site${i}.example/`));
    await settle();
    assert.deepEqual(calls.map((call) => call.url), ['https://site0.example/', 'https://site1.example/', 'https://site2.example/']);
    assert.ok(cards.every((card) => card.last.state === 'loading'));
    calls[1].resolve(meta('/link-images/one'));
    await settle();
    assert.equal(calls.length, 4);
    assert.equal(calls[3].url, 'https://site3.example/');
    assert.equal(cards[1].last.meta.image, '/link-images/one');
    for (let i = 0; i < 10; i += 1) {
      if (i !== 1) calls[i]?.resolve(meta(null));
      await settle();
    }
    assert.deepEqual(calls.map((call) => call.url), Array.from({ length: 10 }, (_, i) => `https://site${i}.example/`));
    assert.ok(calls.every((call) => call.load === false));
  });

  test('a link is asked for once, whether the card or the panel asks first: answers, empty answers and failures are kept', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch });
    // [link, the core's answer (or the error it rejects with), the record's state, its image]
    const cases = [
      ['https://a.example/', meta('/link-images/a', 'A'), 'ready', '/link-images/a'],
      ['https://b.example/', new Error('Blocked: private IP range'), 'failed', undefined],
      ['https://c.example/', 42, 'failed', undefined],
      ['https://d.example/', null, 'failed', undefined],
      ['https://e.example/', meta(null), 'ready', null],
    ];
    const cards = cases.map(([url]) => watcher(previews, url));
    await settle();
    // The panel opens on each while it loads: no second ask.
    const panels = cases.map(([url]) => watcher(previews, url));
    // Each call answered as it comes (three run at a time).
    for (let answered = 0; answered < calls.length; answered += 1) {
      const call = calls[answered];
      const answer = cases.find(([url]) => url === call.url)[1];
      if (answer instanceof Error) call.reject(answer.message);
      else call.resolve(answer);
      await settle();
    }
    assert.deepEqual(calls.map((call) => call.url), cases.map(([url]) => url));
    cases.forEach(([url, , state, image], i) => {
      for (const seen of [cards[i], panels[i]]) {
        assert.equal(seen.last.state, state, url);
        assert.equal(seen.last.meta?.image, image, url);
      }
      assert.equal(previews.get(url).state, state, url);
    });
    // Later watchers (the panel opened again, a card made anew) hear the
    // record at once; nothing is asked again.
    for (const [url, , state] of cases) {
      const later = watcher(previews, url);
      assert.deepEqual(later.states, [state], url);
    }
    await settle();
    assert.equal(calls.length, cases.length);
  });

  test('a held-back link is remembered as such; "Load preview" asks once with load: true and every watcher hears the answer', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch });
    const url = 'https://example.com/reset?token=abc123';
    const card = watcher(previews, url);
    await settle();
    calls[0].resolve({ deferred: 'single_use' });
    await settle();
    assert.deepEqual(card.last, { state: 'deferred', reason: 'single_use' });
    // The panel opens on it (Space): it shows the held-back state, unasked.
    const panel = watcher(previews, url);
    assert.deepEqual(panel.states, ['deferred']);
    await settle();
    assert.equal(calls.length, 1);

    // Pressed twice (the card's button, then the panel's): one ask.
    const loaded = previews.load(url);
    const again = previews.load(url);
    await settle();
    assert.deepEqual(calls.map((call) => [call.url, call.load]), [[url, false], [url, true]]);
    assert.deepEqual(card.last, { state: 'loading', load: true });
    calls[1].resolve(meta('/link-images/tok_1', 'Reset your password'));
    assert.equal((await loaded).meta.image, '/link-images/tok_1');
    assert.equal(await again, await loaded);
    for (const seen of [card, panel]) {
      assert.equal(seen.last.state, 'ready');
      assert.equal(seen.last.meta.image, '/link-images/tok_1');
      assert.equal(seen.last.meta.title, 'Reset your password');
    }
    // Loaded now: pressing again asks nothing.
    await previews.load(url);
    await settle();
    assert.equal(calls.length, 2);
  });

  test('a "Load preview" that fails is remembered as failed; one pressed while three lookups run goes before the waiting ones', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch });
    const held = watcher(previews, 'https://held.example/once');
    await settle();
    calls[0].resolve({ deferred: 'single_use' });
    await settle();
    for (let i = 0; i < 5; i += 1) watcher(previews, `https://busy${i}.example/`);
    await settle();
    assert.equal(calls.length, 4);
    previews.load('https://held.example/once');
    calls[1].resolve(meta(null));
    await settle();
    assert.deepEqual(calls.slice(4).map((call) => [call.url, call.load]), [['https://held.example/once', true]]);
    calls[4].reject('error sending request');
    await settle();
    assert.equal(held.last.state, 'failed');
    await previews.load('https://held.example/once');
    watcher(previews, 'https://held.example/once');
    await settle();
    assert.equal(calls.filter((call) => call.url === 'https://held.example/once').length, 2);
  });

  test('"never": nothing is asked by itself, "Load preview" still asks; another choice asks again for the watched links it held back', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch, policy: 'never' });
    const a = watcher(previews, 'https://a.example/');
    const b = watcher(previews, 'https://b.example/');
    const gone = watcher(previews, 'https://gone.example/');
    await settle();
    assert.equal(calls.length, 0);
    assert.deepEqual(a.last, { state: 'deferred', reason: 'off' });
    previews.load('https://b.example/');
    await settle();
    assert.deepEqual(calls.map((call) => [call.url, call.load]), [['https://b.example/', true]]);
    calls[0].resolve(meta('/link-images/b'));
    await settle();
    assert.equal(b.last.meta.image, '/link-images/b');

    // "Always": the links still watched and held back are asked for; the
    // card no longer shown is not, nor is the one loaded.
    gone.stop();
    previews.setPolicy('always');
    await settle();
    assert.deepEqual(calls.slice(1).map((call) => [call.url, call.load]), [['https://a.example/', false]]);
    assert.equal(a.last.state, 'loading');
    calls[1].resolve(meta('/link-images/a'));
    await settle();
    assert.equal(a.last.meta.image, '/link-images/a');
    // An unknown value changes nothing.
    previews.setPolicy('sometimes');
    assert.equal(previews.policy, 'always');
  });

  test('choosing "never" holds back the lookups still waiting; an answer held back under the old choice is asked again', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch, limit: 1 });
    const first = watcher(previews, 'https://first.example/');
    const waiting = watcher(previews, 'https://waiting.example/');
    await settle();
    assert.equal(calls.length, 1);
    previews.setPolicy('never');
    calls[0].resolve(meta(null));
    await settle();
    assert.equal(first.last.state, 'ready');
    assert.deepEqual(waiting.last, { state: 'deferred', reason: 'off' });
    assert.equal(calls.length, 1);

    // Asked under "Not for single-use links", answered held back after the
    // choice became "Always": asked again.
    previews.setPolicy('except_single_use');
    await settle();
    assert.equal(calls.length, 2);
    previews.setPolicy('always');
    calls[1].resolve({ deferred: 'single_use' });
    await settle();
    assert.deepEqual(calls.map((call) => [call.url, call.load]), [
      ['https://first.example/', false], ['https://waiting.example/', false], ['https://waiting.example/', false],
    ]);
    calls[2].resolve(meta('/link-images/w'));
    await settle();
    assert.equal(waiting.last.meta.image, '/link-images/w');
  });

  test('a record keeps only strings of the answer: a held-back answer or an object never becomes an address', () => {
    const cases = [
      [{ deferred: 'single_use' }, { state: 'deferred', reason: 'single_use' }],
      [{ deferred: 'off' }, { state: 'deferred', reason: 'off' }],
      [{ deferred: { why: 'odd' } }, { state: 'deferred', reason: 'single_use' }],
      [
        { title: 'T', description: '', image: { deferred: 'off' }, site_name: 7, favicon: '/link-images/f' },
        { state: 'ready', meta: { title: 'T', description: null, image: null, site_name: null, favicon: '/link-images/f' } },
      ],
      ['/link-images/tok', { state: 'failed' }],
      [[meta('/x')], { state: 'failed' }],
      [null, { state: 'failed' }],
    ];
    for (const [answer, record] of cases) assert.deepEqual(recordOf(answer), record, JSON.stringify(answer));
  });

  test('a cut link is looked up by its whole text', async () => {
    const { calls, fetch } = controlledFetch();
    const whole = `https://long.example/${'p'.repeat(3000)}`;
    const loaded = [];
    const previews = createLinkPreviews({
      fetchMeta: fetch,
      loadLink: async (entry) => {
        loaded.push(entry.id);
        if (entry.id === 3) throw new Error('database is locked');
        return entry.id === 1 ? whole : null;
      },
    });
    const keys = await Promise.all([
      previews.linkOf(link(1, whole.slice(0, 2000), { truncated: true, isLink: true })),
      previews.linkOf(link(2, 'https://gone.example/x', { truncated: true, isLink: true })),
      previews.linkOf(link(3, 'https://locked.example/x', { truncated: true, isLink: true })),
      previews.linkOf(link(4, '  https://short.example/  ')),
    ]);
    assert.deepEqual(loaded, [1, 2, 3]);
    assert.deepEqual(keys, [whole, null, null, 'https://short.example/']);
    watcher(previews, keys[0]);
    await settle();
    assert.deepEqual(calls.map((call) => call.url), [whole]);
  });

  test('links no entry lists and nothing watches are forgotten, so the records never grow with the number of copies', async () => {
    const { calls, fetch } = controlledFetch();
    const previews = createLinkPreviews({ fetchMeta: fetch });
    // 50 links copied while three entries are listed at a time; each card
    // watches its link until it leaves the list.
    const cards = new Map();
    for (let id = 1; id <= 50; id += 1) {
      const key = `https://copy${id}.example/`;
      cards.set(id, watcher(previews, key));
      await settle();
      calls.at(-1).resolve(meta(`/link-images/${id}`));
      await settle();
      const listed = [id, id - 1, id - 2].filter((n) => n > 0);
      previews.retain(listed.map((n) => `https://copy${n}.example/`));
      const gone = cards.get(id - 3);
      gone?.stop();
      cards.delete(id - 3);
    }
    assert.equal(previews.size, 3);
    assert.equal(previews.get('https://copy47.example/').state, 'unasked');
    assert.equal(previews.get('https://copy50.example/').meta.image, '/link-images/50');

    // A link still listed keeps its record with no card watching it; the
    // panel's watch keeps one the list no longer has until it closes.
    cards.get(50).stop();
    assert.equal(previews.get('https://copy50.example/').state, 'ready');
    const panel = watcher(previews, 'https://copy49.example/');
    cards.get(49).stop();
    previews.retain([]);
    // 48 (its card) and 49 (the panel) are still watched.
    assert.equal(previews.size, 2);
    panel.stop();
    assert.equal(previews.get('https://copy49.example/').state, 'unasked');
    cards.get(48).stop();
    assert.equal(previews.size, 0);
    assert.equal(calls.length, 50);
  });
});
