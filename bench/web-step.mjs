// Stepping through in the playground, measured in headless chromium (run by hand):
//   node bench/web-step.mjs [SITE]     (SITE: the built site, default build/web)
// For each example with its sample input: the time of one Step and of one
// Back (from the click to the panes drawn, with their layout), and
// Continue from the start to the end; then Continue through a loop of over a
// million instructions. Targets: Step and Back within 16 ms; a million
// instructions of Continue within 1 s.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const site = process.argv[2] ?? join(repo, "build", "web");
const { openSite } = await import(join(repo, "bench", "browser.mjs"));
const { EXAMPLES } = await import(join(repo, "web", "src", "keep", "examples.js"));
const { STEP_CLICK } = await import(join(repo, "tests", "web", "stepclick.mjs"));

const STEPS = 60;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);

const { url, browser, close } = await openSite(site);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: "block" });
const page = await context.newPage();
await page.goto(url);
await page.waitForFunction(() => document.body.dataset.compiled !== undefined);

async function compiled(action) {
  const before = await page.evaluate(() => document.body.dataset.compiled);
  await action();
  await page.waitForFunction((b) => document.body.dataset.compiled !== b, before);
}

async function stepThrough() {
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await page.getByRole("button", { name: "Step through", exact: true }).click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, before, { timeout: 30000 });
}

// One click of a control to the panes drawn, TIMES over (fewer once it is disabled).
const timedClicks = (id, times) => page.evaluate(`(async () => {
  const click = ${STEP_CLICK};
  const times = [];
  for (let i = 0; i < ${times} && !document.getElementById(${JSON.stringify(id)}).disabled; i++)
    times.push(await click(${JSON.stringify(id)}));
  return times;
})()`);

// Continue to the end: {count, ms}.
async function continueToEnd() {
  const [started, before] = await page.evaluate(() => [performance.now(), document.body.dataset.stepped]);
  await page.getByRole("button", { name: "Continue", exact: true }).click();
  await page.waitForFunction((b) => document.body.dataset.stepped !== b && document.body.dataset.stepping === "paused", before, { timeout: 120000 });
  const ended = Number(await page.evaluate(() => document.body.dataset.stepped));
  const count = Number(/\d+/.exec(await page.locator("#step-count").textContent())[0]);
  return { count, ms: ended - started };
}

const rows = [];
for (const example of EXAMPLES) {
  await compiled(() => page.getByLabel("Example").selectOption(example.name));
  await stepThrough();
  const steps = await timedClicks("step-one", STEPS);
  const backs = await timedClicks("step-back", STEPS);
  const { count, ms } = await continueToEnd();
  rows.push({ name: example.name, steps, backs, count, ms });
  await page.getByRole("button", { name: "Stop", exact: true }).click();
}

const LONG = "n = 0\nwhile n < 30000 {\n  n = n + 1\n  m = m + n * 2\n}\nwrite n\n";
await page.evaluate((text) => {
  const view = window.ternPlayground.sourceView;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}, LONG);
await page.waitForFunction((t) => window.ternPlayground.sourceView.state.doc.toString() === t, LONG);
await stepThrough();
const long = await continueToEnd();
await close();

const date = new Date().toISOString().slice(0, 10);
console.log(`stepping numbers, ${date}, headless chromium; Step and Back: median and worst of ${STEPS}`);
console.log("");
console.log("example      step ms (med/worst)  back ms (med/worst)  instructions  continue ms");
console.log("--------------------------------------------------------------------------------");
for (const r of rows)
  console.log(`${r.name.padEnd(12)} ${`${median(r.steps).toFixed(2)} / ${worst(r.steps).toFixed(2)}`.padStart(19)}  ${`${median(r.backs).toFixed(2)} / ${worst(r.backs).toFixed(2)}`.padStart(19)}  ${String(r.count).padStart(12)}  ${r.ms.toFixed(0).padStart(11)}`);
const all = (key) => rows.flatMap((r) => r[key]);
console.log("");
console.log(`worst step ${worst(all("steps")).toFixed(2)} ms, worst back ${worst(all("backs")).toFixed(2)} ms (target 16)`);
console.log(`continue through a loop: ${long.count} instructions in ${long.ms.toFixed(0)} ms, ${(long.count / long.ms / 1000).toFixed(2)} M instructions/s (target: 1 M within 1000 ms)`);
