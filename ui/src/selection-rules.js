// Where the selection goes when the user moves it or deletes an entry.
// Pure logic.

// Index after an arrow key, with i the selected index, n the number of
// entries and c the number of grid columns. The selection never leaves the
// list: ArrowDown on the last row lands on the last entry, ArrowUp on the
// first row on the first entry.
export function moveSelection(key, i, n, c) {
  if (n <= 0) return 0;
  const columns = Math.max(1, c | 0);
  switch (key) {
    case 'ArrowRight': return Math.min(i + 1, n - 1);
    case 'ArrowLeft': return Math.max(i - 1, 0);
    case 'ArrowDown': return Math.min(i + columns, n - 1);
    case 'ArrowUp': return Math.max(i - columns, 0);
    default: return i;
  }
}

// Index after the entry at d was removed, with i the selected index before
// and remaining the number of entries left. An entry before the selected one
// keeps the same entry selected; removing the last entry selects the new
// last one; an empty list keeps index 0.
export function selectionAfterDelete(i, d, remaining) {
  let next = d < i ? i - 1 : i;
  if (next >= remaining) next = remaining - 1;
  return Math.max(next, 0);
}

// The selected index kept within a list of n entries (0 for an empty list).
export function clampSelection(i, n) {
  if (n <= 0) return 0;
  return Math.min(Math.max(i, 0), n - 1);
}
