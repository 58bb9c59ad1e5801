// Small helpers for building the page. Entry data only ever goes into the
// page as text (textContent) or as attribute values, never as markup.

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

export function button(className, text, { title, label } = {}) {
  const node = el('button', className, text);
  node.type = 'button';
  if (title) node.title = title;
  if (label) node.setAttribute('aria-label', label);
  return node;
}

// Whether a key press aimed at this element belongs to a text control: a
// text area, any input control, or an editable element.
export function isEditableTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'INPUT' || tag === 'SELECT') return true;
  return target.isContentEditable === true;
}

function prefersReducedMotion() {
  return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
}

// Plays the element's leaving animation (given by `className`) and then
// removes it; without animation it goes at once. Answers a promise that
// settles once it is gone.
export function leaveThenRemove(node, className) {
  return new Promise((resolve) => {
    if (!node.isConnected) {
      resolve();
      return;
    }
    node.classList.add(className);
    const style = getComputedStyle(node);
    const animated = !prefersReducedMotion() && style.animationName !== 'none' && parseFloat(style.animationDuration) > 0;
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      node.remove();
      resolve();
    };
    if (!animated) {
      finish();
      return;
    }
    node.addEventListener('animationend', (event) => {
      if (event.target === node) finish();
    });
    // In case the animation never runs (a hidden window does not animate).
    setTimeout(finish, 600);
  });
}
