// The popup's title strip: its title bar, as the window has no frame of
// the window manager's. It shows the program's name, moves the window when
// dragged (window-drag.js) and carries the close button, which hides the
// popup as closing a window does.

import { appWindow } from './bridge.js';
import { button, el } from './dom.js';
import { makeDragRegion } from './window-drag.js';

const SVG = 'http://www.w3.org/2000/svg';

function crossIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({ viewBox: '0 0 12 12', 'aria-hidden': 'true', focusable: 'false' })) {
    svg.setAttribute(name, value);
  }
  const cross = document.createElementNS(SVG, 'path');
  cross.setAttribute('d', 'M3 3l6 6M9 3l-6 6');
  svg.append(cross);
  return svg;
}

// deps (for tests): close (what the close button does).
export function createTitleStrip(deps = {}) {
  const close = deps.close ?? (() => appWindow.close());
  const element = el('header', 'titlebar');
  const name = el('span', 'titlebar-name', 'Vemra');
  name.id = 'titlebar-name';
  const closeButton = button('titlebar-close', null, { title: 'Close', label: 'Close Vemra' });
  closeButton.append(crossIcon());
  closeButton.addEventListener('click', () => {
    Promise.resolve()
      .then(close)
      .catch(() => {});
  });
  element.append(name, closeButton);
  makeDragRegion(element);
  return { element, closeButton };
}
