// The page's server: gzip to a client that takes it, the file itself to one
// that does not, and nothing outside the site's folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { serve } from '../../scripts/serve-web.mjs';
import { env } from './common.mjs';

function get(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

test('the server gzips the page and its modules for a client that takes it', async () => {
  const { server, url } = await serve(env.site, 0);
  try {
    for (const name of ['index.html', 'app.js', 'zurodor.wasm']) {
      const file = fs.readFileSync(path.join(env.site, name));
      const zipped = await get(url + name, { 'accept-encoding': 'gzip, deflate, br' });
      assert.equal(zipped.headers['content-encoding'], 'gzip', name);
      assert.ok(zipped.body.length < file.length, `${name}: ${zipped.body.length} of ${file.length} bytes`);
      assert.deepEqual(zlib.gunzipSync(zipped.body), file);
      const plain = await get(url + name, {});
      assert.equal(plain.headers['content-encoding'], undefined);
      assert.deepEqual(plain.body, file);
    }
    assert.equal((await get(`${url}..%2F..%2Fetc%2Fpasswd`, {})).status, 403);
  } finally {
    server.close();
  }
});
