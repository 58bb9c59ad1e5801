// While the popup is hidden its page draws no frames, and the first
// showing after it must be whole in its first frame: nothing may be left
// to play out then (a compositor-less desktop can leave a page that asks
// for more frames half drawn for seconds). So while the window is hidden
// the page neither animates nor transitions: the styles that change then
// (the selection moving with each new copy, new cards) are simply taken on,
// and when the window shows again they are already in place. The hold
// lasts until the user does something in the shown window (a key, a click,
// the wheel, the pointer moving): the window that maps under the pointer
// shows the card there hovered at once, not easing into it.

const HOLD_CLASS = 'motion-held';
const INPUT_EVENTS = ['keydown', 'pointerdown', 'wheel', 'pointermove'];

export function holdMotionWhileHidden(root = document.documentElement) {
  // Where the pointer was first seen after a showing: the window mapping
  // under a still pointer sends a move to that point.
  let firstPoint = null;
  const lift = () => {
    if (!root.classList.contains(HOLD_CLASS)) return;
    // The styles that changed while held are worked out first, still
    // without motion, so that lifting the hold starts no transition.
    void root.offsetWidth;
    root.classList.remove(HOLD_CLASS);
  };
  const onInput = (event) => {
    if (document.hidden || !root.classList.contains(HOLD_CLASS)) return;
    if (event.type === 'pointermove') {
      const point = `${event.screenX},${event.screenY}`;
      if (firstPoint === null) firstPoint = point;
      if (point === firstPoint) return;
    }
    lift();
  };
  const onVisibility = () => {
    if (!document.hidden) return;
    root.classList.add(HOLD_CLASS);
    firstPoint = null;
  };
  document.addEventListener('visibilitychange', onVisibility);
  for (const type of INPUT_EVENTS) window.addEventListener(type, onInput, { capture: true, passive: true });
  onVisibility();
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    for (const type of INPUT_EVENTS) window.removeEventListener(type, onInput, { capture: true, passive: true });
  };
}
