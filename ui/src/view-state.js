// What the page keeps when the host releases it. While the popup stays
// hidden for long, the host ends the page's web process to give its memory
// back and loads the page again at the next showing. Before the release it
// asks for the view state that a showing would have kept (each showing
// starts at the top of the whole list, so the selection and the search are
// not part of it): whether the preview panel is open, and in edit mode. A
// page with something the user could lose (an edit not saved, the settings
// panel open) asks to stay, and is asked again later.

// The state to keep, or {keep: true} while the page must stay. With it
// goes the page's background colour (a CSS colour), which the host shows
// while the page loads again, so that a dark popup does not flash light.
export function captureViewState(state, { settingsOpen = false, unsavedEdit = false, background = '' } = {}) {
  if (unsavedEdit || settingsOpen) return { keep: true };
  const kept = { previewOpen: state.previewOpen === true, openInEdit: state.previewOpen === true && state.openInEdit === true };
  if (typeof background === 'string' && background !== '') kept.background = background;
  return kept;
}

// The part of a saved state that applies to the history view's store, or
// null when there is nothing to apply. Anything not from captureViewState
// (a missing or odd answer) applies nothing.
export function viewStatePatch(saved) {
  if (!saved || typeof saved !== 'object' || Array.isArray(saved)) return null;
  if (saved.previewOpen !== true) return null;
  return { previewOpen: true, openInEdit: saved.openInEdit === true };
}
