// The scripted host behind the bridge's message channel, installed in the
// page before its own scripts. It keeps a history like the core, answers
// the page's commands as the core does (with the list's shortened texts),
// records every message, and lets a test hold answers back to release them
// later in any order.
//
// In the page: window.__host with
//   items            the history, newest first (entries in their JSON form,
//                    `contentText` whole)
//   log              [{name, args}] of every command and shell operation
//   hold(name)       later calls of `name` wait in pending[name]
//   pending[name]    [{args, resolve(value), reject(text)}]
//   answers          name -> function(args) answering instead of the default
//   meta, og         url -> answer of fetch_url_meta / fetch_og_image
//   settings         key -> value for get_setting
//   hotkeyInForce    {hotkey, problem} for get_hotkey when the stored
//                    hotkey is not the one in force, else null
//   calls(name)      the recorded calls of one name
//   setItems(items)  replaces the history and sends "clipboard-changed"
//   fail             name -> error text every call of that name rejects with
//   window           the popup: {x, y} outer position, {width, height} inner
//                    size, physical pixels; set by the window operations,
//                    which send the moved and resized events as the shell does
//   monitor          {position, size, scaleFactor} (physical) or null
//   autostart        whether launch at login is on
//   appInfo          the answer of get_app_info
//   frontmost        the answer of get_frontmost_app
//   capabilities     what the desktop can do, the answer of get_capabilities
//                    (everything unless the test takes some away); without
//                    activation, paste_item answers {reactivate: false}
//   clipboard        the last text written with clipboard.writeText
//   viewState        what page.takeViewState answers once (the page was
//                    released and loaded again), then null
//   pins             ids of the pinned entries, in the order they were pinned
//                    (listed first, in that order)
//   deleted          [{item, index, pinAt}] deleted entries undo_delete can
//                    bring back, the latest last
//
// search_items matches like the core: every word of the query in the text
// or the source application, case and accents ignored; pinned matches
// first, then newest first; `matches` and `sourceMatches` as half-open
// UTF-16 ranges over the answered (shortened) text and the source.
export function installFakeHost(config) {
  const host = {
    items: config.items ?? [],
    pins: config.pins ?? [],
    deleted: [],
    log: [],
    holds: new Set(),
    pending: {},
    answers: {},
    meta: config.meta ?? {},
    og: config.og ?? {},
    settings: config.settings ?? {},
    fail: config.fail ?? {},
    edits: 0,
    window: { x: 100, y: 80, width: 720, height: 560, ...(config.window ?? {}) },
    monitor: config.monitor === undefined
      ? { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }
      : config.monitor,
    autostart: config.autostart ?? false,
    appInfo: config.appInfo ?? { version: '0.4.0', dbPath: '/home/user/.local/share/com.vemra.app/vemra.db' },
    frontmost: config.frontmost ?? null,
    clipboard: null,
    viewState: config.viewState ?? null,
    welcome: config.welcome ?? null,
    hotkeyInForce: config.hotkeyInForce ?? null,
    capabilities: {
      windowPositions: true,
      frontAppTracking: true,
      activation: true,
      syncHotkeyGrab: true,
      focusServerTime: true,
      ...(config.capabilities ?? {}),
    },
  };
  window.__host = host;

  // Long texts are described rather than sent: {id, repeat, times}.
  for (const big of config.bigTexts ?? []) {
    const item = host.items.find((entry) => entry.id === big.id);
    if (item) item.contentText = big.repeat.repeat(big.times);
  }

  const codePoints = (text) => {
    let count = 0;
    for (let i = 0; i < text.length; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) i += 1;
      count += 1;
    }
    return count;
  };
  const cut = (text, chars) => {
    let units = 0;
    for (let points = 0; points < chars && units < text.length; points += 1) {
      const unit = text.charCodeAt(units);
      units += unit >= 0xd800 && unit <= 0xdbff && units + 1 < text.length ? 2 : 1;
    }
    return text.slice(0, units);
  };
  // The core's link rule, on the whole text.
  const isLink = (text) => /^https?:\/\/\S+$/i.test((text ?? '').trim());

  host.calls = (name) => host.log.filter((entry) => entry.name === name).map((entry) => entry.args);
  host.hold = (name) => {
    host.holds.add(name);
    host.pending[name] ??= [];
  };
  host.setItems = (items) => {
    host.items = items;
    window.__vemraEvent('clipboard-changed', null);
  };

  const changed = () => setTimeout(() => window.__vemraEvent('clipboard-changed', null), 0);
  // Pinned entries first, in pin order, then the others as kept.
  const ordered = () => {
    const pinned = host.pins.map((id) => host.items.find((item) => item.id === id)).filter(Boolean);
    const rest = host.items.filter((item) => !host.pins.includes(item.id));
    return pinned.concat(rest).map((item) => ({ ...item, pinned: host.pins.includes(item.id) }));
  };
  // Lower case without accents, with where each folded unit came from.
  const fold = (text) => {
    let folded = '';
    const from = [];
    let at = 0;
    for (const point of text) {
      const plain = point.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
      for (let k = 0; k < plain.length; k += 1) from.push([at, at + point.length]);
      folded += plain;
      at += point.length;
    }
    return { folded, from };
  };
  const rangesOf = (text, words) => {
    const { folded, from } = fold(text);
    const ranges = [];
    for (const word of words) {
      let at = folded.indexOf(word);
      while (at >= 0) {
        ranges.push([from[at][0], from[at + word.length - 1][1]]);
        at = folded.indexOf(word, at + word.length);
      }
    }
    ranges.sort((a, b) => a[0] - b[0]);
    const joined = [];
    for (const range of ranges) {
      const last = joined[joined.length - 1];
      if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
      else joined.push(range);
    }
    return joined;
  };

  const defaults = {
    search_items({ query, limit, chars }) {
      const words = fold(String(query ?? '')).folded.split(/\s+/u).filter(Boolean);
      const found = ordered().filter((item) => {
        const text = fold(item.contentText ?? '').folded;
        const source = fold(item.sourceApp ?? '').folded;
        return words.every((word) => text.includes(word) || source.includes(word));
      });
      const listed = defaults.get_clipboard_items({ chars: chars ?? 2000 }, found)
        .slice(0, typeof limit === 'number' ? limit : 200)
        .map((item) => ({
          ...item,
          matches: rangesOf(item.contentText ?? '', words),
          sourceMatches: rangesOf(item.sourceApp ?? '', words),
        }));
      return { query, total: found.length, items: listed };
    },
    pin_item({ id }) {
      if (!host.items.some((item) => item.id === id)) return false;
      if (!host.pins.includes(id)) host.pins.push(id);
      changed();
      return true;
    },
    unpin_item({ id }) {
      if (!host.items.some((item) => item.id === id)) return false;
      host.pins = host.pins.filter((pin) => pin !== id);
      changed();
      return true;
    },
    undo_delete({ id }) {
      const at = id === undefined ? host.deleted.length - 1 : host.deleted.findIndex((held) => held.item.id === id);
      if (at < 0) return null;
      const [held] = host.deleted.splice(at, 1);
      host.items.splice(Math.min(held.index, host.items.length), 0, held.item);
      if (held.pinAt >= 0) host.pins.splice(Math.min(held.pinAt, host.pins.length), 0, held.item.id);
      changed();
      return held.item.id;
    },
    get_clipboard_items(args, from = ordered()) {
      const list = from.map((item) => ({ ...item }));
      if (typeof args.chars !== 'number') return list;
      return list.map((item) => {
        if (typeof item.contentText !== 'string' || item.contentType === 'image') {
          return { ...item, textLength: codePoints(item.contentText ?? ''), truncated: false, isLink: isLink(item.contentText) };
        }
        const length = codePoints(item.contentText);
        const truncated = length > args.chars;
        return {
          ...item,
          contentText: truncated ? cut(item.contentText, args.chars) : item.contentText,
          textLength: length,
          truncated,
          isLink: isLink(item.contentText),
        };
      });
    },
    get_item_text({ id, chars }) {
      const item = host.items.find((entry) => entry.id === id);
      if (!item) return null;
      const text = item.contentText ?? '';
      return typeof chars === 'number' ? cut(text, chars) : text;
    },
    update_item_text({ id, text }) {
      const item = host.items.find((entry) => entry.id === id);
      if (!item) throw new Error('Item no longer exists');
      if (text === '') throw new Error('The text is empty');
      host.edits += 1;
      item.contentText = text;
      item.hash = `edited-${host.edits}`;
      setTimeout(() => window.__vemraEvent('clipboard-changed', null), 0);
      return null;
    },
    add_item({ text }) {
      if (text === '') throw new Error('The text is empty');
      const known = host.items.findIndex((item) => item.contentText === text);
      if (known >= 0) {
        const [item] = host.items.splice(known, 1);
        host.items.unshift(item);
        changed();
        return item.id;
      }
      const id = Math.max(0, ...host.items.map((item) => item.id), ...host.deleted.map((held) => held.item.id)) + 1;
      host.items.unshift({
        id, contentType: 'text', contentText: text, contentBlob: null, sourceApp: null, hash: `added-${id}`,
        createdAt: Math.floor(Date.now() / 1000), byteSize: text.length,
      });
      changed();
      return id;
    },
    delete_item({ id }) {
      const index = host.items.findIndex((entry) => entry.id === id);
      if (index < 0) return false;
      host.deleted.push({ item: host.items[index], index, pinAt: host.pins.indexOf(id) });
      host.items.splice(index, 1);
      host.pins = host.pins.filter((pin) => pin !== id);
      return true;
    },
    paste_item({ id }) {
      if (!host.items.some((entry) => entry.id === id)) throw new Error('Item not found');
      return host.capabilities.activation ? null : { reactivate: false };
    },
    get_capabilities() {
      return host.capabilities;
    },
    fetch_og_image({ url }) {
      const answer = host.og[url];
      if (answer instanceof Error || answer?.error) throw new Error(answer.error ?? answer.message);
      return answer ?? null;
    },
    fetch_url_meta({ url }) {
      const answer = host.meta[url];
      if (answer === undefined) throw new Error('error sending request');
      return answer;
    },
    take_welcome() {
      const welcome = host.welcome;
      host.welcome = null;
      return welcome;
    },
    get_setting({ key }) {
      return host.settings[key] ?? null;
    },
    set_setting({ key, value }) {
      host.settings[key] = value;
      return null;
    },
    get_app_info() {
      return host.appInfo;
    },
    update_hotkey({ hotkey }) {
      host.settings.hotkey = hotkey;
      return host.capabilities.syncHotkeyGrab ? null : { confirmsLater: true };
    },
    // The stored combination is the one in force, unless `hotkeyInForce`
    // ({hotkey, problem}) says otherwise.
    get_hotkey() {
      const stored = host.settings.hotkey ?? 'CmdOrCtrl+Shift+V';
      if (host.hotkeyInForce) return { stored, ...host.hotkeyInForce };
      return { hotkey: stored, stored, problem: null };
    },
    begin_hotkey_recording() {
      return true;
    },
    clear_history() {
      host.items = host.items.filter((item) => host.pins.includes(item.id));
      return null;
    },
    get_frontmost_app() {
      return host.frontmost;
    },
    'autostart.isEnabled'() {
      return host.autostart;
    },
    'autostart.enable'() {
      host.autostart = true;
      return null;
    },
    'autostart.disable'() {
      host.autostart = false;
      return null;
    },
    'page.takeViewState'() {
      const state = host.viewState;
      host.viewState = null;
      return state;
    },
    'clipboard.writeText'({ text }) {
      host.clipboard = text;
      return null;
    },
    // The popup, like the shell's: sizes and positions given in logical
    // pixels, read back in physical ones; the size within the popup's limits.
    'window.setSize'({ width, height }) {
      const scale = host.monitor?.scaleFactor ?? 1;
      const clamp = (value, min, max) => Math.min(max, Math.max(min, Math.round(value)));
      host.window.width = clamp(width, 480, 960) * scale;
      host.window.height = clamp(height, 360, 720) * scale;
      setTimeout(() => window.__vemraEvent('vemra://window-resized', { width: host.window.width, height: host.window.height }), 0);
      return null;
    },
    'window.setPosition'({ x, y }) {
      const scale = host.monitor?.scaleFactor ?? 1;
      host.window.x = Math.round(x) * scale;
      host.window.y = Math.round(y) * scale;
      setTimeout(() => window.__vemraEvent('vemra://window-moved', { x: host.window.x, y: host.window.y }), 0);
      return null;
    },
    'window.center'() {
      const m = host.monitor;
      if (!m) return null;
      host.window.x = Math.round(m.position.x + (m.size.width - host.window.width) / 2);
      host.window.y = Math.round(m.position.y + (m.size.height - host.window.height) / 2);
      setTimeout(() => window.__vemraEvent('vemra://window-moved', { x: host.window.x, y: host.window.y }), 0);
      return null;
    },
    'window.outerPosition'() {
      return { x: host.window.x, y: host.window.y };
    },
    'window.outerSize'() {
      return { width: host.window.width, height: host.window.height };
    },
    'window.innerSize'() {
      return { width: host.window.width, height: host.window.height };
    },
    'window.currentMonitor'() {
      return host.monitor;
    },
  };

  window.webkit = {
    messageHandlers: {
      vemra: {
        postMessage(message) {
          const name = message.cmd ?? message.op;
          const args = message.args ?? {};
          host.log.push({ name, args });
          if (typeof host.fail[name] === 'string') return Promise.reject(new Error(host.fail[name]));
          // The host answers with JSON text, as the real one does.
          const asJson = (value) => JSON.stringify(value ?? null);
          if (host.holds.has(name)) {
            return new Promise((resolve, reject) => {
              host.pending[name].push({ args, resolve: (value) => resolve(asJson(value)), reject: (text) => reject(new Error(text)) });
            });
          }
          try {
            const answer = host.answers[name] ?? defaults[name];
            return Promise.resolve(answer ? answer.call(defaults, args) : null).then(asJson);
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
}
