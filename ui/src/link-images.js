// Preview images of link cards: looked up through the core three at a
// time and remembered for the life of the page, failures included, so a
// link is asked for once. Pure logic; the commands come in as functions.

import { createTaskQueue } from './task-queue.js';

export const LINK_IMAGE_FETCHES = 3;

// fetchImage(url): the link's preview image address (a string) or null.
// loadLink(entry): the whole trimmed link of an entry whose list text is
// cut, or null when it is gone.
export function createLinkImages({ fetchImage, loadLink, limit = LINK_IMAGE_FETCHES }) {
  const queue = createTaskQueue(limit);
  // trimmed link -> string or null (null: no image, or the fetch failed)
  const cache = new Map();
  // trimmed link -> promise of the running or queued lookup
  const pending = new Map();

  function lookup(key) {
    if (cache.has(key)) return Promise.resolve(cache.get(key));
    if (pending.has(key)) return pending.get(key);
    const promise = queue
      .run(() => fetchImage(key))
      .then(
        (value) => (typeof value === 'string' ? value : null),
        () => null,
      )
      .then((value) => {
        cache.set(key, value);
        pending.delete(key);
        return value;
      });
    pending.set(key, promise);
    return promise;
  }

  return {
    // The image address for a link entry, or null. Never rejects.
    async imageFor(entry) {
      let key = entry.truncated === true ? null : (entry.contentText ?? '').trim();
      if (key === null) {
        try {
          key = await loadLink(entry);
        } catch {
          key = null;
        }
        if (typeof key !== 'string' || key === '') return null;
      }
      return lookup(key);
    },
    cached(key) {
      return cache.has(key) ? cache.get(key) : undefined;
    },
    get running() {
      return queue.running;
    },
    get waiting() {
      return queue.waiting;
    },
  };
}
