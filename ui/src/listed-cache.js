// A cache of answers about entries' texts (a link's preview image, a
// link's metadata), keyed by the text, that keeps only what entries still
// listed need: copies of the same link share an answer, and the answers
// (and with them the texts as keys) of entries that left the list or were
// deleted go at the next retain(), so that the cache never grows with the
// number of copies and a deleted text is not kept by it. Pure logic.

export function createListedCache() {
  // key -> value
  const values = new Map();
  // entry id -> the key its answer was asked under
  const keyOf = new Map();

  return {
    has(key) {
      return values.has(key);
    },
    get(key) {
      return values.get(key);
    },
    // Keeps `value` for `key`, needed by the entry `id`.
    set(key, value, id) {
      values.set(key, value);
      if (id !== undefined) keyOf.set(id, key);
    },
    // The entry `id` needs the answer of `key` (found in the cache).
    use(key, id) {
      if (id !== undefined) keyOf.set(id, key);
    },
    // Keeps only the answers needed by the entries of `ids` (any iterable).
    retain(ids) {
      const listed = new Set(ids);
      for (const id of [...keyOf.keys()]) if (!listed.has(id)) keyOf.delete(id);
      const needed = new Set(keyOf.values());
      for (const key of [...values.keys()]) if (!needed.has(key)) values.delete(key);
    },
    get size() {
      return values.size;
    },
  };
}
