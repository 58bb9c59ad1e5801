// The core's settings that the page reads and writes: their stored names
// and the value the page takes while a setting holds none. Pure data.

export const SETTING_KEYS = Object.freeze({
  theme: 'theme',
  maxItems: 'max_items',
  paused: 'is_paused',
  ignoredApps: 'ignored_apps',
  gpuDrawing: 'gpu_drawing',
  releasePageAfter: 'release_page_after',
});

// The popup's remembered geometry, in this order: x, y, width, height.
export const GEOMETRY_KEYS = Object.freeze(['window_x', 'window_y', 'window_w', 'window_h']);

export const SETTING_DEFAULTS = Object.freeze({
  theme: 'system',
  maxItems: 200,
  paused: false,
  ignoredApps: Object.freeze([]),
  gpuDrawing: false,
  // Minutes (0: never).
  releasePageAfter: 0,
});
