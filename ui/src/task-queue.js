// Runs asynchronous tasks with at most `limit` of them in flight; the rest
// wait in first-in, first-out order (a task queued `first` goes before the
// waiting ones), and the next one starts whenever a running one ends,
// whether it succeeded or not. Pure logic.

export function createTaskQueue(limit) {
  const waiting = [];
  let running = 0;

  function startNext() {
    while (running < limit && waiting.length > 0) {
      const { task, resolve, reject } = waiting.shift();
      running += 1;
      let outcome;
      try {
        outcome = Promise.resolve(task());
      } catch (error) {
        outcome = Promise.reject(error);
      }
      outcome.then(resolve, reject).finally(() => {
        running -= 1;
        startNext();
      });
    }
  }

  return {
    // Queues a task (a function answering a promise); answers its outcome.
    // `first`: it starts before the tasks already waiting (what the user
    // asked for does not wait behind the automatic ones).
    run(task, { first = false } = {}) {
      return new Promise((resolve, reject) => {
        if (first) waiting.unshift({ task, resolve, reject });
        else waiting.push({ task, resolve, reject });
        startNext();
      });
    },
    get running() {
      return running;
    },
    get waiting() {
      return waiting.length;
    },
  };
}
