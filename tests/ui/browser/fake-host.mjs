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
//   calls(name)      the recorded calls of one name
//   setItems(items)  replaces the history and sends "clipboard-changed"
//   fail             name -> error text every call of that name rejects with
export function installFakeHost(config) {
  const host = {
    items: config.items ?? [],
    log: [],
    holds: new Set(),
    pending: {},
    answers: {},
    meta: config.meta ?? {},
    og: config.og ?? {},
    settings: config.settings ?? {},
    fail: config.fail ?? {},
    edits: 0,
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

  const defaults = {
    get_clipboard_items(args) {
      const list = host.items.map((item) => ({ ...item }));
      if (typeof args.chars !== 'number') return list;
      return list.map((item) => {
        if (typeof item.contentText !== 'string' || item.contentType === 'image') {
          return { ...item, textLength: codePoints(item.contentText ?? ''), truncated: false, isLink: false };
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
      host.edits += 1;
      item.contentText = text;
      item.hash = `edited-${host.edits}`;
      setTimeout(() => window.__vemraEvent('clipboard-changed', null), 0);
      return null;
    },
    delete_item({ id }) {
      const before = host.items.length;
      host.items = host.items.filter((entry) => entry.id !== id);
      return host.items.length < before;
    },
    paste_item({ id }) {
      if (!host.items.some((entry) => entry.id === id)) throw new Error('Item not found');
      return null;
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
    get_setting({ key }) {
      return host.settings[key] ?? null;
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
          if (host.holds.has(name)) {
            return new Promise((resolve, reject) => {
              host.pending[name].push({ args, resolve, reject: (text) => reject(new Error(text)) });
            });
          }
          try {
            const answer = host.answers[name] ?? defaults[name];
            return Promise.resolve(answer ? answer(args) : null);
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
}
