// What the page knows of each link's page, shared by the link cards (their
// image) and the preview panel (title, description, image, site): one
// record per trimmed link while an entry of it is listed, asked of the core once
// whoever asks first, three lookups at a time. An answer the core held
// back ("deferred": the link looks single-use, or previews are off) is
// remembered as such until the user presses "Load preview", which asks
// again with `load: true`; failures are remembered too. Whoever watches a
// link hears of every change of its record. Pure logic; the command comes
// in as a function.

import { createTaskQueue } from './task-queue.js';
import { LINK_PREVIEWS } from './setting-keys.js';

export const LINK_PREVIEW_FETCHES = 3;

// The records, by `state`:
//   unasked                       nothing asked yet
//   loading   {load}              queued or running; load: the user asked
//   ready     {meta}              meta: {title, description, image,
//                                 site_name, favicon}, each a non-empty
//                                 string or null
//   deferred  {reason}            'single_use' or 'off'; "Load preview" asks
//   failed                        the lookup failed or answered nothing
export const UNASKED = Object.freeze({ state: 'unasked' });
const FAILED = Object.freeze({ state: 'failed' });
const META_FIELDS = ['title', 'description', 'image', 'site_name', 'favicon'];

const deferred = (reason) => Object.freeze({ state: 'deferred', reason: reason === 'off' ? 'off' : 'single_use' });

// The record an answer of fetch_url_meta makes. Only strings are kept of
// its fields: an address is used as the core gives it (one on the page's
// own scheme), and nothing else ever becomes one.
export function recordOf(answer) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return FAILED;
  if (Object.hasOwn(answer, 'deferred')) return deferred(answer.deferred);
  const meta = {};
  for (const field of META_FIELDS) {
    const value = answer[field];
    meta[field] = typeof value === 'string' && value !== '' ? value : null;
  }
  return Object.freeze({ state: 'ready', meta: Object.freeze(meta) });
}

// fetchMeta(url, {load}): the core's fetch_url_meta. loadLink(entry): the
// whole trimmed link of an entry whose list text is cut, or null when it is
// gone. policy: the setting's value (LINK_PREVIEWS); with "never" nothing
// is asked until the user does.
export function createLinkPreviews({ fetchMeta, loadLink = async () => null, policy = LINK_PREVIEWS.exceptSingleUse, limit = LINK_PREVIEW_FETCHES }) {
  const queue = createTaskQueue(limit);
  // trimmed link -> record (no entry: unasked)
  const records = new Map();
  // trimmed link -> promise of the queued or running lookup
  const pending = new Map();
  // trimmed link -> Set of listeners
  const watchers = new Map();
  let current = policy;
  // Counts the changes of the setting: a held-back answer to an ask made
  // under another setting is asked again.
  let generation = 0;

  // The links of the entries listed at the last retain(); null: all.
  let kept = null;

  const get = (key) => records.get(key) ?? UNASKED;

  function forgetIfUnneeded(key) {
    if (kept !== null && !kept.has(key) && !watchers.has(key) && !pending.has(key)) records.delete(key);
  }

  function set(key, record) {
    if (record === UNASKED) records.delete(key);
    else records.set(key, record);
    for (const listener of [...(watchers.get(key) ?? [])]) {
      try {
        listener(record);
      } catch (error) {
        console.error('A link preview listener failed:', error);
      }
    }
  }

  function ask(key, load) {
    const asked = generation;
    set(key, Object.freeze({ state: 'loading', load }));
    const promise = queue
      .run(() => {
        // Queued before the setting became "never": not asked after all.
        if (!load && current === LINK_PREVIEWS.never) return { deferred: 'off' };
        return fetchMeta(key, { load });
      }, { first: load })
      .then(recordOf, () => FAILED)
      .then((record) => {
        pending.delete(key);
        if (record.state === 'deferred' && !load && asked !== generation) {
          // Held back under a setting no longer in force.
          set(key, UNASKED);
          wanted(key);
        } else {
          set(key, record);
        }
        const now = get(key);
        forgetIfUnneeded(key);
        return now;
      });
    pending.set(key, promise);
    return promise;
  }

  // A watched link that nothing is known of is asked for, unless the
  // setting says never.
  function wanted(key) {
    if (get(key) !== UNASKED || !watchers.has(key)) return;
    if (current === LINK_PREVIEWS.never) set(key, deferred('off'));
    else ask(key, false);
  }

  return {
    get,
    // listener(record) now and at every change of the link's record; the
    // link is asked for if nothing is known of it. Answers the function
    // that stops watching.
    watch(key, listener) {
      let listeners = watchers.get(key);
      if (!listeners) {
        listeners = new Set();
        watchers.set(key, listeners);
      }
      const entry = (record) => listener(record);
      listeners.add(entry);
      // Told once: by the ask when it starts one, else here.
      const before = get(key);
      wanted(key);
      if (get(key) === before) listener(before);
      return () => {
        const now = watchers.get(key);
        if (!now) return;
        now.delete(entry);
        if (now.size > 0) return;
        watchers.delete(key);
        forgetIfUnneeded(key);
      };
    },
    // The user pressed "Load preview": a held-back link is asked for with
    // `load: true`, once however often it is pressed. Answers the record.
    load(key) {
      if (pending.has(key)) return pending.get(key);
      const record = get(key);
      if (record.state !== 'deferred' && record.state !== 'unasked') return Promise.resolve(record);
      return ask(key, true);
    },
    // The trimmed link of a link entry (its whole text when the list's is
    // cut), or null. Never rejects.
    async linkOf(entry) {
      if (entry.truncated !== true) return (entry.contentText ?? '').trim();
      try {
        const key = await loadLink(entry);
        return typeof key === 'string' && key !== '' ? key : null;
      } catch {
        return null;
      }
    },
    get policy() {
      return current;
    },
    // The setting changed: what was held back under the old one is
    // forgotten, and the links watched now are asked for as the new one
    // says.
    setPolicy(next) {
      if (!Object.values(LINK_PREVIEWS).includes(next) || next === current) return;
      current = next;
      generation += 1;
      const held = [...records].filter(([, record]) => record.state === 'deferred').map(([key]) => key);
      for (const key of held) set(key, UNASKED);
      for (const key of held) wanted(key);
    },
    // Forgets the records of links that neither `listed` (the trimmed
    // texts of the entries listed now, any iterable) nor a card or the
    // panel needs, so that what is kept never grows with the number of
    // copies and a deleted link is not kept here. A lookup on its way is
    // kept until it ends.
    retain(listed) {
      kept = new Set(listed);
      for (const key of [...records.keys()]) forgetIfUnneeded(key);
    },
    get size() {
      return records.size;
    },
    get running() {
      return queue.running;
    },
    get waiting() {
      return queue.waiting;
    },
  };
}
