// The why answers in the playground, measured in headless chromium (run by hand):
//   node bench/why-web.mjs [SITE] [ROUNDS]   (SITE: the built site, default build/web)
// A program of about 1.2 million instructions is stepped to its end with Last
// (the record of the run is made then); each why question is then asked by
// its button, from the click to the answer drawn in the Why region, ROUNDS
// times (default 9). Then the stepper goes back to the middle of the run,
// where the record is ahead of it, and the questions are asked again (the
// record is read as it stood there). Target: each answer within 100 ms.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const site = process.argv[2] ?? join(repo, "build", "web");
const rounds = Number(process.argv[3] ?? 9);
const { openSite } = await import(join(repo, "bench", "browser.mjs"));
const { shareFragment } = await import(join(repo, "web", "src", "keep", "share.js"));

const LONG = "read n\ni = 0\ns = 0\nwhile i < n {\n  i = i + 1\n  if i - (i / 7) * 7 < 1 {\n" +
  "    s = s + i\n  } else {\n    s = s - 1\n  }\n}\nwrite s\nif s > 30000 {\n  write 0\n}\n";
const INPUT = "18000\n";
// The buttons, by selector (the gutter's are hidden from the accessibility tree).
const QUESTIONS = [
  ["Why s?", '#variables [aria-label="Why s?"]'],
  ["Why i?", '#variables [aria-label="Why i?"]'],
  ["Why line 7? (ran 2,571 times)", '#source [aria-label="Why line 7?"]'],
  ["Why line 14? (an if never taken)", '#source [aria-label="Why line 14?"]'],
  ["Why output line 2?", '#output [aria-label="Why output line 2?"]'],
  ["Why did it stop?", "#why-stop"],
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { url, browser, close } = await openSite(site);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: "block" });
const page = await context.newPage();
await page.goto(url + shareFragment(LONG, INPUT));
await page.waitForFunction(() => document.body.dataset.compiled !== undefined);

async function stepped(action) {
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await action();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b && document.body.dataset.stepping === "paused",
                             before, { timeout: 300000 });
}

// The click's work until the answer is drawn, with the layout it causes.
const timedAsk = (selector) => page.evaluate(async (target) => {
  const region = document.getElementById("why");
  const button = document.querySelector(target);
  if (!button) throw new Error(`no ${target}`);
  const drawn = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve();
    });
    observer.observe(region, { childList: true });
  });
  const started = performance.now();
  button.click();
  await drawn;
  void document.body.offsetHeight;
  return { ms: performance.now() - started, first: region.querySelector(".why-line")?.textContent ?? "" };
}, selector);

async function askAll(label) {
  const rows = [];
  for (const [name, selector] of QUESTIONS) {
    if (await page.locator(selector).count() === 0 || !(await page.locator(selector).first().isVisible())) continue;
    const times = [];
    let first = "";
    for (let k = 0; k < rounds; k++) {
      const { ms, first: text } = await timedAsk(selector);
      times.push(ms);
      first = text;
    }
    rows.push({ label, name, times, first });
  }
  return rows;
}

await stepped(() => page.getByRole("button", { name: "Step through", exact: true }).click());
const lastStarted = Date.now();
await stepped(() => page.getByRole("button", { name: "Last", exact: true }).click());
const lastMs = Date.now() - lastStarted;
const count = async () => Number(/\d+/.exec(await page.locator("#step-count").textContent())[0]);
const end = await count();
const rows = await askAll(`at the end, step ${end}`);
// To the middle by the slider.
await stepped(() => page.evaluate((middle) => {
  const jump = document.getElementById("step-jump");
  jump.value = String(middle);
  jump.dispatchEvent(new Event("input"));
}, Math.floor(end / 2)));
rows.push(...await askAll(`back at step ${await count()}, the record ahead`));
await close();

const date = new Date().toISOString().slice(0, 10);
console.log(`why answers in the page, ${date}, headless chromium; ${end} instructions; median and worst of ${rounds} clicks`);
console.log(`Last (running and recording the whole run): ${lastMs} ms`);
let label = "";
for (const row of rows) {
  if (row.label !== label) {
    label = row.label;
    console.log("");
    console.log(`${label}:`);
  }
  console.log(`  ${row.name.padEnd(34)} ${median(row.times).toFixed(2).padStart(8)} ${Math.max(...row.times).toFixed(2).padStart(8)} ms   ${row.first.slice(0, 70)}`);
}
const worst = Math.max(...rows.flatMap((r) => r.times));
console.log("");
console.log(`worst answer ${worst.toFixed(2)} ms (target 100)`);
