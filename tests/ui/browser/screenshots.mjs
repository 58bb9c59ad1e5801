// Pictures of the page in Chromium for a look by eye: the grid and the
// preview panel in the light and the dark theme, the editor, the context
// menu and the settings panel. Written to test-artifacts/ at the top of the
// checkout. Not a test.
//
//   node screenshots.mjs
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { startBrowser, openPage, entry, imageEntry } from './harness.mjs';

const out = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
await mkdir(out, { recursive: true });

const now = Math.floor(Date.now() / 1000);
const link = 'https://example.com/articles/how-the-clipboard-works';
const items = [
  entry(8, 'const items = await invoke("get_clipboard_items", { chars: 2000 });\nrender(items);', { sourceApp: 'org.gnome.TextEditor', createdAt: now - 20 }),
  entry(7, link, { sourceApp: 'org.mozilla.firefox', createdAt: now - 300 }),
  imageEntry(6, '1280x800', { sourceApp: 'org.gnome.Screenshot', createdAt: now - 4000 }),
  entry(5, 'Meeting notes: bring the quarterly figures and the new logo drafts. Ask Sam about the launch date.', { sourceApp: 'org.gnome.Evolution', createdAt: now - 90_000 }),
  entry(4, 'https://developer.mozilla.org/en-US/docs/Web/API/Clipboard_API', { createdAt: now - 200_000 }),
  entry(3, 'sudo apt install xclip', { sourceApp: 'org.gnome.Terminal', createdAt: now - 7200 }),
  imageEntry(2, '640x480', { createdAt: now - 500_000 }),
  entry(1, 'Vemra keeps what you copy.', { createdAt: now - 900_000 }),
];
const options = {
  items,
  og: { [link]: '/test-assets/og.png' },
  meta: {
    [link]: {
      title: 'How the clipboard works',
      description: 'A short tour of selections, targets and the programs that own them, and what a history manager keeps.',
      image: '/test-assets/og.png',
      site_name: 'Example Journal',
      favicon: '/test-assets/favicon.png',
    },
  },
};

// The page at rest before a picture: no animation or transition running.
async function atRest(page) {
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
  await page.evaluate(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
}

const env = await startBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    const { page, close } = await openPage(env, { ...options, colorScheme: scheme });
    await atRest(page);
    await page.screenshot({ path: `${out}grid-${scheme}.png` });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Space');
    await page.waitForSelector('.preview-link-title');
    await atRest(page);
    await page.screenshot({ path: `${out}panel-link-${scheme}.png` });
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.preview-text');
    await page.getByRole('button', { name: 'Edit' }).click();
    await atRest(page);
    await page.screenshot({ path: `${out}editor-${scheme}.png` });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.querySelector('.preview-panel'));
    await page.locator('#card-5').click({ button: 'right', position: { x: 60, y: 40 } });
    await atRest(page);
    await page.screenshot({ path: `${out}menu-${scheme}.png` });
    await close();
  }
  for (const scheme of ['light', 'dark']) {
    const { page, close } = await openPage(env, {
      ...options,
      colorScheme: scheme,
      height: 720,
      autostart: true,
      settings: { max_items: '500', ignored_apps: '["org.gnome.TextEditor","com.slack.Slack"]' },
    });
    // A path like a user's rather than the test store's.
    await page.evaluate(() => {
      window.__host.answers.get_app_info = async function () {
        return { ...(await this.core('get_app_info')), dbPath: '/home/user/.local/share/com.vemra.app/vemra.db' };
      };
    });
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('.ignored-row');
    await atRest(page);
    await page.screenshot({ path: `${out}settings-${scheme}.png` });
    await close();
  }
  const { page, close } = await openPage(env, { ...options, width: 480, height: 360, colorScheme: 'dark' });
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Space');
  await atRest(page);
  await page.screenshot({ path: `${out}small-image-dark.png` });
  await close();
} finally {
  await env.stop();
}
console.log(`written to ${out}`);
