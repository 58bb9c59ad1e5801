// A small state object that tells its subscribers what changed. Pure logic.

export function createStore(initial) {
  let state = Object.freeze({ ...initial });
  const subscribers = new Set();

  return {
    get() {
      return state;
    },
    // Merges `patch` into the state; subscribers hear of it only when a
    // value actually changed, with the new state, the old one and the set
    // of changed keys.
    set(patch) {
      const previous = state;
      const changed = new Set();
      for (const [key, value] of Object.entries(patch)) {
        if (!Object.is(previous[key], value)) changed.add(key);
      }
      if (changed.size === 0) return;
      state = Object.freeze({ ...previous, ...patch });
      for (const subscriber of [...subscribers]) subscriber(state, previous, changed);
    },
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
  };
}
