// Chromium for the page tests: one browser per test file, one page per
// test, each page with the page server's files and a fake host.
import { chromium } from 'playwright-core';
import { startPageServer } from './page-server.mjs';
import { installFakeHost } from './fake-host.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

export async function startBrowser() {
  const server = await startPageServer();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  return {
    server,
    browser,
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

// An entry as the core lists it.
export function entry(id, contentText, extra = {}) {
  return {
    id,
    contentType: 'text',
    contentText,
    contentBlob: null,
    sourceApp: null,
    hash: `h${id}`,
    createdAt: Math.floor(Date.now() / 1000),
    byteSize: contentText?.length ?? 0,
    ...extra,
  };
}

export function imageEntry(id, size = '800x600', extra = {}) {
  return entry(id, size, { contentType: 'image', byteSize: 4000, ...extra });
}

// Opens the page. options: items, pins, settings, meta, og, bigTexts, fail,
// window, monitor, autostart, appInfo, frontmost, hotkeyInForce (see the fake host), width,
// height, colorScheme, motion ('reduce' unless given), confirm (the answer
// to confirmation boxes; OK unless false), clock (fake timers from the
// start, driven with page.clock), ready (wait for the start-up to finish;
// default true).
export async function openPage(env, options = {}) {
  const context = await env.browser.newContext({
    viewport: { width: options.width ?? 720, height: options.height ?? 560 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.motion ?? 'reduce',
  });
  const page = await context.newPage();
  const errors = [];
  const violations = [];
  const dialogs = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    if (dialog.type() === 'confirm' && options.confirm === false) await dialog.dismiss();
    else await dialog.accept();
  });
  await page.exposeFunction('__violation', (v) => violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => window.__violation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.addInitScript(installFakeHost, {
    items: options.items ?? [],
    pins: options.pins ?? [],
    settings: options.settings ?? {},
    meta: options.meta ?? {},
    og: options.og ?? {},
    bigTexts: options.bigTexts ?? [],
    fail: options.fail ?? {},
    window: options.window,
    monitor: options.monitor,
    autostart: options.autostart,
    appInfo: options.appInfo,
    frontmost: options.frontmost,
    viewState: options.viewState,
    welcome: options.welcome,
    hotkeyInForce: options.hotkeyInForce,
    capabilities: options.capabilities,
  });
  if (options.clock) await page.clock.install();
  await page.goto(env.server.url);
  if (options.ready !== false) await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const close = () => context.close();
  return { page, errors, violations, dialogs, close };
}

// Helpers read in the page.
// A deliberate pause, named by `why`: for a test that shows something does
// NOT happen within `ms`. Never for something that will happen: wait for
// that with page.waitForFunction.
export async function holdFor(page, ms, why) {
  if (!why) throw new Error('holdFor: say why the test pauses');
  await page.waitForTimeout(ms);
}

export const read = {
  cardTexts: (page) => page.$$eval('.card', (cards) => cards.map((card) => card.querySelector('.card-preview:not(img), .card-url-text')?.textContent ?? null)),
  selectedIndex: (page) => page.$$eval('.card', (cards) => cards.findIndex((card) => card.classList.contains('selected'))),
  counter: (page) => page.locator('.footer-counter').textContent(),
  columns: (page) => page.$eval('.grid', (grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length),
  calls: (page, name) => page.evaluate((n) => window.__host.calls(n), name),
  log: (page) => page.evaluate(() => window.__host.log.map((entry) => entry.name)),
};
