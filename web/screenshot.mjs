// Screenshots of the built page in headless Chromium, in the states a
// learner meets: editing, after Run, stepping, with a why answer, continuing,
// after Check, while checking, with 10,000 cases, with an error, and with the
// Tree open; at a laptop's and a phone's size.
// Usage: node screenshot.mjs SITE OUTDIR [STATE[@WIDTHxHEIGHT] ...]
//   (no states: every state at 1280x800, 1366x768 and 390x844)
// docs/playground.png is the stepping-1280x800.png of
// `node web/screenshot.mjs build/web OUT stepping@1280x800`.
// Environment: TERN_CHROMIUM (default: chromium on PATH).
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { serveSite } from "./serve.mjs";
import { shareFragment } from "./src/keep/share.js";

const SIZES = [[1280, 800], [1366, 768], [390, 844]];
const GCD = "read a\nread b\nwhile b {\n  t = b\n  b = a - (a / b) * b\n  a = t\n}\nwrite a\n";
const TASK = "Read two numbers and write their greatest common divisor.\nEnd with the divisor on a line of its own.";
const ENDLESS = "x = 1\nwhile x > 0 {\n  x = x + 1\n  if x > 30000 { x = 1 }\n}\n";
const CASES = [{ input: "12 18\n", expected: "6\n" }, { input: "7 5\n", expected: "1\n" }];

async function waitChange(page, key, action) {
  const before = await page.evaluate((k) => document.body.dataset[k] ?? "", key);
  await action();
  await page.waitForFunction(([k, b]) => (document.body.dataset[k] ?? "") !== b, [key, before], { timeout: 60000 });
}

// Brings PAGE into STATE.
export const STATES = {
  async editing() {},
  async ran(page) {
    await waitChange(page, "ran", () => page.getByRole("button", { name: "Run" }).click());
  },
  async stepping(page) {
    await waitChange(page, "stepped", () => page.getByRole("button", { name: "Step through" }).click());
    for (let i = 0; i < 12; i++)
      await waitChange(page, "stepped", () => page.getByRole("button", { name: "Next line" }).click());
  },
  // Stepping with an answer in the Why region: why b has its value.
  async why(page) {
    await STATES.stepping(page);
    await waitChange(page, "whyAnswered", () => page.getByRole("button", { name: "Why b?", exact: true }).click());
  },
  // A Continue under way: an endless loop, its count going up.
  async continuing(page) {
    await waitChange(page, "compiled", () => page.evaluate((text) => {
      const view = window.ternPlayground.sourceView;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    }, ENDLESS));
    await waitChange(page, "stepped", () => page.getByRole("button", { name: "Step through" }).click());
    await page.getByRole("button", { name: "Continue" }).click();
    await page.waitForFunction(() => document.body.dataset.stepping === "continuing", null, { timeout: 60000 });
    await page.waitForTimeout(300);
  },
  async checked(page) {
    await waitChange(page, "checked", () => page.getByRole("button", { name: "Check", exact: true }).click());
  },
  async checking(page) {
    await waitChange(page, "compiled", () => page.evaluate((text) => {
      const view = window.ternPlayground.sourceView;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      window.ternPlayground.cases.setCases(Array.from({ length: 50 }, (_, i) => ({ input: `${i}\n`, expected: "1\n" })));
    }, ENDLESS));
    await page.getByRole("button", { name: "Check", exact: true }).click();
    await page.waitForFunction(() => /^checking ([3-9]|\d\d) of 50/.test(document.getElementById("check-summary").textContent),
                               null, { timeout: 60000 });
  },
  async manyCases(page) {
    await page.evaluate(() => {
      window.ternPlayground.cases.setCases(Array.from({ length: 10000 }, (_, i) => ({ input: `${i} 0\n`, expected: `${i}\n` })));
      document.querySelectorAll("#cases > ol")[49].scrollIntoView();
    });
    await page.locator('[aria-label="Case 4990 expected"]').scrollIntoViewIfNeeded();
  },
  async error(page) {
    await waitChange(page, "compiled", async () => {
      await page.getByLabel("Source").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.insertText("if a = 3 { write 1 }\n");
    });
  },
  async tree(page) {
    await page.getByRole("button", { name: "Tree" }).click();
    await page.waitForSelector("#tree .tree-node");
  },
};

export async function screenshot(browser, url, state, [width, height], file) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.goto(url + shareFragment(GCD, "12 18\n", { cases: CASES, task: TASK }));
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  await STATES[state](page);
  await page.screenshot({ path: file });
  await context.close();
}

if (process.argv[1]?.endsWith("screenshot.mjs")) {
  const [site, outdir, ...wanted] = process.argv.slice(2);
  if (!site || !outdir) {
    console.error("usage: node screenshot.mjs SITE OUTDIR [STATE[@WIDTHxHEIGHT] ...]");
    process.exit(2);
  }
  const jobs = wanted.length === 0
    ? Object.keys(STATES).flatMap((state) => SIZES.map((size) => [state, size]))
    : wanted.map((w) => {
      const [state, size] = w.split("@");
      return [state, size ? size.split("x").map(Number) : SIZES[0]];
    });
  mkdirSync(outdir, { recursive: true });
  const server = await serveSite(site, 0);
  const args = ["--disable-gpu", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])];
  const browser = await chromium.launch({ executablePath: process.env.TERN_CHROMIUM || execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim(), args });
  try {
    for (const [state, size] of jobs) {
      const file = join(outdir, `${state}-${size[0]}x${size[1]}.png`);
      await screenshot(browser, `http://127.0.0.1:${server.address().port}/`, state, size, file);
      console.log(file);
    }
  } finally {
    await browser.close();
    server.close();
  }
}
