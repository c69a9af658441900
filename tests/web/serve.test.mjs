// web/serve.mjs run the way tern-play runs it, from checkouts in awkward
// places: a folder with a space, one reached through a symlink, the site
// named with a trailing slash. Each serves the site, answers 400 to a
// request it cannot decode and keeps serving after it.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo } from "./harness.mjs";

const scratch = mkdtempSync(join(tmpdir(), "tern-serve-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A checkout at FOLDER: its web/serve.mjs and a small site beside it.
function checkout(folder) {
  mkdirSync(join(folder, "web"), { recursive: true });
  mkdirSync(join(folder, "site", "sub"), { recursive: true });
  copyFileSync(join(repo, "web", "serve.mjs"), join(folder, "web", "serve.mjs"));
  writeFileSync(join(folder, "site", "index.html"), "<p>the page</p>\n");
  writeFileSync(join(folder, "site", "sub", "a b.js"), "export {};\n");
  writeFileSync(join(folder, "secret.txt"), "not served\n");
}

// Starts the server; resolves to {url, child} once it prints its URL, or
// rejects with what it wrote when it ends first.
function startServer(script, site) {
  const child = spawn(process.execPath, [script, site, "0"], { stdio: ["ignore", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    child.stdout.on("data", (data) => {
      out += data;
      const line = out.match(/^(http:\S+)\n/);
      if (line) resolve({ url: line[1], child });
    });
    child.stderr.on("data", (data) => (err += data));
    child.on("exit", (code) => reject(new Error(`the server ended (status ${code}) before serving: ${out}${err}`)));
  });
}

// One raw HTTP/1.0 request (the path as given, not re-encoded; the body not chunked): -> {status, body}.
function request(url, path) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => {
      socket.write(`GET ${path} HTTP/1.0\r\nHost: ${hostname}\r\n\r\n`);
    });
    let text = "";
    socket.setEncoding("latin1");
    socket.on("data", (data) => (text += data));
    socket.on("error", reject);
    socket.on("end", () => {
      const status = Number(text.match(/^HTTP\/1\.\d (\d+)/)?.[1] ?? 0);
      resolve({ status, body: text.slice(text.indexOf("\r\n\r\n") + 4) });
    });
  });
}

const plain = join(scratch, "plain");
const spaced = join(scratch, "with a space");
const linked = join(scratch, "link");
checkout(plain);
checkout(spaced);
symlinkSync(plain, linked);

const setups = [
  ["a plain folder", join(plain, "web", "serve.mjs"), join(plain, "site")],
  ["a folder with a space", join(spaced, "web", "serve.mjs"), join(spaced, "site")],
  ["a folder reached through a symlink", join(linked, "web", "serve.mjs"), join(linked, "site")],
  ["the site named with a trailing slash", join(plain, "web", "serve.mjs"), join(plain, "site") + "/"],
];

for (const [name, script, site] of setups) {
  test(`serves from ${name}, answers 400 to an undecodable request and stays up`, async () => {
    const { url, child } = await startServer(script, site);
    try {
      const page = await request(url, "/");
      assert.equal(page.status, 200);
      assert.equal(page.body, "<p>the page</p>\n");
      assert.equal((await request(url, "/sub/a%20b.js")).status, 200);
      for (const bad of ["/%E0%A4%A", "/%", "/a%00b"]) assert.equal((await request(url, bad)).status, 400, bad);
      assert.equal((await request(url, "/..%2fsecret.txt")).status, 403);
      assert.equal((await request(url, "/missing.js")).status, 404);
      assert.equal(child.exitCode, null, "the server is still running");
      assert.equal((await request(url, "/index.html")).body, "<p>the page</p>\n");
    } finally {
      child.kill();
    }
  });
}

