// The Cases panel in headless chromium: an exercise handed out as one share
// link (a start program, two cases, a task) shows 0 of 2 passed, a typed
// solution 2 of 2; cases are added, edited and removed; a clicked case puts
// its input into Input; the cases and task travel in a new link; an example
// checks at once.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { requireSite, startBrowser, openPage, closePage, typeSource } from "./harness.mjs";
import { shareFragment } from "../../web/src/keep/share.js";

const site = requireSite();
let session;

before(async () => {
  session = await startBrowser(site);
});

after(async () => {
  await session?.close();
});

const TASK = "Read numbers until a 0 and write their sum";
const START = "read x\nwrite x\n";
const SOLUTION = "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n";
const CASES = [
  { input: "3 4 5 0\n", expected: "12\n" },
  { input: "10 -4 0\n", expected: "6\n" },
];

// Presses Check and waits for its results.
async function check(page) {
  const before = await page.evaluate(() => document.body.dataset.checked ?? "");
  await page.getByRole("button", { name: "Check", exact: true }).click();
  await page.waitForFunction((b) => (document.body.dataset.checked ?? "") !== b, before, { timeout: 120000 });
  return page.getByRole("region", { name: "Cases" }).getByRole("status").textContent();
}

const casesRegion = (page) => page.getByRole("region", { name: "Cases" });
const box = (page, name) => casesRegion(page).getByRole("textbox", { name, exact: true });

test("a shared exercise: 0 of 2 passed on the start program, 2 of 2 on a solution", async () => {
  const page = await openPage(session, shareFragment(START, "", { cases: CASES, task: TASK }));
  assert.equal(await page.getByLabel("Task").inputValue(), TASK);
  assert.equal(await box(page, "Case 1 input").inputValue(), "3 4 5 0\n");
  assert.equal(await box(page, "Case 2 expected").inputValue(), "6\n");

  assert.equal(await check(page), "0 of 2 passed");
  const region = await casesRegion(page).textContent();
  assert.match(region, /number 1: expected 12, got 3/);
  assert.match(region, /number 1: expected 6, got 10/);

  await typeSource(page, SOLUTION);
  assert.equal(await check(page), "2 of 2 passed");
  assert.doesNotMatch(await casesRegion(page).textContent(), /FAIL|expected \d+, got/);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.foreign, []);
  await closePage(page);
});

test("cases are added, edited and removed; a clicked case fills Input; Share carries them", async () => {
  const page = await openPage(session, shareFragment(SOLUTION, "", { cases: CASES.slice(0, 1), task: TASK }));
  await casesRegion(page).getByRole("button", { name: "Add case" }).click();
  await box(page, "Case 2 input").fill("7 0");
  await box(page, "Case 2 expected").fill("8");
  await casesRegion(page).getByRole("button", { name: "Add case" }).click();
  await box(page, "Case 3 input").fill("0");
  await box(page, "Case 3 expected").fill("0");
  assert.equal(await check(page), "2 of 3 passed");
  assert.match(await casesRegion(page).textContent(), /number 1: expected 8, got 7/);

  // Editing a case clears the results that no longer hold.
  await box(page, "Case 2 expected").fill("7");
  assert.equal(await casesRegion(page).getByRole("status").textContent(), "");
  await casesRegion(page).getByRole("button", { name: "Remove case 1", exact: true }).click();
  assert.equal(await box(page, "Case 1 input").inputValue(), "7 0");
  assert.equal(await box(page, "Case 3 input").count(), 0);
  assert.equal(await check(page), "2 of 2 passed");

  await casesRegion(page).getByRole("button", { name: "Case 2", exact: true }).click();
  assert.equal(await page.getByLabel("Input", { exact: true }).inputValue(), "0");

  await page.getByRole("button", { name: "Share" }).click();
  const link = await page.getByLabel("Share link").inputValue();
  const copy = await openPage(session, link.slice(link.indexOf("#")));
  assert.equal(await copy.getByLabel("Task").inputValue(), TASK);
  assert.equal(await box(copy, "Case 1 input").inputValue(), "7 0");
  assert.equal(await box(copy, "Case 1 expected").inputValue(), "7");
  assert.equal(await box(copy, "Case 2 expected").inputValue(), "0");
  assert.equal(await check(copy), "2 of 2 passed");
  assert.deepEqual([...page.errors, ...copy.errors], []);
  await closePage(copy);
  await closePage(page);
});

test("a case that divides by zero or never ends is an error with the machine's message", async () => {
  const program = "read x\nwhile x < 0 { }\nwrite 1 / x\n";
  const cases = [{ input: "0\n", expected: "1\n" }, { input: "-1\n", expected: "1\n", steps: 5000 }, { input: "1\n", expected: "1\n" }];
  const page = await openPage(session, shareFragment(program, "", { cases }));
  assert.equal(await check(page), "1 of 3 passed");
  const region = await casesRegion(page).textContent();
  assert.match(region, /divide error at line 3: division by zero, or a quotient that does not fit in a word/);
  assert.equal(await casesRegion(page).locator(".case-result").allTextContents().then((r) => r.join(" ")), "ERROR ERROR PASS");
  assert.match(region, /stopped after 5000 instructions: the program did not end/);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("drafts can read, set and follow the cases and the task, and keep them over a reload", async () => {
  const page = await openPage(session);
  await page.evaluate(() => {
    window.heard = [];
    window.ternPlayground.cases.onChange((cases) => window.heard.push(cases));
    window.ternPlayground.task.onChange((task) => window.heard.push(task));
    window.ternPlayground.cases.setCases([{ input: "1 0\n", expected: "1\n" }]);
    window.ternPlayground.task.setTask("Add them\nsecond line dropped");
  });
  assert.equal(await box(page, "Case 1 input").inputValue(), "1 0\n");
  assert.equal(await page.getByLabel("Task").inputValue(), "Add them");
  await box(page, "Case 1 expected").fill("2");
  await page.getByLabel("Task").fill("Add");
  assert.deepEqual(await page.evaluate(() => window.heard.at(-1)), "Add");
  assert.deepEqual(await page.evaluate(() => window.heard.at(-2)), [{ input: "1 0\n", expected: "2" }]);
  assert.deepEqual(await page.evaluate(() => window.ternPlayground.cases.getCases()), [{ input: "1 0\n", expected: "2" }]);
  // They are part of the kept draft: a reload brings them back.
  await page.waitForTimeout(400);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  assert.equal(await box(page, "Case 1 expected").inputValue(), "2");
  assert.equal(await page.getByLabel("Task").inputValue(), "Add");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("an example comes with cases that pass, and its description as the task", async () => {
  const page = await openPage(session);
  await page.getByLabel("Example").selectOption("sum");
  assert.equal(await page.getByLabel("Task").inputValue(), "Reads numbers until a 0 and writes their sum.");
  assert.equal(await check(page), "3 of 3 passed");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
