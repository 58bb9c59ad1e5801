// Pieces for following one clipboard entry from another program into the
// store and back out again: other X clients that own the clipboard (xclip
// and the suite's own x11_test_client), test windows of chosen
// applications, the program's store read with sqlite3, the page's
// "clipboard-changed" events, and a small PNG writer and reader so that
// images can be compared pixel by pixel. Every process started here is
// stopped by its own PID.

import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';
import { ClientSet } from './children.mjs';
import { Vemra, X11_TEST_CLIENT, activeWindow, run, skipWelcome, waitFor } from './desktop.mjs';

export { X11_TEST_CLIENT };

export function sha256(data) {
  return createHash('sha256').update(data).digest('hex');
}

// --- processes ---------------------------------------------------------

// Every process started by this module, so that a suite can stop what is
// left in its `after` hook.
const clients = new ClientSet();
const track = (child, what) => clients.track(child, what);

export async function stopAllClients() {
  await clients.stopAll();
}

// --- the program ---------------------------------------------------------

// Starts the program from another path (a link to the built program) in
// test mode, like startVemra of desktop.mjs, and waits for its popup window.
export async function startVemraFrom(binary, dataDir, env = {}) {
  await skipWelcome(dataDir);
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      VEMRA_DATA_DIR: dataDir,
      XDG_CONFIG_HOME: path.join(dataDir, 'config'),
      NO_AT_BRIDGE: '1',
      VEMRA_TEST_MODE: '1',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe', 'pipe'],
  });
  child.stdin.on('error', () => {});
  const vemra = new Vemra(child);
  await waitFor(
    async () => {
      if (vemra.exit) throw new Error(`vemra exited: ${JSON.stringify(vemra.exit)} ${vemra.stderr}`);
      return vemra.popupWindow();
    },
    { timeout: 20000, what: 'the popup window' },
  );
  return vemra;
}

// --- clipboard owners --------------------------------------------------

// Sets the clipboard with xclip (in the foreground, so that its PID is
// known; it exits when another client takes the clipboard). `served()`
// resolves once xclip has handed its content to a reader: xclip -verbose
// prints the number of the next request it waits for after each completed
// transfer.
export function copyWithXclip(data, { target } = {}) {
  const args = ['-selection', 'clipboard', '-verbose'];
  if (target) args.push('-t', target);
  const xclip = track(spawn('xclip', args, { stdio: ['pipe', 'pipe', 'pipe'] }), 'xclip');
  xclip.child.stdin.end(data);
  xclip.served = (count = 1, timeout = 15000) =>
    xclip.waitForOutput(new RegExp(`request number ${count + 1}\\b`), {
      stream: 'stderr',
      timeout,
      what: `xclip to serve ${count} transfer(s)`,
    });
  return xclip;
}

// Reads the clipboard with xclip; `target` defaults to text. Resolves with
// {code, stdout, stderr}, stdout a Buffer when `encoding` is 'buffer'.
export function readClipboard({ target, encoding = 'utf8' } = {}) {
  const args = ['-o', '-selection', 'clipboard'];
  if (target) args.push('-t', target);
  return new Promise((resolve) => {
    execFile('xclip', args, { encoding, maxBuffer: 512 << 20, timeout: 20000 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
      resolve({ code, stdout, stderr: String(stderr) });
    });
  });
}

// The suite's own owner (x11_test_client own ...): serves exactly the
// targets given as {name: value}; value strings starting with "@" name a
// file. Options: stuck (never answers), chunk (the piece size above which
// a content is sent in pieces, INCR), then (further sets of targets,
// switched to by `next()`).
export async function startOwner(targets, { stuck = false, chunk, then = [] } = {}) {
  const args = ['own'];
  if (stuck) args.push('--stuck');
  if (chunk) args.push('--chunk', String(chunk));
  const addTargets = (set) => {
    for (const [name, value] of Object.entries(set)) args.push(`${name}=${value}`);
  };
  addTargets(targets);
  for (const set of then) {
    args.push('--then');
    addTargets(set);
  }
  const owner = track(spawn(X11_TEST_CLIENT, args, { stdio: ['ignore', 'pipe', 'pipe'] }), 'x11_test_client own');
  let readies = 1;
  await owner.waitForOutput(/ready/);
  owner.next = async () => {
    readies += 1;
    process.kill(owner.pid, 'SIGUSR1');
    await waitFor(() => (owner.stdout.match(/ready/g) ?? []).length >= readies, {
      what: 'the owner to switch content',
    });
  };
  return owner;
}

