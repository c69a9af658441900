// The bytes the playground moves over the network: a first visit (the page,
// then its service worker filling its cache) and a reload, counted at the
// server (web/serve.mjs) as the bytes it writes, in headless Chromium.
//   node bench/web-bytes.mjs [SITE]   (SITE: a built site; default build/web)
// Environment: TERN_CHROMIUM (default: chromium on PATH).
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const site = process.argv[2] ?? join(repo, "build", "web");
const { chromium } = await import(join(repo, "web", "node_modules", "playwright-core", "index.mjs"));
const { serveSite } = await import(join(repo, "web", "serve.mjs"));

const server = await serveSite(site, 0);
const url = `http://127.0.0.1:${server.address().port}/`;
let sent = { bytes: 0, requests: 0, notModified: 0 };
server.on("request", (request, response) => {
  // Headers and body: what the socket carried for this answer.
  const socket = request.socket;
  const before = socket.bytesWritten;
  response.on("finish", () => {
    sent.requests++;
    if (response.statusCode === 304) sent.notModified++;
    setImmediate(() => (sent.bytes += socket.bytesWritten - before));
  });
});
const take = () => {
  const was = sent;
  sent = { bytes: 0, requests: 0, notModified: 0 };
  return was;
};

const chromiumPath = process.env.TERN_CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const browser = await chromium.launch({ executablePath: chromiumPath, args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  await page.evaluate(() => navigator.serviceWorker.ready);
  // The worker's install: its last fetches end a moment after it is ready.
  await page.waitForTimeout(1000);
  const first = take();
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  await page.waitForTimeout(500);
  const reload = take();
  const files = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [relative(site, join(dir, e.name))]);
  const plain = files(site).filter((f) => !/\.(gz|br|map)$/.test(f) && f !== "files.json");
  const size = (list) => list.reduce((sum, f) => sum + statSync(join(site, f)).size, 0);
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
  console.log(`first visit: ${kb(first.bytes)} in ${first.requests} requests (${first.notModified} answered 304)`);
  console.log(`reload:      ${kb(reload.bytes)} in ${reload.requests} requests (${reload.notModified} answered 304)`);
  console.log(`the site's files as they are: ${kb(size(plain))}; without DOSBox: ${kb(size(plain.filter((f) => !f.startsWith("emulators/"))))}`);
} finally {
  await browser.close();
  server.close();
}
