// The settings panel. It opens from the footer's gear button, Ctrl+","
// and the tray's "open-settings" event; the panel itself is not built yet,
// so opening it does nothing and it is never open.

let open = false;

export function openSettings() {}

export function closeSettings() {
  open = false;
}

export function isSettingsOpen() {
  return open;
}