test("sends the build's brotli or gzip copy to a browser that takes it, with an ETag, 304 when it is known, and hashed names kept for good", async () => {
  const { gzipSync, brotliCompressSync, gunzipSync, brotliDecompressSync } = await import("node:zlib");
  const { serveSite } = await import(join(repo, "web", "serve.mjs"));
  const site = join(scratch, "encoded");
  mkdirSync(site, { recursive: true });
  const text = "export const x = 1;\n".repeat(200);
  writeFileSync(join(site, "app.0123456789ab.js"), text);
  writeFileSync(join(site, "app.0123456789ab.js.gz"), gzipSync(text));
  writeFileSync(join(site, "app.0123456789ab.js.br"), brotliCompressSync(text));
  writeFileSync(join(site, "index.html"), "<p>no copies</p>\n");
  mkdirSync(join(site, "wasm"));
  writeFileSync(join(site, "wasm", "machine.0123456789ab.wasm"), Buffer.from([0, 0x61, 0x73, 0x6d]));
  writeFileSync(join(site, "wasm", "names.json"), '{"machine.wasm": "machine.0123456789ab.wasm"}\n');
  const server = await serveSite(site, 0);
  const url = `http://127.0.0.1:${server.address().port}/`;
  // fetch() would decode the body itself: node's http gives the bytes as sent.
  const { get } = await import("node:http");
  const ask = (path, headers = {}) => new Promise((resolve, reject) => {
    get(url + path, { headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
  try {
    const cases = [
      // [Accept-Encoding, the encoding sent, how to decode it]
      ["gzip, deflate, br", "br", brotliDecompressSync],
      ["gzip", "gzip", gunzipSync],
      ["br;q=0, gzip;q=0.5", "gzip", gunzipSync],
      ["identity", undefined, (b) => b],
      ["", undefined, (b) => b],
    ];
    const etags = new Set();
    for (const [accept, encoding, decode] of cases) {
      const r = await ask("app.0123456789ab.js", { "accept-encoding": accept });
      assert.equal(r.status, 200, accept);
      assert.equal(r.headers["content-encoding"], encoding, accept);
      assert.equal(decode(r.body).toString(), text, accept);
      assert.equal(r.headers.vary, "Accept-Encoding");
      assert.equal(r.headers["cache-control"], "public, max-age=31536000, immutable");
      assert.match(r.headers.etag ?? "", /^"[^"]+"$/);
      etags.add(r.headers.etag);
      // Asked again with what it has: 304, no body.
      const again = await ask("app.0123456789ab.js", { "accept-encoding": accept, "if-none-match": r.headers.etag });
      assert.equal(again.status, 304, accept);
      assert.equal(again.body.length, 0);
    }
    assert.equal(etags.size, 3, "each encoding has its own ETag");
    // The WebAssembly tools' hashed names are kept for good too; the list of
    // those names is checked each time.
    const tool = await ask("wasm/machine.0123456789ab.wasm");
    assert.equal(tool.status, 200);
    assert.equal(tool.headers["content-type"], "application/wasm");
    assert.equal(tool.headers["cache-control"], "public, max-age=31536000, immutable");
    assert.deepEqual([...tool.body], [0, 0x61, 0x73, 0x6d]);
    assert.equal((await ask("wasm/machine.0123456789ab.wasm", { "if-none-match": tool.headers.etag })).status, 304);
    const names = await ask("wasm/names.json");
    assert.equal(names.headers["cache-control"], "no-cache");
    assert.deepEqual(JSON.parse(names.body), { "machine.wasm": "machine.0123456789ab.wasm" });
    // A file without a hash in its name is checked each time; one without copies is sent as it is.
    const index = await ask("index.html", { "accept-encoding": "gzip, br" });
    assert.equal(index.headers["cache-control"], "no-cache");
    assert.equal(index.headers["content-encoding"], undefined);
    assert.equal(index.body.toString(), "<p>no copies</p>\n");
    assert.equal((await ask("index.html", { "if-none-match": '"other"' })).status, 200);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
});
