// The preview panel's view of an image entry: the stored image, shown once
// it has loaded.

import { el } from './dom.js';
import { entryUrl } from './card.js';

export class ImagePreview {
  constructor({ entry }) {
    this.src = entryUrl(entry.id, 'image');
  }

  nodes() {
    const box = el('div', 'preview-image');
    const img = el('img');
    img.alt = 'preview';
    img.hidden = true;
    img.draggable = false;
    img.decoding = 'async';
    img.addEventListener('load', () => {
      img.hidden = false;
    });
    img.src = this.src;
    box.append(img);
    return [box];
  }

  dispose() {}
}
