// Shared by the figure scripts: the summaries they print.

// The median of the finite values (the mean of the middle two for an even
// count); NaN when there are none.
export function median(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
}
