// Running programs inside the page, on its own DOS machine and, when
// chosen, in DOSBox: the examples with their sample inputs give the
// README's outputs; a typed input reaches the program; an endless loop ends
// at the time limit or on Stop, a divide error at once, and the next Run
// works; DOSBox is loaded only when chosen; output is capped; the page
// works offline once loaded.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { useBrowser, openPage, closePage, typeSource, run, afterCompile, repo, watchThread,
         msUntilStopped } from "./harness.mjs";
import { readExamplesTable } from "../../web/examples-table.mjs";
import { shareFragment } from "../../web/src/keep/share.js";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

// What the README promises: one empty line for each number read (every
// read ends the line), then each number written on its own line.
function expectedOutput(row) {
  const reads = row.input.split(/\s+/).filter((word) => word !== "").length;
  return "\n".repeat(reads) + row.output.map((number) => `${number}\n`).join("");
}

test("a program with a compile error is not run", async () => {
  await typeSource(page, "read a\nwrite a +");
  const result = await run(page);
  assert.match(result.messages, /^2:10 error: missing identifier$/m);
  assert.match(result.messages, /run: not started; the compiler reported an error/);
  assert.equal(result.output, "");
});

// N statements "aK = bK", each with two new variables: 8 bytes of code and
// 4 of data apiece, so 6,000 are past one 64 KB segment but fit the small
// model, and 9,000 are past its code segment.
function copies(n) {
  const lines = [`b1 = 11 b${n} = 33`];
  for (let k = 1; k <= n; k++) lines.push(`a${k} = b${k}`);
  lines.push(`write a1 write a${n} write a2`);
  return lines.join("\n") + "\n";
}

test("a program that fits the small model runs; one past it says so", async () => {
  // Opened from a link: typing 6,000 lines into the editor takes minutes.
  const cases = [
    [6000, (result) => {
      assert.equal(result.output, "11\n33\n0\n", result.messages);
      assert.match(result.messages, /run: the program ended after/);
    }],
    [9000, (result) => {
      assert.equal(result.output, "");
      assert.match(result.messages, /run: not started: program too large: its code takes \d+ bytes, more than the 65536 of a small-model code segment/);
    }],
  ];
  for (const [n, check] of cases) {
    const big = await openPage(session, shareFragment(copies(n), ""));
    try {
      check(await run(big));
    } finally {
      await closePage(big);
    }
  }
});

const ENDLESS = "x = 1\nwhile 1 {\n  x = x + 1\n}\n";

async function setLimit(p, seconds) {
  await p.getByLabel("Time limit in seconds").fill(String(seconds));
}

test("every example with its sample input writes the README's output", async () => {
  const rows = readExamplesTable(readFileSync(join(repo, "examples", "README.md"), "utf8"));
  assert.equal(rows.length, 9);
  for (const row of rows) {
    await afterCompile(page, () => page.getByLabel("Example").selectOption(row.name));
    const result = await run(page);
    assert.equal(result.output, expectedOutput(row), `${row.name}: ${result.messages}`);
    assert.match(result.messages, /run: the program ended after/, row.name);
  }
});

test("gcd with the input typed into the Input box, run by Ctrl+Enter", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  await page.getByLabel("Input", { exact: true }).fill("");
  await page.getByLabel("Input", { exact: true }).pressSequentially("48 18");
  const result = await run(page, { viaKeyboard: true });
  assert.equal(result.output, "\n\n6\n");
  // The README's picture of the page: this run, with the loop's test line
  // and its assembly lit.
  if (process.env.TERN_WEB_SCREENSHOT) {
    await page.locator("#source .cm-line").nth(2).click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: process.env.TERN_WEB_SCREENSHOT });
  }
});

test("on the machine, the time limit is exact and a divide error says so at once, with the output kept", async () => {
  await setLimit(page, 1.5);
  await typeSource(page, ENDLESS);
  let started = Date.now();
  let result = await run(page);
  let seconds = (Date.now() - started) / 1000;
  assert.match(result.messages, /stopped after 1\.5 s: the program did not end/);
  assert.ok(seconds >= 1.5 && seconds < 2.5, `took ${seconds} s`);

  await typeSource(page, "write 5\nx = 0\nwrite 7 / x\nwrite 6\n");
  started = Date.now();
  result = await run(page);
  seconds = (Date.now() - started) / 1000;
  assert.match(result.messages, /^divide error at line 3: division by zero, or a quotient that does not fit in a word$/m);
  assert.equal(result.output, "5\n");
  assert.ok(seconds < 1.4, `a divide error stops at once, not at the limit: ${seconds} s`);
  assert.ok(await page.getByRole("button", { name: "Run" }).isEnabled());
});

