// The link-image queue: three lookups at a time, first in first out, each
// link asked for once for the life of the page, failures included.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTaskQueue } from '../../ui/src/task-queue.js';
import { createLinkImages, LINK_IMAGE_FETCHES } from '../../ui/src/link-images.js';

// A command whose answers the test gives, one call at a time.
function controlledFetch() {
  const calls = [];
  const fetch = (url) =>
    new Promise((resolve, reject) => {
      calls.push({ url, resolve, reject });
    });
  return { calls, fetch };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const link = (id, text, extra = {}) => ({ id, contentType: 'text', contentText: text, hash: `h${id}`, ...extra });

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
});

describe('link images', () => {
  test('ten links start three lookups; the fourth starts when one ends', async () => {
    const { calls, fetch } = controlledFetch();
    const images = createLinkImages({ fetchImage: fetch, loadLink: async () => null });
    assert.equal(LINK_IMAGE_FETCHES, 3);
    const results = Array.from({ length: 10 }, (_, i) => images.imageFor(link(i, `https://site${i}.example/`)));
    await settle();
    assert.deepEqual(calls.map((call) => call.url), ['https://site0.example/', 'https://site1.example/', 'https://site2.example/']);
    calls[1].resolve('https://img.example/1.png');
    await settle();
    assert.equal(calls.length, 4);
    assert.equal(calls[3].url, 'https://site3.example/');
    assert.equal(await results[1], 'https://img.example/1.png');
    // The rest, in their order.
    for (let i = 0; i < 10; i += 1) {
      if (i !== 1) calls[i]?.resolve(null);
      await settle();
    }
    assert.deepEqual(calls.map((call) => call.url), Array.from({ length: 10 }, (_, i) => `https://site${i}.example/`));
  });

  test('each trimmed link is asked for once: answers, empty answers and failures are kept', async () => {
    const { calls, fetch } = controlledFetch();
    const images = createLinkImages({ fetchImage: fetch, loadLink: async () => null });
    const first = images.imageFor(link(1, '  https://a.example/ '));
    const same = images.imageFor(link(2, 'https://a.example/'));
    const failing = images.imageFor(link(3, 'https://b.example/'));
    const odd = images.imageFor(link(4, 'https://c.example/'));
    await settle();
    assert.equal(calls.length, 3);
    calls[0].resolve('https://a.example/og.png');
    calls[1].reject('Blocked: private IP range');
    calls[2].resolve(42);
    assert.deepEqual(await Promise.all([first, same, failing, odd]), ['https://a.example/og.png', 'https://a.example/og.png', null, null]);
    assert.equal(images.cached('https://b.example/'), null);
    // Asked again later: no new lookups.
    assert.deepEqual(
      await Promise.all([images.imageFor(link(5, 'https://a.example/')), images.imageFor(link(6, 'https://b.example/'))]),
      ['https://a.example/og.png', null],
    );
    assert.equal(calls.length, 3);
  });

  test('a cut link is looked up by its whole text', async () => {
    const { calls, fetch } = controlledFetch();
    const whole = `https://long.example/${'p'.repeat(3000)}`;
    const loaded = [];
    const images = createLinkImages({
      fetchImage: fetch,
      loadLink: async (entry) => {
        loaded.push(entry.id);
        return entry.id === 1 ? whole : null;
      },
    });
    const cut = link(1, whole.slice(0, 2000), { truncated: true, isLink: true });
    const result = images.imageFor(cut);
    const gone = images.imageFor(link(2, 'https://gone.example/x', { truncated: true, isLink: true }));
    await settle();
    assert.deepEqual(loaded, [1, 2]);
    assert.deepEqual(calls.map((call) => call.url), [whole]);
    calls[0].resolve('https://long.example/og.png');
    assert.equal(await result, 'https://long.example/og.png');
    assert.equal(await gone, null);
  });
  test('links of entries no longer listed are forgotten, so the cache holds what the list shows', async () => {
    const { calls, fetch } = controlledFetch();
    const images = createLinkImages({ fetchImage: fetch, loadLink: async () => null });
    // Many copies of links while 3 entries are listed at a time.
    for (let id = 1; id <= 50; id += 1) {
      const result = images.imageFor(link(id, `https://copy${id}.example/`));
      await settle();
      calls.at(-1).resolve(`https://img.example/${id}.png`);
      await result;
      images.retain([id, id - 1, id - 2].filter((listed) => listed > 0));
    }
    assert.equal(images.size, 3);
    assert.equal(images.cached('https://copy47.example/'), undefined);
    assert.equal(images.cached('https://copy50.example/'), 'https://img.example/50.png');

    // A link copied again shares the answer while either entry is listed.
    assert.equal(await images.imageFor(link(51, 'https://copy50.example/')), 'https://img.example/50.png');
    images.retain([51]);
    assert.equal(images.cached('https://copy50.example/'), 'https://img.example/50.png');
    images.retain([]);
    assert.equal(images.size, 0);
    assert.equal(calls.length, 50);
  });
});
