// Shared setup of the page tests: the built site served on a free port of
// 127.0.0.1, headless Debian chromium driven by playwright-core, and helpers
// that act on the page the way a user does.
//
// Environment: TERN_WEB_SITE (the built site), TERNC (the native compiler),
// TERN_CHROMIUM (the browser; default: chromium on PATH). A missing browser
// or tool is a skip (exit 77) with the reason printed.

import { existsSync, accessSync, constants, mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import { before, after } from "node:test";

export const SKIP = 77;
export const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

function onPath(name) {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(folder, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // Not in this folder.
    }
  }
  return null;
}

export function findChromium() {
  const given = process.env.TERN_CHROMIUM;
  if (given) {
    try {
      accessSync(given, constants.X_OK);
      return given;
    } catch {
      return null;
    }
  }
  return onPath("chromium") ?? onPath("chromium-browser");
}

export function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(SKIP);
}

// Skips the test file where the page cannot be built or driven here; the
// site itself must exist when everything needed to build it is present.
export function requireSite() {
  for (const tool of ["emcc", "node", "npm"])
    if (!onPath(tool)) skip(`${tool} is not installed (Debian: tools/install-deps --web)`);
  if (!findChromium())
    skip(process.env.TERN_CHROMIUM ? `TERN_CHROMIUM is not a program: ${process.env.TERN_CHROMIUM}`
                                   : "chromium is not installed (Debian package chromium)");
  const site = process.env.TERN_WEB_SITE;
  if (!site || !existsSync(join(site, "index.html")))
    throw new Error(`the built site is missing: ${site} (the web_build test makes it)`);
  if (!existsSync(join(repo, "web", "node_modules", "playwright-core")))
    throw new Error("web/node_modules has no playwright-core (tools/build-web runs npm ci)");
  return site;
}

export async function startBrowser(site) {
  const { chromium } = await import(join(repo, "web", "node_modules", "playwright-core", "index.mjs"));
  const { serveSite } = await import(join(repo, "web", "serve.mjs"));
  const server = await serveSite(site, 0);
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--disable-gpu", "--disable-quic"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: findChromium(), args });
  return {
    browser,
    server, // the site's server: a test may listen to its requests
    url: `http://127.0.0.1:${server.address().port}/`,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The browser set-up of a page test file: skips where the page cannot be
// built or driven here, then starts the site's server and the browser for
// the file's tests and closes both after them. The session returned is
// filled in (browser, url, close) once session.ready resolves; openPage
// waits for it, so a file's own before() hooks may open pages at once.
export function useBrowser() {
  const site = requireSite();
  const session = {};
  session.ready = startBrowser(site).then((started) => Object.assign(session, started));
  before(() => session.ready);
  after(async () => {
    await session.ready.catch(() => {});
    await session.close?.();
  });
  return session;
}

// A new page at the site (with FRAGMENT, if given), once its first compile
// is shown. Page errors are collected in page.errors.
export async function openPage(session, fragment = "", options = {}) {
  await session.ready;
  const context = await session.browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  // Console errors include refused loads: a file missing from the site, or
  // anything the Content-Security-Policy blocks.
  page.on("console", (message) => {
    if (message.type() === "error") page.errors.push(`console: ${message.text()}`);
  });
  // Every request must stay on the site (blob: and data: URLs are the page's own).
  page.foreign = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(session.url) && !/^(blob|data):/.test(url)) page.foreign.push(url);
  });
  page.on("dialog", (dialog) => {
    page.errors.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  await page.goto(session.url + fragment);
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  return page;
}

export async function closePage(page) {
  await page.context().close();
}

// Waits for the page to show a compile after running ACTION.
export async function afterCompile(page, action) {
  const before = await page.evaluate(() => document.body.dataset.compiled ?? "");
  await action();
  await page.waitForFunction((b) => (document.body.dataset.compiled ?? "") !== b, before);
}

// Replaces the source the way typing or pasting does, then waits for its compile.
// The new text replaces the selected old one in one edit where it can: a
// Delete first would be an edit of its own, whose compile (of nothing) could
// be the one waited for on a busy machine.
export async function typeSource(page, text) {
  const before = await sourceText(page);
  await afterCompile(page, async () => {
    await page.getByLabel("Source").click();
    await page.keyboard.press("Control+A");
    if (text === "" || text === before) await page.keyboard.press("Delete");
    if (text.includes("\r") || text.startsWith("\n") || text.length > 10000) {
      // Typing cannot enter a CR, nor keep a line feed at the very start; a
      // paste can, so such text comes as a paste. So does a long text: the
      // browser's typing of one takes minutes.
      await page.evaluate((pasted) => {
        const data = new DataTransfer();
        data.setData("text/plain", pasted);
        document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);
    } else {
      await page.keyboard.insertText(text);
    }
  });
  const shown = await sourceText(page);
  if (shown !== text) throw new Error(`the editor holds ${JSON.stringify(shown)}, not ${JSON.stringify(text)}`);
  // The compile seen may be of a step on the way (the emptied editor of a
  // text typed again, on a busy machine): wait for the one of the text.
  await page.waitForFunction((t) => window.ternPlayground.compiledSource() === t, text);
}

export const sourceText = (page) => page.evaluate(() => window.ternPlayground.sourceView.state.doc.toString());
export const assemblyText = (page) => page.evaluate(() => window.ternPlayground.assemblyView.state.doc.toString());
export const messagesText = (page) => page.getByLabel("Messages").textContent();

// Starts watching the page's thread: the longest it goes without a turn.
// -> a function that stops watching and resolves to that gap in ms.
export async function watchThread(page) {
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    window.gapTimer = setInterval(() => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
    }, 5);
  });
  return () => page.evaluate(() => {
    clearInterval(window.gapTimer);
    return window.longestGap;
  });
}

