// The page's service worker: every file of the page is kept at install, so
// that a page once loaded plays, and loads again, without the network. Each
// request goes to the network first and refreshes the kept copy; the copy
// answers when the network cannot.
const CACHE = 'plinq-zurodor-page';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'worklet.js', 'wasm-object.js', 'plinq.wasm', 'zurodor.wasm',
  'plinq-simd.wasm', 'zurodor-simd.wasm'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => { e.waitUntil(self.clients.claim()); });

self.addEventListener('fetch', (e) => {
  const { request } = e;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  e.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (err) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw err;
    }
  })());
});
