// tools/tern-play and tools/build-web as a user runs them: tern-play prints
// the URL first and serves the site there; without emscripten, node or npm
// both name the Debian packages and stop.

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

test("tern-play prints its URL as the first line, then serves the playground there", async () => {
  assert.ok(playSite, "TERN_PLAY_TEST_DIR names the folder for tern-play's site");
  const port = await freePort();
  const child = spawn(join(repo, "tools", "tern-play"), ["--port", String(port)], {
    env: { ...process.env, TERN_PLAY_DIR: playSite },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (data) => (stderr += data));
  try {
    const firstLine = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (data) => {
        text += data;
        if (text.includes("\n")) resolve(text.split("\n")[0]);
      });
      child.on("exit", (code) => reject(new Error(`tern-play ended with ${code} before printing a line`)));
      setTimeout(() => reject(new Error("tern-play printed nothing in 240 s")), 240000).unref();
    });
    assert.equal(firstLine, `http://127.0.0.1:${port}/`);
    // The build runs after the URL is printed; the server says when it listens.
    const serving = new RegExp(`tern-play: serving .* at http://127\\.0\\.0\\.1:${port}/`);
    for (let waited = 0; !serving.test(stderr); waited += 100) {
      assert.ok(waited < 240000 && child.exitCode === null, `tern-play did not start serving: ${stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const response = await fetch(firstLine);
    assert.equal(response.status, 200);
    assert.match(await response.text(), /<title>Tern playground<\/title>/);
    for (const path of ["playground.js", "wasm/ternc.wasm", "wasm/nasm.wasm", "runtime/io.asm", "emulators/wdosbox.wasm"])
      assert.equal((await fetch(firstLine + path)).status, 200, path);
    assert.equal((await fetch(`${firstLine}..%2f..%2fREADME.md`)).status, 403);
  } finally {
    child.kill();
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

test("tern-play on a port in use says so and stops", async () => {
  const busy = createServer().listen(0, "127.0.0.1");
  await new Promise((resolve) => busy.once("listening", resolve));
  const port = busy.address().port;
  try {
    const r = spawnSync(join(repo, "tools", "tern-play"), ["--port", String(port)], {
      env: { ...process.env, TERN_PLAY_DIR: playSite },
      encoding: "utf8",
      timeout: 240000,
    });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, `http://127.0.0.1:${port}/\n`);
    assert.match(r.stderr, new RegExp(`port ${port} is in use`));
  } finally {
    busy.close();
  }
});
