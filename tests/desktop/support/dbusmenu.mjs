// A desktop panel's view of a program's tray item, for the desktop suite:
// finds the StatusNotifierItem that a process exports on the session bus
// and reads and drives its menu through com.canonical.dbusmenu (GetLayout,
// Event "clicked"), as a panel does. Talks to the bus with `gdbus` (GLib's
// command-line client) and reads its answers in GVariant text form.
//
//   const tray = await findTray(pid);            // waits for the item
//   const entries = await tray.layout();         // [{id, type, label, enabled, visible, shortcut}]
//   await tray.click('Pause Recording');          // by label (or by numeric id)

import { execFile } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

const ITEM_INTERFACE = 'org.kde.StatusNotifierItem';
const MENU_INTERFACE = 'com.canonical.dbusmenu';

function gdbus(args) {
  return new Promise((resolve, reject) => {
    execFile('gdbus', args, { timeout: 15000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`gdbus ${args.join(' ')}: ${String(stderr).trim() || error.message}`));
      else resolve(String(stdout));
    });
  });
}

// ---- GVariant text (as g_variant_print writes it with type annotations) ----

// Parses one value: tuples and arrays become JS arrays, dictionaries plain
// objects, variants their content, numbers numbers (64-bit ones BigInt when
// they do not fit), strings, object paths and signatures strings.
export function parseGVariant(text) {
  let at = 0;
  const fail = (what) => {
    throw new Error(`GVariant text: ${what} at ${at}: ${text.slice(at, at + 40)}`);
  };
  const space = () => {
    while (at < text.length && /\s/.test(text[at])) at += 1;
  };
  const eat = (token) => {
    space();
    if (!text.startsWith(token, at)) fail(`expected ${token}`);
    at += token.length;
  };
  const peek = (token) => {
    space();
    return text.startsWith(token, at);
  };
  const word = () => {
    space();
    const match = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(at));
    return match ? match[0] : null;
  };

  const string = () => {
    space();
    const quote = text[at];
    if (quote !== "'" && quote !== '"') fail('expected a string');
    at += 1;
    let out = '';
    for (;;) {
      if (at >= text.length) fail('unterminated string');
      const c = text[at];
      if (c === quote) {
        at += 1;
        return out;
      }
      if (c === '\\') {
        const e = text[at + 1];
        at += 2;
        const simple = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', a: '\x07', '\\': '\\', "'": "'", '"': '"' };
        if (e in simple) out += simple[e];
        else if (e === 'u') {
          out += String.fromCodePoint(parseInt(text.slice(at, at + 4), 16));
          at += 4;
        } else if (e === 'U') {
          out += String.fromCodePoint(parseInt(text.slice(at, at + 8), 16));
          at += 8;
        } else if (e === 'x') {
          const match = /^[0-9a-fA-F]{1,2}/.exec(text.slice(at));
          out += String.fromCharCode(parseInt(match[0], 16));
          at += match[0].length;
        } else if (/[0-7]/.test(e)) {
          const match = /^[0-7]{0,2}/.exec(text.slice(at));
          out += String.fromCharCode(parseInt(e + match[0], 8));
          at += match[0].length;
        } else out += e;
        continue;
      }
      out += c;
      at += 1;
    }
  };

  const number = () => {
    space();
    const match = /^[-+]?(0x[0-9a-fA-F]+|inf|nan|[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?)/.exec(text.slice(at));
    if (!match) fail('expected a value');
    at += match[0].length;
    const literal = match[0];
    if (/^[-+]?0x/.test(literal)) return Number.parseInt(literal, 16);
    if (/^[-+]?\d+$/.test(literal)) {
      const big = BigInt(literal);
      return big >= BigInt(Number.MIN_SAFE_INTEGER) && big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
    }
    return Number(literal);
  };

  const value = () => {
    space();
    const c = text[at];
    if (c === '(') {
      at += 1;
      const items = [];
      if (peek(')')) {
        at += 1;
        return items;
      }
      for (;;) {
        items.push(value());
        if (peek(',')) {
          at += 1;
          if (peek(')')) {
            at += 1;
            return items;
          }
          continue;
        }
        eat(')');
        return items;
      }
    }
    if (c === '[') {
      at += 1;
      const items = [];
      if (peek(']')) {
        at += 1;
        return items;
      }
      for (;;) {
        items.push(value());
        if (peek(',')) {
          at += 1;
          continue;
        }
        eat(']');
        return items;
      }
    }
    if (c === '{') {
      at += 1;
      const dict = {};
      if (peek('}')) {
        at += 1;
        return dict;
      }
      for (;;) {
        const key = value();
        eat(':');
        dict[key] = value();
        if (peek(',')) {
          at += 1;
          continue;
        }
        eat('}');
        return dict;
      }
    }
    if (c === '<') {
      at += 1;
      const inner = value();
      eat('>');
      return inner;
    }
    if (c === '@') {
      // A type annotation: @as, @a{sv}, @(ii) ... then the value.
      at += 1;
      let depth = 0;
      while (at < text.length) {
        const t = text[at];
        if (t === '(' || t === '{') depth += 1;
        else if (t === ')' || t === '}') depth -= 1;
        else if (/\s/.test(t) && depth === 0) break;
        at += 1;
      }
      return value();
    }
    if (c === "'" || c === '"') return string();
    if (c === 'b' && (text[at + 1] === "'" || text[at + 1] === '"')) {
      at += 1;
      return string();  // a byte string
    }
    const name = word();
    if (name === 'true' || name === 'false') {
      at += name.length;
      return name === 'true';
    }
    if (name === 'nothing') {
      at += name.length;
      return null;
    }
    if (name === 'just') {
      at += name.length;
      return value();
    }
    if (['byte', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'handle', 'double'].includes(name)) {
      at += name.length;
      return number();
    }
    if (name === 'objectpath' || name === 'signature') {
      at += name.length;
      return string();
    }
    return number();
  };

  const result = value();
  space();
  if (at !== text.length) fail('trailing text');
  return result;
}

