// The playground's numbers, measured in headless chromium (run by hand):
//   node bench/web.mjs [SITE]     (SITE: the built site, default build/web)
// page weight gzipped (what the page loads before it is usable, and the
// whole site), time from a local server until the page is usable (its first
// compile shown), the time from a keystroke until its recompile is shown for
// each example, and Run time cold (a fresh page) and warm (the second run).
// Targets: usable within 2 s; keystroke to its assembly shown at or under
// 16 ms (the median of each example); Run warm within 1 s.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const site = process.argv[2] ?? join(repo, "build", "web");
const { openSite } = await import(join(repo, "bench", "browser.mjs"));
const { EXAMPLES } = await import(join(repo, "web", "src", "keep", "examples.js"));

const REPEATS = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kb = (bytes) => (bytes / 1024).toFixed(0);

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const { url, browser, close } = await openSite(site);

async function freshPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: "block" });
  const page = await context.newPage();
  const loaded = new Set();
  page.on("requestfinished", (request) => loaded.add(new URL(request.url()).pathname));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  return { page, loaded };
}

async function runOnce(page) {
  const before = await page.evaluate(() => document.body.dataset.ran ?? "");
  const started = await page.evaluate(() => performance.now());
  await page.getByRole("button", { name: "Run" }).click();
  await page.waitForFunction((b) => (document.body.dataset.ran ?? "") !== b, before, { timeout: 30000 });
  const ended = Number(await page.evaluate(() => document.body.dataset.ran));
  return ended - started;
}

// Page weight: the files fetched until the page was usable, and the site.
const first = await freshPage();
const usableFiles = [...first.loaded].map((path) => (path === "/" ? "/index.html" : path));
const gz = (path) => gzipSync(readFileSync(path), { level: 9 }).length;
const usableBytes = usableFiles.reduce((sum, path) => sum + gz(join(site, path)), 0);
const siteFiles = filesUnder(site).filter((path) => !path.endsWith(".map"));
const siteBytes = siteFiles.reduce((sum, path) => sum + gz(path), 0);
await first.page.context().close();

// Usable: the first compile shown, in ms from the start of navigation.
const usable = [];
for (let i = 0; i < REPEATS; i++) {
  const { page } = await freshPage();
  usable.push(Number(await page.evaluate(() => document.body.dataset.compiled)));
  await page.context().close();
}

// Keystroke to recompile shown, and runs, per example.
const rows = [];
for (const example of EXAMPLES) {
  const { page } = await freshPage();
  const choose = async () => {
    const before = await page.evaluate(() => document.body.dataset.compiled);
    await page.getByLabel("Example").selectOption(example.name);
    await page.waitForFunction((b) => document.body.dataset.compiled !== b, before);
  };
  await choose();
  const cold = await runOnce(page);
  const warm = [];
  for (let i = 0; i < REPEATS; i++) warm.push(await runOnce(page));
  const recompile = [];
  const compileMs = [];
  const changed = [];
  // A key that leaves the assembly as it was (a space at the end), then one
  // that changes it (a digit after the first line's last name or number).
  const press = async (key) => {
    const before = await page.evaluate(() => {
      window.benchKey = null;
      document.addEventListener("keydown", () => (window.benchKey = performance.now()), { once: true, capture: true });
      return document.body.dataset.compiled;
    });
    await page.keyboard.press(key);
    await page.waitForFunction((b) => document.body.dataset.compiled !== b, before);
    return page.evaluate(() => Number(document.body.dataset.compiled) - window.benchKey);
  };
  await page.locator("#source .cm-line").last().click();
  await page.keyboard.press("End");
  for (let i = 0; i < REPEATS; i++) {
    recompile.push(await press(i % 2 === 0 ? "Space" : "Backspace"));
    const shown = await page.getByLabel("Messages").textContent();
    compileMs.push(Number(/\(([\d.]+) ms\)/.exec(shown)[1]));
  }
  await page.locator("#source .cm-line").first().click();
  await page.keyboard.press("End");
  for (let i = 0; i < REPEATS; i++) changed.push(await press(i % 2 === 0 ? "7" : "Backspace"));
  rows.push({ name: example.name, recompile: median(recompile), changed: median(changed), compile: median(compileMs), cold,
              warm: median(warm) });
  await page.context().close();
}
await close();

const date = new Date().toISOString().slice(0, 10);
console.log(`playground numbers, ${date}, headless chromium, medians of ${REPEATS}`);
console.log(`page weight gzipped: ${kb(usableBytes)} KB loaded until usable (${usableFiles.length} files), ${kb(siteBytes)} KB the whole site without source maps`);
console.log(`usable after: ${median(usable).toFixed(0)} ms (target 2000), runs: ${usable.map((v) => v.toFixed(0)).join(" ")}`);
console.log("");
console.log("example      keystroke->shown ms  changing key ms  compile ms  run cold ms  run warm ms");
console.log("---------------------------------------------------------------------------------------");
for (const r of rows)
  console.log(`${r.name.padEnd(12)} ${r.recompile.toFixed(1).padStart(19)} ${r.changed.toFixed(1).padStart(16)} ${r.compile.toFixed(1).padStart(11)} ${r.cold.toFixed(0).padStart(12)} ${r.warm.toFixed(0).padStart(12)}`);
const worst = (key) => Math.max(...rows.map((r) => r[key]));
console.log("");
console.log(`worst keystroke->shown ${worst("recompile").toFixed(1)} ms, with a changed assembly ${worst("changed").toFixed(1)} ms (target 16), worst warm run ${worst("warm").toFixed(0)} ms (target 1000)`);
console.log(`files loaded until usable: ${usableFiles.map((p) => relative("/", p)).join(" ")}`);
