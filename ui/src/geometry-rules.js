// The popup's remembered position and size, as rules: reading the four
// stored settings, snapping to the monitor's edges and centre, and whether
// a position is worth saving. Everything in logical pixels unless said
// otherwise. Pure logic.

export const RESTORE_WIDTH = { min: 480, max: 960 };
export const RESTORE_HEIGHT = { min: 360, max: 720 };
export const SETTLE_DELAY_MS = 200;
export const SNAP_DISTANCE = 20;
export const MOVE_THRESHOLD = 1;
export const MIN_OVERLAP = 50;
export const RESET_SIZE = { width: 720, height: 560 };

// X11 keeps window coordinates in 16 bits; a stored number outside that
// range cannot be a place on any screen.
const COORDINATE_LIMIT = 32767;

// A stored value as a whole number of pixels, or null when it is empty or
// does not read as one (a store edited by hand: "12.5", "wide", "1e9").
export function storedInteger(text) {
  if (typeof text !== 'string' || !/^\s*-?\d+\s*$/.test(text)) return null;
  const number = Number.parseInt(text, 10);
  if (!Number.isSafeInteger(number) || Math.abs(number) > COORDINATE_LIMIT) return null;
  return number === 0 ? 0 : number;
}

const clamp = (value, { min, max }) => Math.min(max, Math.max(min, value));

// What to restore from the four stored texts (in the order of
// GEOMETRY_KEYS): {size: {width, height} | null, position: {x, y} | null}.
// Size and position each need both of their values; the size is held to
// the popup's limits, the position is taken as it is.
export function restorePlan([x, y, w, h]) {
  const width = storedInteger(w);
  const height = storedInteger(h);
  const left = storedInteger(x);
  const top = storedInteger(y);
  return {
    size: width !== null && height !== null
      ? { width: clamp(width, RESTORE_WIDTH), height: clamp(height, RESTORE_HEIGHT) }
      : null,
    position: left !== null && top !== null ? { x: left, y: top } : null,
  };
}

export function scaleOf(monitor) {
  const scale = Number(monitor?.scaleFactor);
  return Number.isFinite(scale) && scale > 0 ? scale : 1;
}

// The monitor as the host reports it (physical pixels) in logical pixels:
// {x, y, width, height}, or null when there is none.
export function monitorRect(monitor) {
  if (!monitor || !monitor.position || !monitor.size) return null;
  const scale = scaleOf(monitor);
  return {
    x: monitor.position.x / scale,
    y: monitor.position.y / scale,
    width: monitor.size.width / scale,
    height: monitor.size.height / scale,
  };
}

// The window's outer position and inner size (physical) in logical pixels,
// not rounded.
export function windowRect(position, size, scale) {
  return { x: position.x / scale, y: position.y / scale, width: size.width / scale, height: size.height / scale };
}

// One axis of the snap: the near edge, then the far edge, then the centre;
// the first that is closer than the snap distance wins.
function snapAxis(start, length, areaStart, areaLength) {
  const areaEnd = areaStart + areaLength;
  const centred = areaStart + (areaLength - length) / 2;
  if (Math.abs(start - areaStart) < SNAP_DISTANCE) return areaStart;
  if (Math.abs(start + length - areaEnd) < SNAP_DISTANCE) return areaEnd - length;
  if (Math.abs(start - centred) < SNAP_DISTANCE) return centred;
  return start;
}

// Where the window should settle: {x, y} rounded to whole pixels, or null
// when it is already there (within the move threshold).
export function snapPosition(rect, area) {
  const x = Math.round(snapAxis(rect.x, rect.width, area.x, area.width));
  const y = Math.round(snapAxis(rect.y, rect.height, area.y, area.height));
  if (Math.abs(x - rect.x) > MOVE_THRESHOLD || Math.abs(y - rect.y) > MOVE_THRESHOLD) return { x, y };
  return null;
}

// How much of the window lies on the area, per direction.
export function overlap(rect, area) {
  return {
    horizontal: Math.min(rect.x + rect.width, area.x + area.width) - Math.max(rect.x, area.x),
    vertical: Math.min(rect.y + rect.height, area.y + area.height) - Math.max(rect.y, area.y),
  };
}

// The four values to store for a window, rounded, or null when too little
// of it lies on its monitor to be worth remembering. Without a monitor the
// window is saved as it is.
export function geometryToSave(rect, area) {
  const rounded = {
    x: Math.round(rect.x),
    y: Math.round(rect.y),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
  };
  if (area) {
    const { horizontal, vertical } = overlap(rounded, area);
    if (horizontal < MIN_OVERLAP || vertical < MIN_OVERLAP) return null;
  }
  return [String(rounded.x), String(rounded.y), String(rounded.width), String(rounded.height)];
}