// ---- the bus ------------------------------------------------------------

export async function call(dest, objectPath, method, ...args) {
  const out = await gdbus(['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args]);
  return parseGVariant(out.trim());
}

async function busCall(method, ...args) {
  return call('org.freedesktop.DBus', '/org/freedesktop/DBus', `org.freedesktop.DBus.${method}`, ...args);
}

// The unique bus names of the connections that process `pid` holds.
export async function namesOfProcess(pid) {
  const [names] = await busCall('ListNames');
  const found = [];
  for (const name of names.filter((n) => n.startsWith(':'))) {
    try {
      const [owner] = await busCall('GetConnectionUnixProcessID', name);
      if (owner === pid) found.push(name);
    } catch {
      // The connection went away meanwhile.
    }
  }
  return found;
}

// The object paths on `name` that implement `iface`, by introspection.
export async function objectsWithInterface(name, iface) {
  const out = await gdbus(['introspect', '--session', '--dest', name, '--object-path', '/', '--recurse', '--only-properties']);
  const found = [];
  let current = null;
  for (const line of out.split('\n')) {
    const node = /^\s*node (\/\S*) \{/.exec(line);
    if (node) current = node[1];
    const found_iface = /^\s*interface (\S+) \{/.exec(line);
    if (found_iface && found_iface[1] === iface && current) found.push(current);
  }
  return found;
}

// The StatusNotifierItems that process `pid` exports: [{name, path}].
export async function itemsOfProcess(pid) {
  const items = [];
  for (const name of await namesOfProcess(pid)) {
    for (const path of await objectsWithInterface(name, ITEM_INTERFACE)) items.push({ name, path });
  }
  return items;
}

export async function itemProperty(item, property) {
  const [value] = await call(item.name, item.path, 'org.freedesktop.DBus.Properties.Get', ITEM_INTERFACE, property);
  return value;
}

// One menu level, as the panel shows it.
function entriesOf(children) {
  return children.map(([id, properties]) => ({
    id,
    type: properties.type ?? 'standard',
    label: properties.label ?? '',
    enabled: properties.enabled ?? true,
    visible: properties.visible ?? true,
    shortcut: properties.shortcut ?? [],
  }));
}

export class TrayMenu {
  constructor(item, menuPath) {
    this.item = item;
    this.menuPath = menuPath;
  }

  // The top level of the menu, after telling the item it is about to be
  // shown (as a panel does when the user opens it).
  async layout() {
    try {
      await call(this.item.name, this.menuPath, `${MENU_INTERFACE}.AboutToShow`, '0');
    } catch {
      // Optional for the item.
    }
    const [, [, , children]] = await call(this.item.name, this.menuPath, `${MENU_INTERFACE}.GetLayout`, '0', '-1', '@as []');
    return entriesOf(children);
  }

  // The texts top to bottom, separators as "--".
  async labels() {
    return (await this.layout()).map((entry) => (entry.type === 'separator' ? '--' : entry.label));
  }

  // Chooses an entry by its label or numeric id, as a click in the panel.
  async click(labelOrId) {
    let id = labelOrId;
    if (typeof labelOrId === 'string') {
      const entry = (await this.layout()).find((e) => e.label === labelOrId);
      if (!entry) throw new Error(`the tray menu has no entry "${labelOrId}"`);
      id = entry.id;
    }
    const now = Math.floor(Date.now() / 1000) >>> 0;
    await call(this.item.name, this.menuPath, `${MENU_INTERFACE}.Event`, String(id), 'clicked', '<int32 0>', String(now));
  }
}

// Waits until process `pid` exports its tray item, and returns its menu.
export async function findTray(pid, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  let last = null;
  for (;;) {
    try {
      const items = await itemsOfProcess(pid);
      if (items.length > 0) {
        const item = items[0];
        const menuPath = await itemProperty(item, 'Menu');
        if (menuPath && menuPath !== '/') return new TrayMenu(item, menuPath);
        last = new Error('the item has no menu');
      }
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`process ${pid} exports no tray item${last ? `: ${last.message}` : ''}`);
    }
    await sleep(100);
  }
}
