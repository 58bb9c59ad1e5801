// Preview images of link cards: looked up through the core three at a
// time and remembered, failures included, while an entry of the link is
// listed, so a link is asked for once (retain() forgets the links of the
// entries that left the list). Pure logic; the commands come in as
// functions.

import { createTaskQueue } from './task-queue.js';
import { createListedCache } from './listed-cache.js';

export const LINK_IMAGE_FETCHES = 3;

// fetchImage(url): the link's preview image address (a string) or null.
// loadLink(entry): the whole trimmed link of an entry whose list text is
// cut, or null when it is gone.
export function createLinkImages({ fetchImage, loadLink, limit = LINK_IMAGE_FETCHES }) {
  const queue = createTaskQueue(limit);
  // trimmed link -> string or null (null: no image, or the fetch failed)
  const cache = createListedCache();
  // trimmed link -> promise of the running or queued lookup
  const pending = new Map();

  // The entries that asked for each pending link.
  const askedBy = new Map();

  function lookup(key, id) {
    if (cache.has(key)) {
      cache.use(key, id);
      return Promise.resolve(cache.get(key));
    }
    if (!askedBy.has(key)) askedBy.set(key, new Set());
    askedBy.get(key).add(id);
    if (pending.has(key)) return pending.get(key);
    const promise = queue
      .run(() => fetchImage(key))
      .then(
        (value) => (typeof value === 'string' ? value : null),
        () => null,
      )
      .then((value) => {
        for (const asker of askedBy.get(key) ?? []) cache.set(key, value, asker);
        askedBy.delete(key);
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
      return lookup(key, entry.id);
    },
    cached(key) {
      return cache.has(key) ? cache.get(key) : undefined;
    },
    // Forgets the links of every entry but those of `ids` (the entries
    // listed now). A lookup on its way is kept until it ends.
    retain(ids) {
      cache.retain(ids);
    },
    get size() {
      return cache.size;
    },
    get running() {
      return queue.running;
    },
    get waiting() {
      return queue.waiting;
    },
  };
}
