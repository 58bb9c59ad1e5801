// The colour theme: "light" and "dark" pin the page to one theme, anything
// else ("system") lets it follow the desktop's light or dark preference
// through the prefers-color-scheme media query.

export const THEMES = ['light', 'dark', 'system'];

export function applyTheme(theme, root = document.documentElement) {
  root.classList.remove('theme-light', 'theme-dark');
  if (theme === 'light') root.classList.add('theme-light');
  else if (theme === 'dark') root.classList.add('theme-dark');
}
