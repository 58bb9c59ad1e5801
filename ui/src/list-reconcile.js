// Which cards a reload keeps and which it builds. An entry whose `id` and
// `hash` both match a shown one keeps its card wherever it moves in the
// list; any other entry gets a new card; cards of entries no longer listed
// go. Pure logic: the grid applies the plan to its elements.

// shown: Map of id -> signature (the hash) of the cards on screen.
// items: the entries just received, in their order.
// signatureOf: an entry's signature; by default its hash.
// Answers {order, removed}:
//   order: one {id, item, keep} per received entry, in the received order
//          (an id listed twice counts once, at its first place);
//   removed: ids of shown cards to drop, including those rebuilt because
//            their hash changed.
export function reconcile(shown, items, signatureOf = (item) => item.hash) {
  const order = [];
  const seen = new Set();
  const removed = [];
  for (const item of items) {
    if (!item || seen.has(item.id)) continue;
    seen.add(item.id);
    const current = shown.get(item.id);
    const keep = current !== undefined && current === signatureOf(item);
    if (current !== undefined && !keep) removed.push(item.id);
    order.push({ id: item.id, item, keep });
  }
  for (const id of shown.keys()) {
    if (!seen.has(id)) removed.push(id);
  }
  return { order, removed };
}

// The fewest moves that turn the order `current` (ids) into `wanted`: the
// entries that must be re-inserted, each before the id that follows it in
// `wanted` (null: at the end). Entries that keep their relative order stay
// where they are, so a card copied again moves alone to the top.
export function movesFor(current, wanted) {
  const position = new Map(current.map((id, index) => [id, index]));
  // Longest run of `wanted` whose positions in `current` increase: those
  // stay, everything else moves.
  const sequence = wanted.map((id) => (position.has(id) ? position.get(id) : -1));
  const stay = longestIncreasing(sequence);
  const moves = [];
  for (let index = wanted.length - 1; index >= 0; index -= 1) {
    if (stay.has(index)) continue;
    moves.push({ id: wanted[index], before: index + 1 < wanted.length ? wanted[index + 1] : null });
  }
  return moves;
}

// Indices (into `sequence`) of one longest strictly increasing run of its
// non-negative values.
function longestIncreasing(sequence) {
  const tails = [];
  const tailIndex = [];
  const previous = new Array(sequence.length).fill(-1);
  sequence.forEach((value, index) => {
    if (value < 0) return;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (tails[middle] < value) low = middle + 1;
      else high = middle;
    }
    tails[low] = value;
    tailIndex[low] = index;
    previous[index] = low > 0 ? tailIndex[low - 1] : -1;
  });
  const stay = new Set();
  let index = tails.length > 0 ? tailIndex[tails.length - 1] : -1;
  while (index >= 0) {
    stay.add(index);
    index = previous[index];
  }
  return stay;
}
