// The first start's welcome. On a new store the program shows the popup
// once by itself; the page then puts a line above the grid saying how to
// open it again, since nothing of Vemra shows until the hotkey is pressed
// (and a desktop may have no tray). The program hands the welcome out once
// (take_welcome): a page loaded again later shows none.

import { button, el } from './dom.js';
import { hotkeyLabel } from './hotkey-recorder.js';

// The line for the hotkey in force (its stored text, "CmdOrCtrl+Shift+V").
export function welcomeText(hotkey) {
  const keys = hotkeyLabel(hotkey);
  const tray = 'where your desktop has a tray, its menu opens Vemra too.';
  return keys ? `Press ${keys} to open Vemra at any time; ${tray}` : `Vemra opens with its hotkey (see its settings); ${tray}`;
}

// Asks for the welcome (`take` answers it or null) and, when there is one,
// puts its line into `host` before `before`. The line goes when its button
// is pressed (then `onDismiss` runs) or once the popup, having had the
// focus, loses it (`onFocusChanged` subscribes to the window's focus).
// Answers the line's element, or null.
export async function showWelcome({ host, before = null, take, onFocusChanged, onDismiss }) {
  let welcome;
  try {
    welcome = await take();
  } catch (error) {
    console.error('Failed to ask for the welcome:', error);
    return null;
  }
  if (!welcome || typeof welcome !== 'object') return null;

  const line = el('div', 'welcome');
  line.setAttribute('role', 'status');
  const text = el('p', 'welcome-text', welcomeText(welcome.hotkey));
  const dismiss = button('welcome-dismiss', 'Got it', { label: 'Dismiss the welcome' });
  line.append(text, dismiss);
  let unlisten = null;
  const remove = () => {
    line.remove();
    unlisten?.();
    unlisten = null;
  };
  // Enter and Space press the button; the popup's own keys (Enter pastes)
  // must not hear them.
  dismiss.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
  });
  dismiss.addEventListener('click', () => {
    remove();
    onDismiss?.();
  });
  if (onFocusChanged) {
    let focused = false;
    unlisten = onFocusChanged((now) => {
      if (now) focused = true;
      else if (focused) remove();
    });
  }
  host.insertBefore(line, before);
  return line;
}
