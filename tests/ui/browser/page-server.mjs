// Serves the page's files from ui/ on loopback with the same content
// security policy the program sends, so the page runs in Chromium as it
// runs in the popup, and /test-assets/ with a link preview image and a
// site icon, and /link-images/<token> as the program's scheme serves the
// links' images (a picture for any token but "missing"). The entries' pictures (/items/<id>/...) come from each page's
// own core (harness.mjs). Stops with close(); bound to 127.0.0.1.
import { createServer } from 'node:http';
import { readdir, readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { samplePicture } from './png.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
export const uiDir = join(root, 'ui');

// The policy as the program's shell declares it (one source of truth): the
// constant kContentSecurityPolicy in a header of the page shell.
export async function programPolicy() {
  const dir = join(root, 'src/platform/shell');
  const headers = (await readdir(dir)).filter((name) => name.endsWith('.h')).sort();
  for (const name of headers) {
    const text = await readFile(join(dir, name), 'utf8');
    const match = text.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/);
    if (match) return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
  }
  throw new Error('content security policy not found in the headers of src/platform/shell');
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

const pictures = new Map();
function picture(key, width, height, seed) {
  if (!pictures.has(key)) pictures.set(key, samplePicture(width, height, seed));
  return pictures.get(key);
}

// Answers [status, body] for the made-up images, or null for other paths.
function madeUpImage(path) {
  if (path === 'test-assets/og.png') return [200, picture('og', 240, 126, 1)];
  if (path === 'test-assets/favicon.png') return [200, picture('fav', 16, 16, 2)];
  if (path.startsWith('test-assets/')) return [404, null];
  const token = /^link-images\/([A-Za-z0-9_-]+)$/.exec(path)?.[1];
  if (token) return token === 'missing' ? [404, null] : [200, picture('og', 240, 126, 1)];
  return null;
}

export async function startPageServer() {
  const policy = await programPolicy();
  const requests = [];
  const server = createServer(async (request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    requests.push(path);
    if (path === '' || path === '.') path = 'index.html';
    // The browser asks for a site icon on its own; the page has none.
    if (path === 'favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    if (path.startsWith('..')) {
      response.writeHead(404).end();
      return;
    }
    const made = madeUpImage(path);
    if (made) {
      const [status, body] = made;
      if (status !== 200) response.writeHead(status).end();
      else response.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' }).end(body);
      return;
    }
    try {
      const body = await readFile(join(uiDir, path));
      response.writeHead(200, {
        'Content-Type': types[extname(path)] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
