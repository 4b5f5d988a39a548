// The page's service worker: it keeps every file of the page (the page, the package, both builds
// and the muxer) so that the page works offline and installs as an app. Each request goes to the
// network first, and what it answers is kept; without a network (or a server), the kept copy
// answers. So an online visit always gets the page as served, and an offline one the last seen.
const cacheName = 'orvel-page-1';
const files = [
    './', 'index.html', 'page.js', 'page.css', 'manifest.webmanifest', 'icon.svg', 'icon-192.png',
    'icon-512.png',
    'orvel/orvel.js', 'orvel/engine.js', 'orvel/export.js', 'orvel/inputs.js', 'orvel/options.js',
    'orvel/painter.js', 'orvel/wasm.js', 'orvel/look-table.js', 'orvel/mediabunny.mjs',
    'orvel/orvel-simd.mjs', 'orvel/orvel-simd-wasm.js', 'orvel/orvel-scalar.mjs',
    'orvel/orvel-scalar-wasm.js', 'orvel/orvel.d.ts',
];

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files))
        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((n) => n !== cacheName).map((n) => caches.delete(n))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    // Media the page plays is a ranged request of a blob or a file: not the page's own.
    if (request.headers.has('range')) return;
    event.respondWith((async () => {
        const cache = await caches.open(cacheName);
        try {
            const response = await fetch(request);
            if (response.ok && response.type === 'basic') await cache.put(request, response.clone());
            return response;
        } catch (e) {
            const kept = await cache.match(request, { ignoreSearch: request.mode === 'navigate' });
            if (kept) return kept;
            throw e;
        }
    })());
});
