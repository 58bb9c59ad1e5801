// The page's bridge module, run in Node against a fake host channel that
// stands where WebKit puts `window.webkit.messageHandlers.vemra`.

import { describe, test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';

// The fake channel: records every message and answers with what the test
// queued (a value, or a rejection as WebKit gives it: an Error).
const sent = [];
let answer = () => null;
globalThis.window = globalThis;
function post(message) {
  sent.push(structuredClone(message));
  // As JSON text, as WebKit delivers the host's answer.
  return Promise.resolve()
    .then(() => answer(message))
    .then((value) => (value === undefined ? undefined : JSON.stringify(value)));
}
globalThis.webkit = {
  messageHandlers: {
    vemra: {
      postMessage: post,
    },
  },
};

const bridge = await import('../../ui/src/bridge.js');
const { invoke, listen, appWindow, autostart, writeClipboardText, host } = bridge;

beforeEach(() => {
  sent.length = 0;
  answer = () => null;
});

describe('invoke', () => {
  test('sends the command name and its arguments and resolves with the result', async () => {
    answer = () => [{ id: 1, contentType: 'text' }];
    assert.deepEqual(await invoke('get_clipboard_items', { limit: 5 }), [{ id: 1, contentType: 'text' }]);
    assert.deepEqual(sent, [{ cmd: 'get_clipboard_items', args: { limit: 5 } }]);
  });

  test('parses the JSON text the host answers with; text that is not JSON rejects', async () => {
    for (const [text, value] of [['"only a string"', 'only a string'], ['{"a":[1,2]}', { a: [1, 2] }], ['null', null]]) {
      webkit.messageHandlers.vemra.postMessage = () => Promise.resolve(text);
      assert.deepEqual(await invoke('get_item_text', { id: 1 }), value);
    }
    webkit.messageHandlers.vemra.postMessage = () => Promise.resolve('{not json');
    await assert.rejects(invoke('get_item_text', { id: 1 }), (error) => typeof error === 'string' && error !== '');
    webkit.messageHandlers.vemra.postMessage = post;
  });

  test('sends an empty argument object when none is given, and null for no result', async () => {
    answer = () => undefined;
    assert.equal(await invoke('clear_history'), null);
    assert.equal(await invoke('clear_history', null), null);
    assert.deepEqual(sent, [
      { cmd: 'clear_history', args: {} },
      { cmd: 'clear_history', args: {} },
    ]);
  });

  test('rejects with exactly the error text, however the host delivers it', async () => {
    for (const [delivered, text] of [
      [new Error('Item not found'), 'Item not found'],
      ["Setting key 'x' is not allowed", "Setting key 'x' is not allowed"],
      [new Error(''), ''],
    ]) {
      answer = () => Promise.reject(delivered);
      await assert.rejects(invoke('paste_item', { id: 1 }), (error) => error === text);
    }
  });

  test('refuses arguments that JSON cannot carry at once, without sending', async () => {
    const cycle = { id: 1 };
    cycle.self = cycle;
    for (const [send, what] of [
      [() => invoke('paste_item', { id: 1n }), 'paste_item'],
      [() => invoke('update_item_text', { id: 1, text: 'a', more: cycle }), 'update_item_text'],
      [() => host.deleteItem(2n), 'delete_item'],
      [() => appWindow.setSize(10n, 20), 'window.setSize'],
    ]) {
      await assert.rejects(
        send(),
        (error) => typeof error === 'string' && error.startsWith(`The arguments of ${what} cannot be sent: `),
      );
    }
    assert.deepEqual(sent, []);
    // The bridge goes on working.
    answer = () => true;
    assert.equal(await host.deleteItem(2), true);
  });

  test('refuses a call without a name or with arguments that are not an object, without sending', async () => {
    for (const [name, args, text] of [
      ['', {}, 'A command needs a name'],
      [undefined, {}, 'A command needs a name'],
      ['paste_item', 7, 'Arguments of paste_item must be an object'],
      ['paste_item', [1], 'Arguments of paste_item must be an object'],
      ['paste_item', 'id=1', 'Arguments of paste_item must be an object'],
    ]) {
      await assert.rejects(invoke(name, args), (error) => error === text);
    }
    assert.deepEqual(sent, []);
  });

  test('rejects with a clear text when the page runs without the host', async () => {
    const saved = globalThis.webkit;
    delete globalThis.webkit;
    try {
      await assert.rejects(invoke('get_app_info'), (error) => error === 'Vemra host is not available');
    } finally {
      globalThis.webkit = saved;
    }
  });
});

describe('listen', () => {
  const deliver = (name, payload) => globalThis.__vemraEvent(name, payload);

  test('hands each event to the handlers of its name until they unlisten', () => {
    const seen = [];
    const stopA = listen('clipboard-changed', (payload, name) => seen.push(['a', name, payload]));
    const stopB = listen('theme-changed', (payload) => seen.push(['b', payload]));
    deliver('clipboard-changed', null);
    deliver('theme-changed', 'dark');
    deliver('open-settings', null);
    stopA();
    stopA();  // twice is harmless
    deliver('clipboard-changed', null);
    deliver('theme-changed', { nested: [1] });
    stopB();
    deliver('theme-changed', 'light');
    assert.deepEqual(seen, [
      ['a', 'clipboard-changed', null],
      ['b', 'dark'],
      ['b', { nested: [1] }],
    ]);
  });

  test('the same function listening twice is called twice and each unlisten removes one', () => {
    let calls = 0;
    const handler = () => (calls += 1);
    const first = listen('open-settings', handler);
    const second = listen('open-settings', handler);
    deliver('open-settings', null);
    first();
    deliver('open-settings', null);
    second();
    deliver('open-settings', null);
    assert.equal(calls, 3);
  });

  test('a failing handler does not keep the others from their event', (t) => {
    const logged = t.mock.method(console, 'error', () => {});
    const seen = [];
    const stops = [
      listen('clipboard-changed', () => {
        throw new Error('broken');
      }),
      listen('clipboard-changed', () => seen.push('second')),
    ];
    deliver('clipboard-changed', null);
    stops.forEach((stop) => stop());
    assert.deepEqual(seen, ['second']);
    assert.equal(logged.mock.callCount(), 1);
  });

  test('the entry point of the host cannot be replaced by page code', () => {
    const original = globalThis.__vemraEvent;
    assert.throws(() => {
      'use strict';
      globalThis.__vemraEvent = () => {};
    }, TypeError);
    assert.equal(globalThis.__vemraEvent, original);
  });

  test('refuses a handler that is not a function', () => {
    assert.throws(() => listen('clipboard-changed', 'reload'), TypeError);
  });
});

describe('the core\'s commands by name', () => {
  test('each function sends its command with its arguments', async () => {
    const cases = [
      [() => host.getClipboardItems(2000), 'get_clipboard_items', { chars: 2000 }],
      [() => host.searchItems('tea', 200, 2000), 'search_items', { query: 'tea', limit: 200, chars: 2000 }],
      [() => host.getItemText(7), 'get_item_text', { id: 7 }],
      [() => host.getItemText(7, 0), 'get_item_text', { id: 7, chars: 0 }],
      [() => host.addItem('new'), 'add_item', { text: 'new' }],
      [() => host.updateItemText(7, 'edited'), 'update_item_text', { id: 7, text: 'edited' }],
      [() => host.deleteItem(7), 'delete_item', { id: 7 }],
      [() => host.undoDelete(7), 'undo_delete', { id: 7 }],
      [() => host.pinItem(7), 'pin_item', { id: 7 }],
      [() => host.unpinItem(7), 'unpin_item', { id: 7 }],
      [() => host.pasteItem(7), 'paste_item', { id: 7 }],
      [() => host.restorePreviousApp(), 'restore_previous_app', {}],
      [() => host.clearHistory(), 'clear_history', {}],
      [() => host.fetchUrlMeta('https://a.example/'), 'fetch_url_meta', { url: 'https://a.example/' }],
      [() => host.fetchOgImage('https://a.example/i.png'), 'fetch_og_image', { url: 'https://a.example/i.png' }],
      // "Load preview": asked with load: true; load only when it is true.
      [() => host.fetchUrlMeta('https://a.example/', { load: true }), 'fetch_url_meta', { url: 'https://a.example/', load: true }],
      [() => host.fetchOgImage('https://a.example/', { load: true }), 'fetch_og_image', { url: 'https://a.example/', load: true }],
      [() => host.fetchUrlMeta('https://a.example/', { load: false }), 'fetch_url_meta', { url: 'https://a.example/' }],
      [() => host.openPreview('https://a.example/'), 'open_preview', { url: 'https://a.example/' }],
      [() => host.getSetting('theme'), 'get_setting', { key: 'theme' }],
      [() => host.setSetting('theme', 'dark'), 'set_setting', { key: 'theme', value: 'dark' }],
      [() => host.getHotkey(), 'get_hotkey', {}],
      [() => host.updateHotkey('Ctrl+Alt+V'), 'update_hotkey', { hotkey: 'Ctrl+Alt+V' }],
      [() => host.beginHotkeyRecording(), 'begin_hotkey_recording', {}],
      [() => host.endHotkeyRecording(), 'end_hotkey_recording', {}],
      [() => host.getAppInfo(), 'get_app_info', {}],
      [() => host.getFrontmostApp(), 'get_frontmost_app', {}],
      [() => host.getCapabilities(), 'get_capabilities', {}],
      [() => host.takeWelcome(), 'take_welcome', {}],
    ];
    for (const [call, cmd, args] of cases) {
      sent.length = 0;
      answer = () => 'done';
      assert.equal(await call(), 'done', cmd);
      assert.deepEqual(sent, [{ cmd, args }], cmd);
    }
  });

  test('the core\'s events reach their handlers with their payload', () => {
    const seen = [];
    const stops = [
      host.onClipboardChanged((payload) => seen.push(['changed', payload])),
      host.onThemeChanged((payload) => seen.push(['theme', payload])),
      host.onOpenSettings((payload) => seen.push(['settings', payload])),
    ];
    globalThis.__vemraEvent('clipboard-changed', null);
    globalThis.__vemraEvent('theme-changed', 'dark');
    globalThis.__vemraEvent('open-settings', null);
    stops.forEach((stop) => stop());
    globalThis.__vemraEvent('clipboard-changed', null);
    assert.deepEqual(seen, [['changed', null], ['theme', 'dark'], ['settings', null]]);
  });
});

describe('shell operations', () => {
  test('each operation sends its own name and arguments', async () => {
    const table = [
      [() => appWindow.hide(), { op: 'window.hide', args: {} }],
      [() => appWindow.center(), { op: 'window.center', args: {} }],
      [() => appWindow.setSize(720, 560), { op: 'window.setSize', args: { width: 720, height: 560 } }],
      [() => appWindow.setPosition(10, -20), { op: 'window.setPosition', args: { x: 10, y: -20 } }],
      [() => appWindow.outerPosition(), { op: 'window.outerPosition', args: {} }],
      [() => appWindow.innerSize(), { op: 'window.innerSize', args: {} }],
      [() => appWindow.currentMonitor(), { op: 'window.currentMonitor', args: {} }],
      [() => appWindow.isVisible(), { op: 'window.isVisible', args: {} }],
      [() => appWindow.startDragging(), { op: 'window.startDragging', args: {} }],
      [() => appWindow.toggleMaximize(), { op: 'window.toggleMaximize', args: {} }],
      [() => appWindow.close(), { op: 'window.close', args: {} }],
      [() => autostart.enable(), { op: 'autostart.enable', args: {} }],
      [() => autostart.disable(), { op: 'autostart.disable', args: {} }],
      [() => autostart.isEnabled(), { op: 'autostart.isEnabled', args: {} }],
      [() => writeClipboardText('hello'), { op: 'clipboard.writeText', args: { text: 'hello' } }],
    ];
    for (const [call, message] of table) {
      sent.length = 0;
      await call();
      assert.deepEqual(sent, [message]);
    }
  });

  test('answers and errors come back as for commands', async () => {
    answer = () => ({ position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 });
    assert.deepEqual(await appWindow.currentMonitor(), {
      position: { x: 0, y: 0 },
      size: { width: 3840, height: 2160 },
      scaleFactor: 2,
    });
    answer = () => Promise.reject(new Error('invalid args `width` for command `window.setSize`: expected a number, got a string'));
    await assert.rejects(appWindow.setSize('wide', 1), (error) => error === 'invalid args `width` for command `window.setSize`: expected a number, got a string');
    await assert.rejects(writeClipboardText(42), (error) => error === 'writeClipboardText needs a string');
  });

  test('window notifications arrive through their events', () => {
    const seen = [];
    const stops = [
      appWindow.onFocusChanged((focused) => seen.push(['focus', focused])),
      appWindow.onMoved((position) => seen.push(['moved', position])),
      appWindow.onResized((size) => seen.push(['resized', size])),
    ];
    globalThis.__vemraEvent(bridge.WINDOW_FOCUS_EVENT, true);
    globalThis.__vemraEvent(bridge.WINDOW_FOCUS_EVENT, false);
    globalThis.__vemraEvent(bridge.WINDOW_MOVED_EVENT, { x: 5, y: 6 });
    globalThis.__vemraEvent(bridge.WINDOW_RESIZED_EVENT, { width: 700, height: 500 });
    stops.forEach((stop) => stop());
    globalThis.__vemraEvent(bridge.WINDOW_FOCUS_EVENT, true);
    assert.deepEqual(seen, [
      ['focus', true],
      ['focus', false],
      ['moved', { x: 5, y: 6 }],
      ['resized', { width: 700, height: 500 }],
    ]);
  });
});

mock.restoreAll();