// Leaves the clipboard without an owner: a client takes it and exits.
export async function clearClipboard() {
  const owner = await startOwner({ UTF8_STRING: 'about to go' });
  await owner.stop();
}

// --- windows -----------------------------------------------------------

// A top-level window of "another application" with the given WM_CLASS (and
// optionally a GTK application id), made the active window.
export async function startTestWindow({ klass = 'TestApp', instance, gtkAppId } = {}) {
  const args = ['window', '--class', klass, '--instance', instance ?? klass.toLowerCase()];
  if (gtkAppId) args.push('--gtk-app-id', gtkAppId);
  const client = track(spawn(X11_TEST_CLIENT, args, { stdio: ['ignore', 'pipe', 'pipe'] }), 'x11_test_client window');
  const [, win] = await client.waitForOutput(/window (\d+)/);
  client.win = win;
  client.activate = () => activate(win);
  await activate(win);
  return client;
}

// Asks the window manager to activate a window and waits until it is the
// active one (_NET_ACTIVE_WINDOW).
export async function activate(win) {
  await waitFor(
    async () => {
      if ((await activeWindow()) === win) return true;
      await run('xdotool', ['windowactivate', '--sync', win]);
      return (await activeWindow()) === win;
    },
    { timeout: 10000, interval: 100, what: `window ${win} to become active` },
  );
}

// --- the store -----------------------------------------------------------

export function databasePath(dataDir) {
  return path.join(dataDir, 'com.vemra.app', 'vemra.db');
}

function sqlQuote(text) {
  return `'${String(text).replaceAll("'", "''")}'`;
}

// Rows of the history, newest first, without the image bytes (as JSON).
export async function storedRows(dataDir, where = '1') {
  const sql = `SELECT id, content_type, substr(content_text, 1, 200) AS text, length(CAST(content_text AS BLOB)) AS text_bytes,
      source_app, hash, created_at, byte_size, length(content_blob) AS blob_bytes
    FROM clipboard_items WHERE ${where} ORDER BY created_at DESC, id DESC`;
  const { code, stdout, stderr } = await run('sqlite3', ['-json', databasePath(dataDir), sql]);
  if (code !== 0) throw new Error(`sqlite3: ${stderr}`);
  return stdout.trim() === '' ? [] : JSON.parse(stdout);
}

export async function rowWithHash(dataDir, hash) {
  return (await storedRows(dataDir, `hash = ${sqlQuote(hash)}`))[0] ?? null;
}

// Waits until the store holds a row with this digest.
export function waitForRow(dataDir, hash, { timeout = 5000, what = 'the row' } = {}) {
  return waitFor(() => rowWithHash(dataDir, hash), { timeout, interval: 20, what });
}

// The stored bytes of a row (its image, or its text as UTF-8).
export async function storedBytes(dataDir, id, column = 'content_blob') {
  const file = path.join(tmpdir(), `vemra-road-${process.pid}-${id}-${Date.now()}.bin`);
  try {
    const { code, stderr } = await run('sqlite3', [
      databasePath(dataDir),
      `SELECT writefile(${sqlQuote(file)}, CAST(${column} AS BLOB)) FROM clipboard_items WHERE id = ${Number(id)}`,
    ]);
    if (code !== 0) throw new Error(`sqlite3: ${stderr}`);
    return await readFile(file);
  } finally {
    await rm(file, { force: true });
  }
}

// --- the page --------------------------------------------------------------

