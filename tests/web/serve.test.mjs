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
