// Window-drag regions: pressing on them and moving moves the window, a
// double-click toggles it between maximised and normal size. Buttons in a
// region keep their clicks.

import { appWindow } from './bridge.js';

const OWN_CLICKS = 'button, a, input, textarea, select';

export function makeDragRegion(node) {
  node.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (event.target.closest(OWN_CLICKS)) return;
    appWindow.startDragging().catch(() => {});
  });
  node.addEventListener('dblclick', (event) => {
    if (event.target.closest(OWN_CLICKS)) return;
    appWindow.toggleMaximize().catch(() => {});
  });
}
