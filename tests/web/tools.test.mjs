// tools/tern-play and tools/build-web as a user runs them: tern-play says
// first that the first build takes about two minutes, prints the URL once
// the site answers there, and fails at once on a busy port; without
// emscripten, node or npm both name the Debian packages and stop.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo, requireSite } from "./harness.mjs";

requireSite();
// tern-play builds its own copy of the site, beside the one the page tests
// serve, so that they never read a file while it is rewritten.
const playSite = process.env.TERN_PLAY_TEST_DIR;

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test("tern-play says the first build takes about two minutes, then prints its URL once the site answers there", async () => {
  assert.ok(playSite, "TERN_PLAY_TEST_DIR names the folder for tern-play's site");
  const port = await freePort();
  const child = spawn(join(repo, "tools", "tern-play"), ["--port", String(port)], {
    env: { ...process.env, TERN_PLAY_DIR: playSite },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (data) => (stderr += data));
  try {
    // The first two lines of standard output; the URL's is read the moment it comes.
    let answered = null;
    const lines = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", async (data) => {
        text += data;
        const got = text.split("\n");
        if (got.length > 2) {
          answered ??= fetch(got[1]).then((r) => r.status, (error) => error.message);
          resolve(got.slice(0, 2));
        }
      });
      child.on("exit", (code) => reject(new Error(`tern-play ended with ${code}: ${stderr}`)));
      setTimeout(() => reject(new Error("tern-play printed no URL in 240 s")), 240000).unref();
    });
    assert.match(lines[0], /^tern-play: building .*\(the first build takes about two minutes\)$/);
    assert.equal(lines[1], `http://127.0.0.1:${port}/`);
    assert.equal(await answered, 200, "the URL answers as soon as it is printed");
    const response = await fetch(lines[1]);
    const html = await response.text();
    assert.match(html, /<title>Tern playground<\/title>/);
    const bundle = /src="(playground\.[0-9a-f]{12}\.js)"/.exec(html)?.[1];
    assert.ok(bundle, "index.html loads the bundle by its hashed name");
    const names = await (await fetch(`${lines[1]}wasm/names.json`)).json();
    for (const path of [bundle, `wasm/${names["ternc.wasm"]}`, `wasm/${names["nasm.wasm"]}`, "runtime/io.asm", "emulators/wdosbox.wasm"])
      assert.equal((await fetch(lines[1] + path)).status, 200, path);
    assert.equal((await fetch(`${lines[1]}..%2f..%2fREADME.md`)).status, 403);
    assert.match(stderr, new RegExp(`tern-play: serving .* at http://127\\.0\\.0\\.1:${port}/`));
  } finally {
    child.kill();
  }
});

test("tern-play on a busy port fails at once, before building, with a clear message", async () => {
  const busy = createServer().listen(0, "127.0.0.1");
  await new Promise((resolve) => busy.once("listening", resolve));
  const port = busy.address().port;
  try {
    const started = Date.now();
    const r = spawnSync(join(repo, "tools", "tern-play"), ["--port", String(port)], {
      env: { ...process.env, TERN_PLAY_DIR: join(tmpdir(), "tern-play-never-built") }, encoding: "utf8", timeout: 60000,
    });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, new RegExp(`tern-play: port ${port} is in use`));
    assert.equal(r.stdout, "", "no URL, no build");
    assert.ok(Date.now() - started < 10000, `took ${Date.now() - started} ms`);
  } finally {
    busy.close();
  }
});

test("without emscripten, node and npm, build-web and tern-play name the Debian packages and stop", () => {
  // A PATH with only what the scripts need before their check.
  const bin = mkdtempSync(join(tmpdir(), "tern-web-path-"));
  try {
    for (const tool of ["bash", "dirname", "mkdir"]) {
      const found = spawnSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).stdout.trim();
      symlinkSync(found, join(bin, tool));
    }
    const out = mkdtempSync(join(tmpdir(), "tern-web-out-"));
    for (const [script, args] of [["build-web", [out]], ["tern-play", []]]) {
      const r = spawnSync(join(bin, "bash"), [join(repo, "tools", script), ...args], {
        env: { PATH: bin, HOME: process.env.HOME ?? "/", TERN_PLAY_DIR: out },
        encoding: "utf8",
      });
      assert.notEqual(r.status, 0, script);
      for (const name of ["emscripten", "nodejs", "npm"]) assert.match(r.stderr, new RegExp(`\\b${name}\\b`), `${script}: ${r.stderr}`);
    }
    rmSync(out, { recursive: true, force: true });
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});
