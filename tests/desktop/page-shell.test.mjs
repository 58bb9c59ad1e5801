// The program's page in its web view, as the real program serves it under
// Xvfb with openbox: loading, its content security policy, commands and
// events through the bridge, the preview window and its connection guard,
// a crashed page process, and a page released while the popup is hidden.
// Run inside scripts/with-desktop, with
// VEMRA_BIN naming the built program.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { realpathSync } from 'node:fs';
import {
  childProcesses,
  isViewable,
  makeDataDir,
  pressHotkey,
  removeDir,
  run,
  holdFor,
  startAndWaitForPopup,
  VEMRA_BIN,
  waitFor,
  windowInfo,
} from './support/desktop.mjs';
import { copyWithXclip, invoke, stopAllClients } from './support/road.mjs';

const ONE_PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

describe('the page', () => {
  let dir;
  let vemra;
  let server;
  let port;
  // A loopback server standing in for a machine on the user's network,
  // which no preview may reach; it counts the connections it gets.
  let privateServer;
  let privatePort;
  let privateConnections = 0;
  before(async () => {
    dir = await makeDataDir();
    // A remote page for the preview window, on loopback only. The program
    // is told to take the name site.test for a public site on this port:
    // the preview's connection guard resolves that name to this server and
    // judges every other name and address as usual.
    server = createServer((request, response) => {
      if (request.url === '/file.bin') {
        response.writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Disposition': 'attachment; filename="file.bin"',
        });
        response.end(Buffer.alloc(1024, 7));
        return;
      }
      if (request.url === '/image.png') {
        response.writeHead(200, { 'Content-Type': 'image/png' });
        response.end(ONE_PIXEL_PNG);
        return;
      }
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>Remote</title><p id="remote">A remote page</p>');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    port = server.address().port;
    privateServer = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'image/png' });
      response.end(ONE_PIXEL_PNG);
    });
    privateServer.on('connection', () => {
      privateConnections += 1;
    });
    privateServer.listen(0, '127.0.0.1');
    await once(privateServer, 'listening');
    privatePort = privateServer.address().port;
    // A home of its own, to see that nothing is downloaded into it.
    ({ vemra } = await startAndWaitForPopup(dir, {
      env: { HOME: dir, XDG_DOWNLOAD_DIR: `${dir}/Downloads`, VEMRA_TEST_PUBLIC_HOST: `site.test=${port}` },
    }));
    await vemra.waitForPage();
  });
  after(async () => {
    await stopAllClients();
    await vemra?.stop();
    server?.close();
    server?.closeAllConnections?.();
    privateServer?.close();
    privateServer?.closeAllConnections?.();
    await removeDir(dir);
  });

  test('loads from the program, runs its script and lists the history through the bridge', async () => {
    const page = await vemra.evaluate(`return {
      url: location.href,
      title: document.title,
      empty: document.querySelector('.empty-state')?.textContent,
      counter: document.querySelector('.footer-counter')?.textContent,
      dragRegions: [document.querySelector('.titlebar') !== null, document.querySelector('.footer') !== null],
    };`);
    assert.deepEqual(page, {
      url: 'vemra://localhost/index.html',
      title: 'Vemra',
      empty: 'No clipboard history yet',
      counter: '0 items',
      dragRegions: [true, true],
    });
  });

  test('the content security policy blocks remote images, https on loopback included, and inline scripts and lets data images load', async () => {
    const outcome = await vemra.evaluate(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const load = (src) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('blocked');
        image.src = src;
        document.body.append(image);
      });
      const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const http = await load('http://127.0.0.1:${port}/image.png');
      // What a link's page could name as its image: the page never loads it
      // (the core fetches link images and serves them as /link-images/).
      const https = await load('https://127.0.0.1:${privatePort}/card.png');
      const data = await load(png);
      window.__inline = 'not run';
      const script = document.createElement('script');
      script.textContent = "window.__inline = 'ran';";
      document.body.append(script);
      const handler = document.createElement('div');
      handler.setAttribute('onclick', "window.__inline = 'ran from an attribute'");
      document.body.append(handler);
      handler.click();
      let fetched;
      try { await fetch('vemra://localhost/index.html'); fetched = 'fetched'; } catch { fetched = 'refused'; }
      const missing = await load('vemra://localhost/no-such-file.png');
      // The violation events come after the loads they are about: wait for
      // the three kinds (or give up after 5 s; the assertions then say which is missing).
      const seen = () => ['img-src', 'connect-src', 'script-src'].every((kind) => violations.some((d) => d.startsWith(kind)));
      for (const giveUp = Date.now() + 5000; !seen() && Date.now() < giveUp; ) {
        await new Promise((r) => setTimeout(r, 20));
      }
      return { http, https, data, inline: window.__inline, fetched, missing, violations: [...new Set(violations)].sort() };
    `);
    assert.equal(outcome.http, 'blocked');
    assert.equal(outcome.https, 'blocked');
    assert.equal(privateConnections, 0, 'no connection reached the loopback server');
    assert.equal(outcome.data, 'loaded');
    assert.equal(outcome.inline, 'not run');
    assert.equal(outcome.fetched, 'refused');
    assert.equal(outcome.missing, 'blocked');
    assert.ok(outcome.violations.includes('img-src'), `violations: ${outcome.violations}`);
    assert.ok(outcome.violations.includes('connect-src'), `violations: ${outcome.violations}`);
    assert.ok(outcome.violations.some((d) => d.startsWith('script-src')), `violations: ${outcome.violations}`);
  });

  test('the popup never leaves the program’s page and opens no windows', async () => {
    const opened = await vemra.evaluate(`
      const opened = window.open('http://127.0.0.1:${port}/');
      location.href = 'http://127.0.0.1:${port}/';
      return opened === null;
    `);
    assert.equal(opened, true);
    await holdFor(800, 'to see that the page does not navigate away');
    assert.equal(await vemra.evaluate('return location.href;'), 'vemra://localhost/index.html');
    assert.deepEqual(await vemra.request({ windows: true }), ['main']);
  });

  test('commands answer through promises: results, exact error texts, unknown names', async () => {
    const answers = await vemra.evaluate(`
      const { invoke } = await import('./src/bridge.js');
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
      return {
        items: await settle(invoke('get_clipboard_items')),
        info: await settle(invoke('get_app_info')),
        wrongCase: await settle(invoke('Get_Clipboard_Items')),
        badArgument: await settle(invoke('paste_item', { id: 'seven' })),
        notAllowed: await settle(invoke('set_setting', { key: 'evil', value: 'x' })),
        nothing: await settle(invoke('set_setting', { key: 'theme', value: 'dark' })),
        stored: await settle(invoke('get_setting', { key: 'theme' })),
        unknownOp: await settle(window.webkit.messageHandlers.vemra.postMessage({ op: 'window.explode' }).catch((e) => { throw e.message; })),
        malformed: await settle(window.webkit.messageHandlers.vemra.postMessage('get_clipboard_items').catch((e) => { throw e.message; })),
      };
    `);
    assert.deepEqual(answers.items, { value: [] });
    assert.equal(answers.info.value.version, '1.1.0');
    assert.match(answers.info.value.dbPath, /com\.vemra\.app\/vemra\.db$/);
    assert.deepEqual(answers.wrongCase, { error: 'Command Get_Clipboard_Items not found' });
    assert.match(answers.badArgument.error, /id/);
    assert.match(answers.badArgument.error, /paste_item/);
    assert.deepEqual(answers.notAllowed, { error: "Setting key 'evil' is not allowed" });
    assert.deepEqual(answers.nothing, { value: null });
    assert.deepEqual(answers.stored, { value: 'dark' });
    assert.deepEqual(answers.unknownOp, { error: 'Operation window.explode not found' });
    assert.deepEqual(answers.malformed, { error: 'Malformed message' });
  });

  test('launch at login and the clipboard are reached from the page', async () => {
    const outcome = await vemra.evaluate(`
      const { autostart, writeClipboardText } = await import('./src/bridge.js');
      const before = await autostart.isEnabled();
      await autostart.enable();
      const enabled = await autostart.isEnabled();
      await writeClipboardText('copied by the page ✓');
      return { before, enabled };
    `);
    assert.deepEqual(outcome, { before: false, enabled: true });
    const entry = await run('cat', [`${dir}/config/autostart/vemra.desktop`]);
    assert.equal(entry.code, 0, 'the autostart entry exists');
    assert.ok(entry.stdout.includes(realpathSync(VEMRA_BIN)), entry.stdout);
    assert.equal(await vemra.evaluate(`
      const { autostart } = await import('./src/bridge.js');
      await autostart.disable();
      return await autostart.isEnabled();
    `), false);
    assert.notEqual((await run('cat', [`${dir}/config/autostart/vemra.desktop`])).code, 0);
    const pasted = await run('xclip', ['-o', '-selection', 'clipboard']);
    assert.equal(pasted.stdout, 'copied by the page ✓');
  });

  test('events reach the page by name with their payload intact', async () => {
    await vemra.evaluate(`
      const { listen } = await import('./src/bridge.js');
      window.__events = [];
      window.__unlisten = listen('theme-changed', (payload) => window.__events.push(payload));
      return null;
    `);
    const tricky = `dark'); window.__hacked = true; ("</script>\u2028\u{1F600}`;
    await vemra.request({ emit: { name: 'theme-changed', payload: tricky } });
    await vemra.request({ emit: { name: 'theme-changed', payload: { nested: [1, null, 'x'] } } });
    await waitFor(async () => (await vemra.evaluate('return window.__events.length;')) === 2, { what: 'two events' });
    const seen = await vemra.evaluate('window.__unlisten(); return { events: window.__events, hacked: window.__hacked ?? false };');
    assert.deepEqual(seen, { events: [tricky, { nested: [1, null, 'x'] }], hacked: false });
    // "clipboard-changed" makes the page load the list again.
    await run('sqlite3', [
      `${dir}/com.vemra.app/vemra.db`,
      "INSERT INTO clipboard_items (content_type, content_text, source_app, hash, created_at, byte_size) VALUES ('text', 'from another program', 'org.example.Editor', 'h1', strftime('%s','now'), 20)",
    ]);
    await vemra.request({ emit: { name: 'clipboard-changed', payload: null } });
    // The watcher may have recorded the page's own clipboard write too, so
    // the row is found by its text.
    const meta = await waitFor(
      () =>
        vemra.evaluate(`
          const row = [...document.querySelectorAll('.card')]
            .find((item) => item.querySelector('.card-preview').textContent === 'from another program');
          return row ? row.querySelector('.card-meta').textContent : null;
        `),
      { what: 'the list to reload' },
    );
    assert.equal(meta, 'Editor · just now');
  });

  test('the preview window shows a remote page with no channel to the program', async () => {
    const url = `http://site.test:${port}/`;
    await vemra.request({ open: { label: 'preview', url, title: 'Preview', width: 800, height: 600 } });
    const previewWin = await waitFor(
      async () => {
        const { stdout } = await run('xdotool', ['search', '--all', '--pid', String(vemra.pid), '--name', '^Preview$']);
        for (const id of stdout.split('\n').filter(Boolean)) if (await isViewable(id)) return id;
        return null;
      },
      { what: 'the preview window' },
    );
    const size = await windowInfo(previewWin);
    assert.deepEqual([size.width, size.height], [800, 600]);
    await waitFor(
      async () => (await vemra.evaluate('return document.getElementById("remote")?.textContent ?? null;', 'preview')) !== null,
      { what: 'the remote page' },
    );
    const seen = await vemra.evaluate(
      `
      window.__vemraEventCalls = 0;
      window.__vemraEvent = () => { window.__vemraEventCalls += 1; };
      const load = (src) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('blocked');
        image.src = src;
      });
      let posted;
      try {
        await window.webkit.messageHandlers.vemra.postMessage({ cmd: 'get_clipboard_items' });
        posted = 'answered';
      } catch { posted = 'no channel'; }
      return {
        channel: typeof window.webkit?.messageHandlers?.vemra,
        posted,
        scheme: await load('vemra://localhost/index.html'),
      };
    `,
      'preview',
    );
    assert.deepEqual(seen, { channel: 'undefined', posted: 'no channel', scheme: 'blocked' });
    await vemra.request({ emit: { name: 'clipboard-changed', payload: null } });
    await holdFor(300, 'to see that no event reaches the previewed site');
    assert.equal(await vemra.evaluate('return window.__vemraEventCalls;', 'preview'), 0);

    // The previewed site cannot save files on the user's disk.
    await vemra.evaluate(`location.href = '/file.bin'; return null;`, 'preview');
    await holdFor(1500, 'to see that no download starts');
    assert.equal(await vemra.evaluate('return location.pathname;', 'preview'), '/');
    const { stdout: saved } = await run('find', [dir, '-name', 'file.bin*']);
    assert.equal(saved, '');

    // Closing gives the label up at once: a new preview can follow right away.
    await vemra.request({ close: 'preview' });
    await vemra.request({ open: { label: 'preview', url: `${url}?second`, title: 'Preview' } });
    await waitFor(async () => (await vemra.evaluate('return location.search;', 'preview')) === '?second', {
      what: 'the second preview',
    });
    await vemra.request({ close: 'preview' });
    await waitFor(async () => (await vemra.request({ windows: true })).length === 1, { what: 'the preview to close' });
    assert.deepEqual(await vemra.request({ windows: true }), ['main']);
  });
  test('the preview window reaches neither this machine nor a private network, however a page names them', async () => {
    await vemra.request({ open: { label: 'preview', url: `http://site.test:${port}/`, title: 'Preview' } });
    await waitFor(
      async () => (await vemra.evaluate('return document.getElementById("remote")?.textContent ?? null;', 'preview')) !== null,
      { what: 'the remote page' },
    );
    const loads = await vemra.evaluate(
      `
      const load = (src) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve('loaded');
        image.onerror = () => resolve('blocked');
        image.src = src;
      });
      const request = (url) => fetch(url, { mode: 'no-cors' }).then(() => 'answered', () => 'blocked');
      const socket = (url) => new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('blocked');
      });
      const p = ${privatePort};
      // Whatever the engine makes of the guard's refusal of a tunnel, the
      // private server must not see the connection (checked below).
      await request('https://127.0.0.1:' + p + '/');
      return {
        own: await load('/image.png'),
        address: await load('http://127.0.0.1:' + p + '/a.png'),
        localhost: await load('http://localhost:' + p + '/a.png'),
        subdomain: await load('http://foo.localhost:' + p + '/a.png'),
        ipv6: await load('http://[::1]:' + p + '/a.png'),
        mapped: await load('http://[::ffff:7f00:1]:' + p + '/a.png'),
        decimal: await load('http://2130706433:' + p + '/a.png'),
        socket: await socket('ws://127.0.0.1:' + p + '/'),
      };
    `,
      'preview',
    );
    assert.deepEqual(loads, {
      own: 'loaded',
      address: 'blocked',
      localhost: 'blocked',
      subdomain: 'blocked',
      ipv6: 'blocked',
      mapped: 'blocked',
      decimal: 'blocked',
      socket: 'blocked',
    });
    // The page itself sent to a local address shows the guard's refusal.
    await vemra.request({ close: 'preview' });
    await vemra.request({ open: { label: 'preview', url: `http://127.0.0.1:${privatePort}/`, title: 'Preview' } });
    await waitFor(
      async () => (await vemra.evaluate('return document.body?.textContent ?? "";', 'preview')).includes('Blocked'),
      { what: "the guard's refusal in the preview" },
    );
    await vemra.request({ close: 'preview' });
    await waitFor(async () => (await vemra.request({ windows: true })).length === 1, { what: 'the preview to close' });
    assert.equal(privateConnections, 0);
  });
  test("a crashed page process is replaced and the program's page loads again", async () => {
    const web = (await childProcesses(vemra.pid)).filter((child) => child.name.startsWith('WebKitWebProces'));
    assert.ok(web.length >= 1, JSON.stringify(web));
    await vemra.evaluate('document.documentElement.dataset.ready = "old"; return null;');
    // A closed preview's process may still be on its way out, and may be
    // gone by the time it is killed.
    for (const child of web) {
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch (error) {
        if (error.code !== 'ESRCH') throw error;
      }
    }
    await waitFor(
      async () => (await vemra.evaluate('return document.documentElement.dataset.ready ?? null;').catch(() => null)) === 'true',
      { what: 'the page to load again', timeout: 20000 },
    );
    assert.equal(await vemra.evaluate('return location.href;'), 'vemra://localhost/index.html');
  });
  test('a page released while hidden gives its web process back, hears nothing meanwhile, and comes back with its panels', async () => {
    const pageProcesses = async () => (await childProcesses(vemra.pid)).filter((child) => child.name.startsWith('WebKitWebProces'));
    const win = await vemra.popupWindow();
    const marker = `a released page ${Date.now()}`;
    copyWithXclip(marker);
    await waitFor(async () => (await invoke(vemra, 'get_clipboard_items', { limit: 1 })).value?.[0]?.contentText === marker, {
      timeout: 20000,
      what: 'the text in the store',
    });
    // Shown, the preview opened with Space, hidden again.
    await pressHotkey();
    await waitFor(() => isViewable(win), { what: 'the popup to show' });
    await waitFor(async () => (await vemra.evaluate("return document.querySelector('.card .card-preview')?.textContent ?? null;")) === marker, {
      what: 'the entry in the grid',
    });
    await run('xdotool', ['key', '--clearmodifiers', 'space']);
    await waitFor(() => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving)') !== null;"), { what: 'the preview' });
    await pressHotkey();
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });

    // A page that asks to stay (as with an edit not saved) stays.
    const before = await pageProcesses();
    await vemra.evaluate('window.__kept = window.__vemraViewState; window.__vemraViewState = () => \'{"keep":true}\'; return null;');
    await vemra.request({ releasePage: true });
    await holdFor(1500, 'to see that the page is not released');
    assert.deepEqual((await pageProcesses()).map((child) => child.pid), before.map((child) => child.pid));
    await vemra.evaluate('window.__vemraViewState = window.__kept; return null;');

    // Released: the page's process ends, and an event does not start another.
    await vemra.request({ releasePage: true });
    await waitFor(async () => (await pageProcesses()).length === before.length - 1, { what: 'the page process to end' });
    await vemra.request({ emit: { name: 'clipboard-changed', payload: null } });
    await holdFor(1500, 'to see that no page process starts again');
    assert.equal((await pageProcesses()).length, before.length - 1);

    // The next showing loads the page again, with the preview open as it
    // was. The tray's "Settings" shows the popup and then asks the page,
    // still loading, for the settings panel: it opens once the page listens.
    await vemra.request({ tray: 'settings' });
    await waitFor(() => isViewable(win), { what: 'the popup to show' });
    await vemra.waitForPage();
    await waitFor(() => vemra.evaluate("return document.querySelector('.preview-panel:not(.leaving) .preview-body')?.textContent ?? null;"), {
      what: 'the preview again',
    });
    await waitFor(() => vemra.evaluate("return document.querySelector('.settings-modal') !== null;"), { what: 'the settings panel' });
    assert.equal(await vemra.evaluate("return document.querySelector('.card .card-preview')?.textContent ?? null;"), marker);
    assert.equal((await pageProcesses()).length, before.length);
    // Closed and hidden through the page (a popup shown from the tray need
    // not have the keyboard focus that Escape and the hotkey's toggle go by).
    await vemra.evaluate("document.querySelector('.settings-close').click(); return null;");
    await waitFor(() => vemra.evaluate("return document.querySelector('.settings-backdrop:not(.leaving)') === null;"), { what: 'the settings panel to close' });
    await vemra.evaluate("const { appWindow } = await import('./src/bridge.js'); await appWindow.hide(); return null;");
    await waitFor(async () => !(await isViewable(win)), { what: 'the popup to hide' });
  });
});
