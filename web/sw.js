// Keeps the playground working offline once it has been loaded, and makes a
// reload cost nothing: every file of the site but DOSBox's (listed in
// files.json by the build) is cached on install, and requests are answered
// from the cache first. DOSBox's files are fetched, and then kept, only once
// Run in DOSBox is chosen. The build puts the site's version into the cache's
// name, so a new build's worker fills a new cache and drops the old one.
const CACHE = "tern-playground";

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    const files = await (await fetch("files.json", { cache: "no-store" })).json();
    await cache.addAll(["./", ...files]);
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const cached = await cache.match(request, { ignoreSearch: true });
    if (cached) return cached;
    const response = await fetch(request);
    if (response.ok) cache.put(request, response.clone());
    return response;
  })());
});
