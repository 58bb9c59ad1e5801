// Chromium for the page tests: one browser per test file, one page per
// test, each page with the page server's files, its own real core (a
// page_core_server with a fresh store; the entries' pictures come from it
// too) and the fake shell in front of it.
import { chromium } from 'playwright-core';
import { startPageServer } from './page-server.mjs';
import { installFakeHost } from './fake-host.mjs';
import { startCore } from './core-server.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

export async function startBrowser() {
  const server = await startPageServer();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  const cores = new Set();
  return {
    server,
    browser,
    cores,
    async stop() {
      await Promise.all([...cores].map((core) => core.stop()));
      await browser.close();
      await server.close();
    },
  };
}

// An entry for the core's store (see seedItems): `id` is kept, the digest
// and byte size are the content's own unless given.
export function entry(id, contentText, extra = {}) {
  return { id, contentType: 'text', contentText, sourceApp: null, ...extra };
}

// An image entry: a picture of that size is stored as its content.
export function imageEntry(id, size = '800x600', extra = {}) {
  const [width, height] = size.split('x').map(Number);
  return entry(id, size, { contentType: 'image', width: width || 8, height: height || 8, ...extra });
}

// The entries, newest first, as the store is given them: each keeps the
// time it names, and one without a time is given now or, listed after
// another with the same time and a larger id, a second before that one, so
// that the core lists them in the given order. Named times out of that
// order are an error (the core lists newest first).
export function storedItems(items, now = Math.floor(Date.now() / 1000)) {
  let before = null;
  return items.map((item) => {
    const after = (time) => !before || time < before.createdAt || (time === before.createdAt && item.id < before.id);
    let createdAt = item.createdAt ?? Math.min(now, before?.createdAt ?? now);
    if (!after(createdAt)) {
      if (item.createdAt !== undefined) throw new Error(`entry ${item.id} is listed after a newer one: give the items newest first`);
      createdAt = before.createdAt - 1;
    }
    before = { createdAt, id: item.id };
    const { hash, pinned, ...rest } = item;
    return { ...rest, createdAt };
  });
}

// Opens the page over a core of its own. options: items (newest first;
// stored with their ids), pins (ids in pin order), settings (stored
// key -> value), bigTexts ([{id, repeat, times}]: the entry's text is
// `repeat` that many times), frontmost (the application in front),
// hotkeyInForce ({hotkey, problem}: what the last registration left in
// force, as when registering again failed), capabilities (what the desktop
// can do, as get_capabilities names it: {windowPositions: false, ...};
// everything unless named), welcome (the first start's welcome waits), and for the fake shell
// meta, og, singleUse, hold, fail, window, monitor, autostart, viewState
// (see the fake host); width, height, colorScheme, motion ('reduce' unless given),
// confirm (the answer to confirmation boxes; OK unless false), clock (fake
// timers from the start, driven with page.clock), ready (wait for the
// start-up to finish; default true).
//
// `core` in the answer reaches the same core from the test, past the
// page: dir (its data directory's base), request(name, args) -> {ok} | {error}, must(name, args) -> the
// answer (or throws), copy(entry) -> id (a copy the watcher stores),
// settings(keys) -> {key: value}; each resolves once the page has been
// given the events the call caused.
export async function openPage(env, options = {}) {
  let page = null;
  let deliveries = Promise.resolve();
  // The core's events reach the page in the order they were emitted, and
  // before the answers that came after them, as the shell delivers them.
  const core = await startCore((name, payload) => {
    deliveries = deliveries.then(() => page?.evaluate(([n, p]) => {
      if (typeof window.__vemraEvent === 'function') window.__vemraEvent(n, p);
    }, [name, payload]).catch(() => {}));
  });
  env.cores.add(core);
  try {
    // What the desktop can do, settled before anything else asks.
    if (options.capabilities) await core.must('test.capabilities', options.capabilities);
    const items = options.items ?? [];
    for (const big of options.bigTexts ?? []) {
      const item = items.find((candidate) => candidate.id === big.id);
      if (item) item.contentText = big.repeat.repeat(big.times);
    }
    if (items.length > 0 || (options.pins ?? []).length > 0) {
      await core.must('test.seed', { items: storedItems(items), pins: options.pins ?? [] });
    }
    for (const [key, value] of Object.entries(options.settings ?? {})) {
      await core.must('test.set_setting', { key, value: String(value) });
    }
    if (options.frontmost) await core.must('test.frontmost', { app: options.frontmost });
    // The program's setup step over what is stored: the hotkey registered.
    await core.must('test.start', {});
    if (options.hotkeyInForce) await core.must('test.hotkey_in_force', options.hotkeyInForce);
    if (options.welcome) await core.must('test.welcome', {});
  } catch (error) {
    await core.stop();
    throw error;
  }
  const context = await env.browser.newContext({
    viewport: { width: options.width ?? 720, height: options.height ?? 560 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.motion ?? 'reduce',
  });
  // The entries' pictures from the core, as the program's scheme serves them.
  await context.route((url) => /^\/items\/[^/]+\/(thumbnail|image)$/.test(url.pathname), async (route) => {
    const answer = await core.request('test.resource', { path: new URL(route.request().url()).pathname });
    if ('error' in answer || answer.ok === null) {
      await route.fulfill({ status: 404 }).catch(() => {});
      return;
    }
    await route.fulfill({
      status: 200,
      contentType: answer.ok.mime,
      headers: { 'Cache-Control': 'no-store' },
      body: Buffer.from(answer.ok.base64, 'base64'),
    }).catch(() => {});
  });
  page = await context.newPage();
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
  await page.exposeFunction('__vemraCore', async (name, args) => {
    const answer = await core.request(String(name), args ?? {});
    await deliveries;
    return answer;
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => window.__violation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.addInitScript(installFakeHost, {
    meta: options.meta ?? {},
    og: options.og ?? {},
    singleUse: options.singleUse ?? [],
    hold: options.hold ?? [],
    fail: options.fail ?? {},
    window: options.window,
    monitor: options.monitor,
    autostart: options.autostart,
    viewState: options.viewState,
  });
  if (options.clock) await page.clock.install();
  await page.goto(env.server.url);
  if (options.ready !== false) await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const close = async () => {
    await context.close();
    await core.stop();
    env.cores.delete(core);
  };
  // Each resolves once the events the call caused have reached the page.
  const heard = (call) => async (...args) => {
    try {
      return await call(...args);
    } finally {
      await deliveries;
    }
  };
  const coreAccess = {
    dir: core.dir,
    request: heard(core.request),
    must: heard(core.must),
    copy: heard((item) => core.must('test.copy', storedItems([item])[0])),
    settings: (keys) => core.must('test.settings', { keys }),
  };
  return { page, errors, violations, dialogs, close, core: coreAccess };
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