// Presses Stop inside the page and -> the ms until body data-KEY is no
// longer BEFORE (the run or the Check it ended is shown).
export function msUntilStopped(page, key, before) {
  return page.evaluate(async ([k, b]) => {
    const pressed = performance.now();
    document.getElementById("stop").click();
    await new Promise((resolve) => {
      const wait = () => ((document.body.dataset[k] ?? "") !== b ? resolve() : setTimeout(wait, 1));
      wait();
    });
    return performance.now() - pressed;
  }, [key, before]);
}

// Presses Run (or Ctrl+Enter with viaKeyboard) and waits for the run to end.
export async function run(page, { viaKeyboard = false, timeout = 30000 } = {}) {
  const before = await page.evaluate(() => document.body.dataset.ran ?? "");
  if (viaKeyboard) {
    await page.getByLabel("Source").click();
    await page.keyboard.press("Control+Enter");
  } else {
    await page.getByRole("button", { name: "Run" }).click();
  }
  await page.waitForFunction((b) => (document.body.dataset.ran ?? "") !== b, before, { timeout });
  return { output: await page.getByLabel("Output").textContent(), messages: await messagesText(page) };
}

// The native compiler's result for SOURCE, with the options ARGS before the
// file: {stdout, stderr, status}.
export function nativeCompile(source, args = []) {
  const ternc = process.env.TERNC;
  if (!ternc || !existsSync(ternc)) throw new Error(`TERNC is not the native compiler: ${ternc}`);
  const dir = mkdtempSync(join(tmpdir(), "tern-web-"));
  const path = join(dir, "prog.tern");
  writeFileSync(path, source);
  const r = spawnSync(ternc, [...args, "prog.tern"], { encoding: "latin1", cwd: dir });
  rmSync(dir, { recursive: true, force: true });
  return { stdout: r.stdout, stderr: r.stderr, status: r.status };
}

// The Messages pane's rows, one per message or warning: {place: the text of
// its LINE:COL button (null without one), text: the CLI's line, shown: what
// the row shows after its place}.
export const messageRows = (page) =>
  page.locator("#messages .tern-message").evaluateAll((rows) => rows.map((row) => ({
    place: row.querySelector(".tern-diagnostic")?.textContent ?? null,
    text: row.querySelector(".tern-message-text").dataset.cli ?? row.querySelector(".tern-message-text").textContent,
    shown: row.querySelector(".tern-message-text").textContent,
  })));

// The native CLI on SOURCE, as UTF-8 text: the lines of its plain standard
// error, its status, the errors of -W ({place: "LINE:COL", text}) and its
// warnings and helps ({place, text, kind}), in the order -W writes them.
export function nativeMessages(source) {
  const utf8 = (text) => Buffer.from(text, "latin1").toString("utf8");
  const plain = nativeCompile(source);
  const placed = { error: [], warning: [] };
  for (const line of utf8(nativeCompile(source, ["-W"]).stderr).split("\n")) {
    const m = /^prog\.tern:(\d+):(\d+): (error|warning|help): (.*)$/.exec(line);
    if (m) placed[m[3] === "error" ? "error" : "warning"].push({ place: `${m[1]}:${m[2]}`, text: m[4], kind: m[3] });
  }
  const stderr = utf8(plain.stderr).replace(/\n$/, "");
  return { lines: stderr === "" ? [] : stderr.split("\n"), status: plain.status, errors: placed.error, warnings: placed.warning };
}

// The Messages pane shows each line of the CLI's plain standard error byte
// for byte, a message's with the place -W gives it (the -W error of that
// place has the message's text), then each -W warning at its place, then the
// compiler's status.
export async function expectMessages(page, source, label = JSON.stringify(source)) {
  const native = nativeMessages(source);
  const rows = await messageRows(page);
  const messages = rows.slice(0, native.lines.length);
  assert.deepEqual(messages.map((r) => r.text), native.lines, `${label}: the plain messages`);
  const unplaced = native.errors.map((e) => e.place);
  for (const row of messages) {
    const text = /^(?:error\(\d+\)|\d+): (.*)$/.exec(row.text)?.[1];
    if (text === undefined) {
      assert.equal(row.place, null, `${label}: ${row.text} is no message`);
      continue;
    }
    const at = native.errors.filter((e) => e.place === row.place && e.text === text);
    assert.ok(at.length > 0, `${label}: ${row.place} ${row.text} is where -W puts it (${JSON.stringify(native.errors)})`);
    const index = unplaced.indexOf(row.place);
    assert.ok(index >= 0, `${label}: one message for each -W error at ${row.place}`);
    unplaced.splice(index, 1);
  }
  assert.deepEqual(unplaced, [], `${label}: every -W error is a message shown`);
  assert.deepEqual(rows.slice(native.lines.length).map(({ place, text }) => ({ place, text })),
    native.warnings.map((w) => ({ place: w.place, text: `${w.kind}: ${w.text}` })), `${label}: the warnings`);
  const shown = await messagesText(page);
  const rowsText = rows.map((r) => (r.place ? `${r.place} ${r.shown}` : r.shown)).join("\n");
  assert.ok(shown.startsWith(rowsText), `${label}: ${JSON.stringify(shown)}`);
  assert.match(shown.slice(rowsText.length), new RegExp(`^\n?ternc: status ${native.status} \\(`), label);
  return native;
}
