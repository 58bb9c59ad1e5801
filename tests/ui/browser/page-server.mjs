// Serves the page's files from ui/ on loopback with the same content
// security policy the program sends, so the page runs in Chromium as it
// runs in the popup. Stops with close(); bound to 127.0.0.1 only.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../', import.meta.url));
export const uiDir = join(root, 'ui');

// The policy as the program's shell declares it (one source of truth).
export async function programPolicy() {
  const header = await readFile(join(root, 'src/platform/linux/gtk_host.h'), 'utf8');
  const match = header.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/);
  if (!match) throw new Error('content security policy not found in gtk_host.h');
  return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export async function startPageServer() {
  const policy = await programPolicy();
  const server = createServer(async (request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    if (path === '' || path === '.') path = 'index.html';
    if (path.startsWith('..')) {
      response.writeHead(404).end();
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
  return { url: `http://127.0.0.1:${port}/`, policy, close: () => new Promise((r) => server.close(r)) };
}
