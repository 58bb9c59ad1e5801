// The core's settings that the page reads and writes: their stored names
// and the value the page takes while a setting holds none. Pure data.

export const SETTING_KEYS = Object.freeze({
  theme: 'theme',
  maxItems: 'max_items',
  paused: 'is_paused',
  ignoredApps: 'ignored_apps',
  gpuDrawing: 'gpu_drawing',
  releasePageAfter: 'release_page_after',
  linkPreviews: 'link_previews',
});

// The values of SETTING_KEYS.linkPreviews: whether the core looks up a
// link's page by itself (for its card's image and the preview panel), for
// every link, for all but those that look single-use, or for none (then
// only when the user presses "Load preview").
export const LINK_PREVIEWS = Object.freeze({
  always: 'always',
  exceptSingleUse: 'except_single_use',
  never: 'never',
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
  linkPreviews: LINK_PREVIEWS.exceptSingleUse,
});