// Starts counting "clipboard-changed" in the page (once per page load); each
// arrival is kept with the page's clock.
export async function listenForChanges(vemra) {
  await vemra.evaluate(`
    if (!window.__roadChanges) {
      const { listen } = await import('./src/bridge.js');
      window.__roadChanges = [];
      listen('clipboard-changed', (payload) => window.__roadChanges.push({ at: Date.now(), payload }));
    }
    return null;
  `);
}

export async function changes(vemra) {
  return vemra.evaluate('return window.__roadChanges;');
}

export function waitForChanges(vemra, count, { timeout = 5000 } = {}) {
  return waitFor(
    async () => {
      const seen = await changes(vemra);
      return seen.length >= count ? seen : null;
    },
    { timeout, what: `${count} "clipboard-changed" event(s) in the page` },
  );
}

// Calls a command of the core through the page's bridge; resolves with
// {value} or {error}.
export async function invoke(vemra, name, args) {
  return vemra.evaluate(`
    const { invoke } = await import('./src/bridge.js');
    try {
      return { value: await invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})}) };
    } catch (error) {
      return { error: String(error) };
    }
  `);
}

// --- images ------------------------------------------------------------------

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buffers) {
  let c = 0xffffffff;
  for (const buffer of buffers) {
    for (let i = 0; i < buffer.length; i += 1) c = crcTable[(c ^ buffer[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32([head.subarray(4), data]), 0);
  return Buffer.concat([head, data, crc]);
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// RGBA pixels, 8 bits per channel, as a PNG (filter "none" on every row).
export function encodePng(width, height, rgba) {
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y += 1) rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Width and height from a PNG's header; throws when it is not a PNG.
export function pngSize(png) {
  if (png.length < 24 || !png.subarray(0, 8).equals(PNG_SIGNATURE) || png.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error('not a PNG');
  }
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG to RGBA pixels, checking
// every chunk's CRC.
export function decodePng(png) {
  const { width, height } = pngSize(png);
  let offset = 8;
  let depth;
  let colorType;
  let interlace;
  const data = [];
  for (;;) {
    if (offset + 12 > png.length) throw new Error('truncated PNG');
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (crc32([png.subarray(offset + 4, offset + 8), body]) !== png.readUInt32BE(offset + 8 + length)) {
      throw new Error(`bad CRC in ${type}`);
    }
    if (type === 'IHDR') [depth, colorType, interlace] = [body[8], body[9], body[12]];
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
    if (type === 'IEND') break;
  }
  if (depth !== 8 || (colorType !== 6 && colorType !== 2) || interlace !== 0) {
    throw new Error(`unsupported PNG: depth ${depth}, colour type ${colorType}, interlace ${interlace}`);
  }
  const channels = colorType === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(data), { maxOutputLength: (stride + 1) * height + 1 });
  if (raw.length !== (stride + 1) * height) throw new Error('wrong amount of image data');
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up ? up[i] : 0;
      const c = up && i >= channels ? up[i - channels] : 0;
      let predicted;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`bad filter ${filter}`);
      }
      out[i] = (line[i] + predicted) & 0xff;
    }
  }
  if (channels === 4) return { width, height, pixels: rows };
  const rgba = Buffer.alloc(width * height * 4);
  for (let p = 0; p < width * height; p += 1) {
    rows.copy(rgba, p * 4, p * 3, p * 3 + 3);
    rgba[p * 4 + 3] = 255;
  }
  return { width, height, pixels: rgba };
}

// A deterministic picture: gradients with some noise in the low bits (so
// that its PNG is not tiny) and, when `alpha`, a translucent band.
export function testPicture(width, height, { seed = 1, alpha = false } = {}) {
  const pixels = Buffer.alloc(width * height * 4);
  let state = seed >>> 0 || 1;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      const noise = state & 0x0f;
      const i = (y * width + x) * 4;
      pixels[i] = ((x * 255) / width + noise) & 0xff;
      pixels[i + 1] = ((y * 255) / height + (noise >> 1)) & 0xff;
      pixels[i + 2] = (x + y + seed * 37) & 0xff;
      pixels[i + 3] = alpha && y > height / 3 && y < (2 * height) / 3 ? 128 : 255;
    }
  }
  return pixels;
}
