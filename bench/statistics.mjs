// The summaries the figure sections print, over lists of numbers; values
// that are not finite numbers (a measurement that did not happen) are left
// out.

const finite = (values) => values.filter((v) => Number.isFinite(v));

// The median (the mean of the middle two for an even count); NaN when there
// are none.
export function median(values) {
  const sorted = finite(values).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
}

// The value below which p % of the values lie (nearest rank).
export function percentile(values, p) {
  const sorted = finite(values).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export function minimum(values) {
  const f = finite(values);
  return f.length ? Math.min(...f) : NaN;
}

export function maximum(values) {
  const f = finite(values);
  return f.length ? Math.max(...f) : NaN;
}

export function count(values) {
  return finite(values).length;
}

export const fixed = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '–');
