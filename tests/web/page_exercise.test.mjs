// An exercise in the page, in headless chromium: the link tern-test --link
// prints opens with the teacher's cases read-only and its hidden case shown
// only as "hidden case K"; the user's own cases are marked as theirs and
// their editor sets name, points, comparison, budget and hidden; Check gives
// points; a link made before exercises opens with its cases editable.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { requireSite, startBrowser, openPage, closePage, typeSource, skip } from "./harness.mjs";
import { shareFragment } from "../../web/src/keep/share.js";

const site = requireSite();
const ternTest = process.env.TERN_TEST;
if (!ternTest) skip("TERN_TEST is not set");
let session;

before(async () => {
  session = await startBrowser(site);
});

after(async () => {
  await session?.close();
});

const GCD_CASES = `# gcd
--- task
Write the greatest common divisor of two numbers.
--- start
read a
read b
=== two small points=2
--- in
12 18
--- out
6

=== secret pair hidden=yes points=3
--- in
1071 462
--- out
21
`;
const GCD = "read a\nread b\nwhile b > 0 {\n  r = a - (a / b) * b\n  a = b\n  b = r\n}\nwrite a\n";

// The fragment tern-test --link prints for a cases file.
function exerciseFragment(text) {
  const folder = mkdtempSync(join(tmpdir(), "tern-exercise-"));
  try {
    writeFileSync(join(folder, "gcd.cases"), text);
    const r = spawnSync(ternTest, ["--link", "gcd.cases"], { cwd: folder, encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const casesRegion = (page) => page.getByRole("region", { name: "Cases" });
const box = (page, name) => casesRegion(page).getByRole("textbox", { name, exact: true });

async function check(page) {
  const before = await page.evaluate(() => document.body.dataset.checked ?? "");
  await page.getByRole("button", { name: "Check", exact: true }).click();
  await page.waitForFunction((b) => (document.body.dataset.checked ?? "") !== b, before, { timeout: 120000 });
  return casesRegion(page).getByRole("status").textContent();
}

test("an exercise link: the teacher's cases read-only, the hidden one shown as hidden case 2", async () => {
  const page = await openPage(session, exerciseFragment(GCD_CASES));
  assert.equal(await page.getByLabel("Task").inputValue(), "Write the greatest common divisor of two numbers.");
  assert.equal(await page.evaluate(() => window.ternPlayground.sourceView.state.doc.toString()), "read a\nread b\n");
  assert.equal(await box(page, "Case 1 input").inputValue(), "12 18\n");
  assert.equal(await box(page, "Case 1 input").getAttribute("readonly"), "");
  assert.equal(await box(page, "Case 1 expected").getAttribute("readonly"), "");
  assert.equal(await casesRegion(page).getByRole("button", { name: "Remove case 1" }).count(), 0);
  const region = await casesRegion(page).textContent();
  assert.match(region, /hidden case 2/);
  for (const secret of ["1071", "462", "secret pair", "21"]) assert.ok(!region.includes(secret), `${secret} is shown`);
  assert.equal(await box(page, "Case 2 input").count(), 0);
  assert.equal(await casesRegion(page).getByRole("button", { name: "Case 2", exact: true }).count(), 0);
  // The teacher's expected output of the hidden case is not in the page at all.
  const kept = await page.evaluate(() => JSON.stringify(window.ternPlayground.cases.getCases()));
  assert.ok(!kept.includes('"expected":"21'), kept);

  // Typing into a read-only case changes nothing.
  await box(page, "Case 1 expected").press("End");
  await box(page, "Case 1 expected").pressSequentially("9");
  assert.equal(await box(page, "Case 1 expected").inputValue(), "6\n");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("own cases: marked as the user's, their editor sets every setting, and Check counts points", async () => {
  const page = await openPage(session, shareFragment(GCD, "", { cases: [{ input: "12 18\n", expected: "6\n", teacher: true }] }));
  await casesRegion(page).getByRole("button", { name: "Add case" }).click();
  assert.equal(await casesRegion(page).locator(".case").nth(1).locator(".case-owner").textContent(), "yours");
  assert.equal(await casesRegion(page).locator(".case").nth(0).locator(".case-owner").count(), 0);
  await box(page, "Case 2 input").fill("7 0");
  await box(page, "Case 2 expected").fill("\n\n7");
  await casesRegion(page).getByLabel("Case 2 settings", { exact: true }).click();
  await box(page, "Case 2 name").fill("  one   is zero ");
  await casesRegion(page).getByRole("spinbutton", { name: "Case 2 points" }).fill("4");
  await casesRegion(page).getByRole("combobox", { name: "Case 2 comparison" }).selectOption("lines");
  await casesRegion(page).getByRole("spinbutton", { name: "Case 2 budget" }).fill("5000");
  await casesRegion(page).getByRole("checkbox", { name: "Case 2 hidden" }).check();
  const cases = await page.evaluate(() => window.ternPlayground.cases.getCases());
  assert.deepEqual(cases[1], { input: "7 0", expected: "\n\n7", name: "one is zero", points: 4, compare: "lines", steps: 5000,
                               hidden: true });
  assert.equal(await check(page), "2 of 2 passed, 5 of 5 points");

  await typeSource(page, "read a\nread b\nwrite b\n");
  assert.equal(await check(page), "0 of 2 passed, 0 of 5 points");
  await casesRegion(page).getByRole("button", { name: "Remove case 2" }).click();
  assert.equal(await box(page, "Case 2 input").count(), 0);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a link made before exercises opens as it did: its cases are the user's to edit", async () => {
  const page = await openPage(session, shareFragment(GCD, "", { cases: [{ input: "12 18\n", expected: "6\n" }], task: "gcd" }));
  assert.equal(await box(page, "Case 1 input").getAttribute("readonly"), null);
  await box(page, "Case 1 expected").fill("7");
  assert.equal(await check(page), "0 of 1 passed, 0 of 1 points");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
