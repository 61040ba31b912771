// A small static server for the interface tests. It answers like the program's
// local origin: a path that names no file gets index.html, and every HTML answer
// carries the configured content-security policy as a header.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');

export const CSP = "default-src 'self'; img-src 'self' data: blob:; media-src 'self' mediastream: blob:; frame-src blob:; object-src 'none'; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wav': 'audio/wav',
  '.flac': 'audio/flac',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

async function readFileIn(root, rel) {
  const full = path.resolve(root, '.' + rel);
  if (full !== root && !full.startsWith(root + path.sep)) return null;
  try {
    const st = await fs.stat(full);
    return st.isFile() ? { full, body: await fs.readFile(full) } : null;
  } catch {
    return null;
  }
}

// The program's lookup order: the path, the path + ".html", the path + "/index.html", then index.html.
async function lookup(root, rel) {
  for (const cand of [rel, rel + '.html', rel.replace(/\/$/, '') + '/index.html']) {
    const hit = await readFileIn(root, cand);
    if (hit) return hit;
  }
  return readFileIn(root, '/index.html');
}

export async function startServer({ root = UI_ROOT, port = 0 } = {}) {
  const server = http.createServer(async (req, res) => {
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const hit = await lookup(root, rel);
    if (!hit) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(hit.full).toLowerCase()] || 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) headers['content-security-policy'] = CSP;
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : hit.body);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const { port: actual } = server.address();
  return { server, url: `http://127.0.0.1:${actual}`, close: () => new Promise((r) => server.close(r)) };
}

// `node tests/ui/serve.mjs [port]` serves the interface for a look in a browser.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { url } = await startServer({ port: Number(process.argv[2]) || 8731 });
  console.log(`serving ${UI_ROOT} at ${url}/index.html?role=student`);
}
