// The footer: the settings button, the key hints and the counter, which a
// screen reader announces as a position.

import { button, el } from './dom.js';
import { counterText, positionText } from './entry-format.js';

const SVG = 'http://www.w3.org/2000/svg';

// The gear: a circle of radius 3 inside a ring of eight teeth, drawn in a
// 24-unit box with 2-unit round strokes in the current text colour.
function gearOutline() {
  const point = (radius, degrees) => {
    const angle = (degrees * Math.PI) / 180;
    return `${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`;
  };
  const points = [];
  for (let tooth = 0; tooth < 8; tooth += 1) {
    const middle = tooth * 45;
    points.push(point(7.4, middle - 14), point(9.8, middle - 8), point(9.8, middle + 8), point(7.4, middle + 14));
  }
  return `M${points.join('L')}Z`;
}

function gearIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({
    viewBox: '0 0 24 24', width: '14', height: '14', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  })) {
    svg.setAttribute(name, value);
  }
  const ring = document.createElementNS(SVG, 'path');
  ring.setAttribute('d', gearOutline());
  const hub = document.createElementNS(SVG, 'circle');
  hub.setAttribute('cx', '12');
  hub.setAttribute('cy', '12');
  hub.setAttribute('r', '3');
  svg.append(ring, hub);
  return svg;
}

export const KEY_HINTS = ['↑↓←→ Nav', '⏎ Paste', 'Space Preview', '⌫ Del', 'Esc Close'];

export class Footer {
  constructor({ view, onSettings }) {
    this.element = el('div', 'footer');
    const settings = button('footer-settings', undefined, { title: 'Settings', label: 'Settings' });
    settings.append(gearIcon());
    settings.addEventListener('click', () => onSettings());
    const hints = el('span', 'footer-hints', KEY_HINTS.join(' \u00a0 '));
    this.counter = el('span', 'footer-counter', '0 items');
    this.counter.setAttribute('aria-hidden', 'true');
    this.position = el('span', 'footer-position visually-hidden');
    this.position.setAttribute('role', 'status');
    this.position.setAttribute('aria-live', 'polite');
    this.element.append(settings, hints, this.counter, this.position);

    view.store.subscribe((state, previous, changed) => {
      if (changed.has('entries') || changed.has('selected')) this.render(state);
    });
    this.render(view.store.get());
  }

  render({ entries, selected }) {
    this.counter.textContent = counterText(selected, entries.length);
    this.position.textContent = positionText(selected, entries.length);
  }
}
