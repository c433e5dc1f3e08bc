// A static server for the built page, on 127.0.0.1 only. As a program:
//   node scripts/serve-web.mjs DIR [PORT]   (PORT 0 or none: any free port)
// As a module: serve(dir, port) resolves to { server, url }. Text and
// modules go gzipped to a browser that takes it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const COMPRESSED = new Set(['.html', '.js', '.mjs', '.css', '.wasm', '.svg']);
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
};

export function serve(dir, port = 0) {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end('bad request');
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.resolve(root, `.${name}`);
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end('forbidden');
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
        return;
      }
      const ext = path.extname(file);
      const headers = { 'content-type': TYPES[ext] ?? 'application/octet-stream', 'cache-control': 'no-cache' };
      if (COMPRESSED.has(ext)) {
        headers.vary = 'accept-encoding';
        if (/\bgzip\b/.test(req.headers['accept-encoding'] ?? '')) {
          headers['content-encoding'] = 'gzip';
          data = zlib.gzipSync(data);
        }
      }
      res.writeHead(200, headers);
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dir, port] = process.argv.slice(2);
  if (!dir || !fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`serve-web: ${dir ?? '(no folder)'}: no index.html there; build it with scripts/build-web.sh`);
    process.exit(2);
  }
  const text = port ?? '8000';
  const number = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  if (!(number <= 65535)) {
    console.error(`serve-web: port '${text}': give a whole number from 0 to 65535`);
    process.exit(2);
  }
  let url;
  try {
    ({ url } = await serve(dir, number));
  } catch (err) {
    const why = err.code === 'EADDRINUSE' ? 'the port is in use; give another (scripts/serve-web.sh PORT)' : err.message;
    console.error(`serve-web: 127.0.0.1:${number}: ${why}`);
    process.exit(1);
  }
  console.log(`serving ${path.resolve(dir)} at ${url} (Ctrl-C stops)`);
}