test("Run in DOSBox: loaded only when chosen; a program that does not end is stopped at the time limit", async () => {
  const fresh = await openPage(session);
  const dosbox = [];
  fresh.on("request", (request) => {
    if (/\/emulators\//.test(request.url())) dosbox.push(request.url());
  });
  await typeSource(fresh, "write 1\n");
  assert.equal((await run(fresh)).output, "1\n");
  assert.deepEqual(dosbox, [], "a run on the machine loads nothing of DOSBox");
  await fresh.getByLabel("Run in DOSBox").check();
  // Both hang DOS: a loop, and a divide by zero.
  const hanging = [["endless loop", ENDLESS], ["divide by zero", "x = 0\nwrite 7 / x\nwrite 5\n"]];
  await setLimit(fresh, 1.5);
  for (const [name, source] of hanging) {
    await typeSource(fresh, source);
    const started = Date.now();
    const result = await run(fresh);
    const seconds = (Date.now() - started) / 1000;
    assert.match(result.messages, /stopped after 1\.5 s: the program did not end/, name);
    assert.equal(result.output, "", name);
    assert.ok(seconds >= 1.4 && seconds < 6, `${name}: took ${seconds} s`);
    assert.ok(await fresh.getByRole("button", { name: "Run" }).isEnabled(), name);
    assert.ok(await fresh.getByRole("button", { name: "Stop" }).isDisabled(), name);

    await typeSource(fresh, "read a read b write a * b\n");
    await fresh.getByLabel("Input", { exact: true }).fill("6 7\n");
    assert.equal((await run(fresh)).output, "\n\n42\n", `${name}: the next run`);
  }
  assert.ok(dosbox.some((url) => url.endsWith("/emulators/emulators.js")), JSON.stringify(dosbox));
  assert.deepEqual(fresh.errors, []);
  await closePage(fresh);
});

test("Stop ends a running program at once, and the next Run works", async () => {
  await setLimit(page, 60);
  await typeSource(page, ENDLESS);
  const ran = page.evaluate(() => document.body.dataset.ran ?? "");
  const before = await ran;
  await page.getByRole("button", { name: "Run" }).click();
  await page.waitForFunction(() => document.body.dataset.running === "yes");
  await page.waitForTimeout(800);
  const stopped = Date.now();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.waitForFunction((b) => (document.body.dataset.ran ?? "") !== b, before, { timeout: 5000 });
  assert.ok(Date.now() - stopped < 3000, `Stop took ${Date.now() - stopped} ms`);
  assert.match(await page.getByLabel("Messages").textContent(), /stopped: Stop was pressed after/);

  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  assert.equal((await run(page)).output, "\n5\n4\n3\n2\n1\n");
});

test("Run runs off the page's thread: the page never waits on the machine, and Stop ends the run within 100 ms", async () => {
  const fresh = await openPage(session);
  await setLimit(fresh, 30);
  await typeSource(fresh, ENDLESS);
  const longestGap = await watchThread(fresh);
  const before = await fresh.evaluate(() => document.body.dataset.ran ?? "");
  await fresh.getByRole("button", { name: "Run" }).click();
  await fresh.waitForFunction(() => /run: running/.test(document.getElementById("messages").textContent));
  await fresh.waitForTimeout(1000);
  const took = await msUntilStopped(fresh, "ran", before);
  assert.ok(took < 100, `the run ended ${took.toFixed(0)} ms after Stop`);
  const gap = await longestGap();
  assert.ok(gap < 200, `the page's thread was blocked for ${gap.toFixed(0)} ms`);
  assert.match(await fresh.getByLabel("Messages").textContent(), /stopped: Stop was pressed after/);
  assert.deepEqual(fresh.errors, []);
  await closePage(fresh);
});

test("endless output is cut at 1 MB with a message", async () => {
  await setLimit(page, 120);
  await typeSource(page, "while 1 {\n  write 12345\n}\n");
  const result = await run(page, { timeout: 150000 });
  assert.match(result.messages, /output cut at 1 MB/);
  assert.equal(result.output.length, 1024 * 1024);
  assert.match(result.output, /^(12345\n)+(1|12|123|1234|12345)?$/);
});

test("once loaded, the page compiles and runs offline, also after a reload", async () => {
  const offline = await openPage(session);
  // The service worker has stored the site (or the test fails here).
  await offline.evaluate(() => Promise.race([
    navigator.serviceWorker.ready,
    new Promise((_, reject) => setTimeout(() => reject(new Error("no service worker")), 10000)),
  ]));
  await offline.context().setOffline(true);
  await afterCompile(offline, () => offline.getByLabel("Example").selectOption("factorial"));
  assert.equal((await run(offline)).output, "\n5040\n");
  await offline.reload();
  await offline.waitForFunction(() => document.body.dataset.compiled !== undefined);
  await afterCompile(offline, () => offline.getByLabel("Example").selectOption("prime"));
  assert.equal((await run(offline)).output, "\n1\n");
  assert.deepEqual(offline.errors, []);
  await closePage(offline);
});

test("the service worker keeps every file but DOSBox's on install, and a reload is answered from its cache", async () => {
  // What reaches the server, from the page or from its worker, from the first visit on.
  await session.ready;
  const fromServer = [];
  const heard = (request) => fromServer.push(decodeURIComponent(new URL(request.url, "http://x").pathname));
  session.server.on("request", heard);
  const visit = await openPage(session);
  await visit.evaluate(() => navigator.serviceWorker.ready);
  const listed = JSON.parse(readFileSync(join(process.env.TERN_WEB_SITE, "files.json"), "utf8"));
  assert.ok(listed.some((name) => /^wasm\/machine\.[0-9a-f]{12}\.wasm$/.test(name)), "the machine is kept, by its hashed name");
  assert.deepEqual(listed.filter((name) => name.startsWith("emulators/")), [], "DOSBox is not in the worker's list");
  assert.ok(fromServer.includes("/files.json"), "the worker has installed");
  assert.deepEqual(fromServer.filter((what) => what.includes("/emulators/")), [], "DOSBox is not fetched");
  // A reload, the worker in control: nothing goes to the server but the
  // browser's check of sw.js itself.
  fromServer.length = 0;
  await visit.reload();
  await visit.waitForFunction(() => document.body.dataset.compiled !== undefined);
  assert.equal(await visit.evaluate(() => navigator.serviceWorker.controller !== null), true);
  assert.deepEqual(fromServer.filter((what) => !what.endsWith("/sw.js")), [], "a reload fetches nothing from the server");
  session.server.off("request", heard);
  assert.deepEqual(visit.errors, []);
  await closePage(visit);
});

test("none of these runs raised a page error or a refused load, or asked another origin for anything", () => {
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.foreign, []);
});
