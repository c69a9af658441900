// The Cases panel in headless chromium: an exercise handed out as one share
// link (a start program, two cases, a task) shows 0 of 2 passed, a typed
// solution 2 of 2; cases are added, edited and removed; a clicked case puts
// its input into Input; the cases and task travel in a new link; every
// comparison judges as tern-test's; an example checks at once.

import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, closePage, typeSource, run, watchThread, msUntilStopped } from "./harness.mjs";
import { shareFragment } from "../../web/src/keep/share.js";

const session = useBrowser();

const TASK = "Read numbers until a 0\nand write their sum.";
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

  assert.equal(await check(page), "0 of 2 passed, 0 of 2 points");
  const region = await casesRegion(page).textContent();
  assert.match(region, /number 1: expected 12, got 3/);
  assert.match(region, /number 1: expected 6, got 10/);

  await typeSource(page, SOLUTION);
  assert.equal(await check(page), "2 of 2 passed, 2 of 2 points");
  assert.doesNotMatch(await casesRegion(page).textContent(), /FAIL|expected \d+, got/);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.foreign, []);
  await closePage(page);
});

test("Run, Check and Step through share one fetch of each WebAssembly module", async () => {
  const page = await openPage(session, shareFragment(SOLUTION, "3 0\n", { cases: CASES, task: TASK }));
  const fetched = new Map();
  page.on("request", (request) => {
    const name = new URL(request.url()).pathname.split("/").pop();
    if (name.endsWith(".wasm")) fetched.set(name, (fetched.get(name) ?? 0) + 1);
  });
  assert.equal(await check(page), "2 of 2 passed, 2 of 2 points");
  await run(page);
  const stepped = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await page.getByRole("button", { name: "Step through" }).click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, stepped);
  await page.getByRole("button", { name: "Stop" }).click();
  assert.equal(await check(page), "2 of 2 passed, 2 of 2 points");
  // Fetched while the page opened, or once after it: never a second time.
  for (const [name, count] of fetched) assert.equal(count, 1, `${name} fetched ${count} times`);
  assert.deepEqual(page.errors, []);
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
  assert.equal(await check(page), "2 of 3 passed, 2 of 3 points");
  assert.match(await casesRegion(page).textContent(), /number 1: expected 8, got 7/);

  // Editing a case clears the results that no longer hold.
  await box(page, "Case 2 expected").fill("7");
  assert.equal(await casesRegion(page).getByRole("status").textContent(), "");
  await casesRegion(page).getByRole("button", { name: "Remove case 1", exact: true }).click();
  assert.equal(await box(page, "Case 1 input").inputValue(), "7 0");
  assert.equal(await box(page, "Case 3 input").count(), 0);
  assert.equal(await check(page), "2 of 2 passed, 2 of 2 points");

  await casesRegion(page).getByRole("button", { name: "Case 2", exact: true }).click();
  assert.equal(await page.getByLabel("Input", { exact: true }).inputValue(), "0");

  await page.getByRole("button", { name: "Share" }).click();
  const link = await page.getByLabel("Share link").inputValue();
  const copy = await openPage(session, link.slice(link.indexOf("#")));
  assert.equal(await copy.getByLabel("Task").inputValue(), TASK);
  assert.equal(await box(copy, "Case 1 input").inputValue(), "7 0");
  assert.equal(await box(copy, "Case 1 expected").inputValue(), "7");
  assert.equal(await box(copy, "Case 2 expected").inputValue(), "0");
  assert.equal(await check(copy), "2 of 2 passed, 2 of 2 points");
  assert.deepEqual([...page.errors, ...copy.errors], []);
  await closePage(copy);
  await closePage(page);
});

test("a case that divides by zero or never ends is an error with the machine's message", async () => {
  const program = "read x\nwhile x < 0 { }\nwrite 1 / x\n";
  const cases = [{ input: "0\n", expected: "1\n" }, { input: "-1\n", expected: "1\n", steps: 5000 }, { input: "1\n", expected: "1\n" }];
  const page = await openPage(session, shareFragment(program, "", { cases }));
  assert.equal(await check(page), "1 of 3 passed, 1 of 3 points");
  const region = await casesRegion(page).textContent();
  assert.match(region, /divide error at line 3: division by zero, or a quotient that does not fit in a word/);
  assert.equal(await casesRegion(page).locator(".case-result").allTextContents().then((r) => r.join(" ")), "ERROR ERROR PASS");
  assert.match(region, /stopped after 5000 instructions: the program did not end/);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a link made before the page judged with tern-test's code opens with its cases and checks them", async () => {
  // Written by the page of 2026-12-24: two cases (a name, points, a comparison, a budget) and a task.
  const link = "#source=cmVhZCB4CndyaXRlIHggKiAyCg&input=NAo&cases=W3sibmFtZSI6ImRvdWJsZSIsImlucHV0IjoiMjFcbiIsImV4cGVj" +
    "dGVkIjoiNDJcbiIsInBvaW50cyI6Mn0seyJpbnB1dCI6Ii0zXG4iLCJleHBlY3RlZCI6IlxuLTZcbiIsImNvbXBhcmUiOiJsaW5lcyIsInN0ZXBzIjo1" +
    "MDAwMH1d&task=RG91YmxlIGl0";
  const page = await openPage(session, link);
  assert.equal(await page.getByLabel("Task").inputValue(), "Double it");
  assert.equal(await casesRegion(page).getByRole("button", { name: "Case 1: double", exact: true }).count(), 1);
  assert.equal(await box(page, "Case 2 expected").inputValue(), "\n-6\n");
  assert.equal(await check(page), "2 of 2 passed, 3 of 3 points");
  assert.deepEqual(await page.evaluate(() => window.ternPlayground.cases.getCases()), [
    { name: "double", input: "21\n", expected: "42\n", points: 2 },
    { input: "-3\n", expected: "\n-6\n", compare: "lines", steps: 50000 },
  ]);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("Check builds and runs off the page's thread: 50 endless cases show progress, the page never waits 50 ms, and Stop ends it at once", async () => {
  const cases = Array.from({ length: 50 }, (_, i) => ({ input: `${i}\n`, expected: "1\n" }));
  const link = shareFragment("read x\nwhile 1 { x = x + 1 }\n", "", { cases });
  // A page's first Check, from the press to its Stop: -> {page, gap (the
  // longest the page's thread did not answer a timer, ms), task (the
  // longest task the browser reports on it, ms; 0 for none of 50 ms or more)}.
  async function firstCheck() {
    const page = await openPage(session, link);
    await page.evaluate(() => {
      window.longestTask = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
      }).observe({ type: "longtask" });
    });
    const longestGap = await watchThread(page);
    const before = await page.evaluate(() => document.body.dataset.checked ?? "");
    await page.getByRole("button", { name: "Check", exact: true }).click();
    const summary = casesRegion(page).getByRole("status");
    await page.waitForFunction(() => /^checking (\d+) of 50/.exec(document.getElementById("check-summary").textContent)?.[1] > 2);
    assert.match(await summary.textContent(), /^checking \d+ of 50\.\.\.$/);
    const stop = page.getByRole("button", { name: "Stop" });
    assert.equal(await stop.isEnabled(), true, "Stop is enabled while Check runs");
    // Typing goes on meanwhile.
    await page.getByLabel("Input", { exact: true }).fill("typed while checking");
    const stopped = await msUntilStopped(page, "checked", before);
    assert.ok(stopped < 100, `Check ended ${stopped.toFixed(0)} ms after Stop`);
    const gap = await longestGap();
    const task = await page.evaluate(() => window.longestTask);
    assert.match(await casesRegion(page).textContent(), /stopped: Stop was pressed/);
    assert.match(await summary.textContent(), /^(\d+) of 50 passed, \1 of 50 points$/);
    assert.equal(await stop.isDisabled(), true);
    return { page, gap, task };
  }
  const first = await firstCheck();
  assert.deepEqual(first.page.errors, []);
  await closePage(first.page);
  const second = await firstCheck();
  const page = second.page;
  // The program is built on the worker too: no task of the page's thread
  // waits for the assembler (its 70 to 110 ms were the longest). A task of
  // the page's own shows in both pages; a machine busy with other work may
  // stretch one of them.
  const ms = (key) => `${first[key].toFixed(0)} and ${second[key].toFixed(0)} ms`;
  assert.ok(Math.min(first.task, second.task) < 50, `the longest task of the page's thread took ${ms("task")}`);
  assert.ok(Math.max(first.gap, second.gap) < 200, `the page's thread was blocked for ${ms("gap")}`);
  // The next Check runs again (on a fresh worker).
  await typeSource(page, "write 1\n");
  assert.equal(await check(page), "50 of 50 passed, 50 of 50 points");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

// Times ACTION (a script run in the page, handed n) from its start to the
// frame that shows it, REPEAT times. -> the times, in ms, sorted
function framed(page, action, repeat) {
  return page.evaluate(async ([code, count]) => {
    const act = new Function("n", code);
    const took = [];
    for (let n = 0; n < count; n++) {
      const start = performance.now();
      act(n);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      took.push(performance.now() - start);
    }
    return took.sort((a, b) => a - b);
  }, [action, repeat]);
}

test("10,000 cases stay usable: a keystroke, a Remove and an Add are each drawn within 50 ms", async () => {
  const cases = Array.from({ length: 10000 }, (_, i) => ({ input: `${i} 0\n`, expected: `${i}\n` }));
  const page = await openPage(session, shareFragment("read x\nwrite x\n", "", { cases }));
  // A row far down the list, scrolled to as a learner scrolls to it: the
  // rows of a part of the list are made as it comes into view.
  const box = page.locator('[aria-label="Case 5000 expected"]');
  await page.evaluate(() => document.querySelectorAll("#cases > ol")[49].scrollIntoView());
  await box.scrollIntoViewIfNeeded();
  await box.click();
  const ms = (times) => times.map((t) => t.toFixed(0)).join(", ");
  // The median of a few keys, from the key to the frame that shows it.
  const keys = await framed(page, `const el = document.activeElement;
    el.setRangeText("7", el.value.length, el.value.length, "end");
    el.dispatchEvent(new InputEvent("input", { bubbles: true, data: "7", inputType: "insertText" }));`, 7);
  assert.ok(keys[3] < 50, `a keystroke took ${ms(keys)} ms`);
  assert.equal(await box.inputValue(), "4999\n7777777");

  // Remove: the row goes and the ones after it are numbered again, with
  // the focus on the Remove button that took its place.
  const removes = await framed(page, 'document.querySelector(\'[aria-label="Remove case 4990"]\').click();', 5);
  assert.ok(removes[2] < 50, `a Remove took ${ms(removes)} ms`);
  assert.equal(await box.inputValue(), "5004\n", "the case after it is numbered again");
  assert.equal(await page.locator('[aria-label="Case 4995 expected"]').inputValue(), "4999\n7777777");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Remove case 4990");
  assert.equal(await page.evaluate(() => window.ternPlayground.cases.getCases().length), 9995);
  const kept = await page.evaluate(() => window.ternPlayground.cases.getCases().slice(4988, 4991).map((item) => item.input));
  assert.deepEqual(kept, ["4988 0\n", "4994 0\n", "4995 0\n"]);

  // Add: a row at the end, its input focused.
  const adds = await framed(page, 'document.getElementById("add-case").click();', 5);
  assert.ok(adds[2] < 50, `an Add took ${ms(adds)} ms`);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Case 10000 input");
  await page.keyboard.type("5 0");
  assert.deepEqual(await page.evaluate(() => window.ternPlayground.cases.getCases().at(-1)), { input: "5 0", expected: "" });
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a list of many cases is made as it is scrolled: every row comes with its own texts and results", async () => {
  const cases = Array.from({ length: 450 }, (_, i) => ({ input: `${i}\n`, expected: i % 2 ? "-1\n" : `${i}\n`, name: `n${i}` }));
  const page = await openPage(session, shareFragment("read x\nwrite x\n", "", { cases }));
  assert.equal(await check(page), "225 of 450 passed, 225 of 450 points");
  for (const k of [1, 230, 450]) {
    const row = page.locator(".case").filter({ has: page.getByRole("button", { name: `Case ${k}: n${k - 1}`, exact: true }) });
    await page.evaluate((n) => document.querySelectorAll("#cases > ol")[Math.floor((n - 1) / 100)].scrollIntoView(), k);
    await row.scrollIntoViewIfNeeded();
    assert.equal(await row.locator(".case-input").inputValue(), `${k - 1}\n`);
    assert.equal(await row.locator(".case-result").textContent(), k % 2 ? "PASS" : "FAIL");
  }
  // An edit clears the results of rows out of view too.
  await box(page, "Case 450 expected").fill("449");
  await page.evaluate(() => document.querySelector("#cases > ol").scrollIntoView());
  await box(page, "Case 2 input").scrollIntoViewIfNeeded();
  assert.equal(await casesRegion(page).locator(".case-result").first().textContent(), "");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("Check's results are marked stale after an edit, even into a program that does not compile", async () => {
  const page = await openPage(session, shareFragment(SOLUTION, "", { cases: CASES, task: TASK }));
  const note = () => page.locator("#check-note").textContent();
  assert.equal(await check(page), "2 of 2 passed, 2 of 2 points");
  assert.equal(await note(), "");
  await typeSource(page, "s = \n");
  assert.match(await note(), /from an earlier version of the program/);
  assert.equal(await casesRegion(page).evaluate((region) => region.classList.contains("stale")), true);
  // Back to the program checked: the results are its own again.
  await typeSource(page, SOLUTION);
  assert.equal(await note(), "");
  await typeSource(page, START);
  assert.match(await note(), /earlier version/);
  assert.equal(await check(page), "0 of 2 passed, 0 of 2 points");
  assert.equal(await note(), "");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("every comparison works as in tern-test, compare=bytes too; a setting the format does not know is an error", async () => {
  const cases = [
    { name: "dos-line-ends", expected: "5\n", compare: "bytes" },
    { name: "no-line-end", expected: "5", compare: "bytes" },
    { name: "exact", expected: "5\n", compare: "exact" },
    { name: "lines", expected: "5  \n\n", compare: "lines", points: 3 },
    { name: "unknown", expected: "5\n", colour: "red" },
  ];
  const page = await openPage(session, shareFragment("write 5\n", "", { cases }));
  assert.equal(await check(page), "3 of 5 passed, 5 of 7 points");
  assert.equal(await casesRegion(page).locator(".case-result").allTextContents().then((r) => r.join(" ")),
               "PASS FAIL PASS PASS ERROR");
  const diffs = await casesRegion(page).locator(".case-diff").allTextContents();
  assert.match(diffs[1], /line 1, byte 2: expected the end of the output, got "5\\r\\n"/);
  assert.match(diffs[4], /^unknown setting 'colour'/);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a link's case budget is capped at 50,000,000 steps, and the page says so", async () => {
  const cases = [{ input: "", expected: "1\n", steps: 500000000 }];
  const page = await openPage(session, shareFragment("while 1 { }\n", "", { cases }));
  assert.match(await page.getByRole("status", { name: "Notice" }).textContent(),
               /asks for 500000000 steps; the page runs a case for at most 50,000,000/);
  assert.equal(await check(page), "0 of 1 passed, 0 of 1 points");
  assert.match(await casesRegion(page).textContent(), /stopped after 50000000 instructions: the program did not end/);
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
    window.ternPlayground.task.setTask("Add them\r\nand write the sum");
  });
  assert.equal(await box(page, "Case 1 input").inputValue(), "1 0\n");
  assert.equal(await page.getByLabel("Task").inputValue(), "Add them\nand write the sum");
  await box(page, "Case 1 expected").fill("2");
  await page.getByLabel("Task").fill("Add\nthe numbers");
  assert.deepEqual(await page.evaluate(() => window.heard.at(-1)), "Add\nthe numbers");
  assert.deepEqual(await page.evaluate(() => window.heard.findLast((h) => typeof h !== "string")), [{ input: "1 0\n", expected: "2" }]);
  assert.deepEqual(await page.evaluate(() => window.ternPlayground.cases.getCases()), [{ input: "1 0\n", expected: "2" }]);
  // They are part of the kept draft: a reload brings them back.
  await page.waitForTimeout(400);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
  assert.equal(await box(page, "Case 1 expected").inputValue(), "2");
  assert.equal(await page.getByLabel("Task").inputValue(), "Add\nthe numbers");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("an example comes with cases that pass, and its description as the task", async () => {
  const page = await openPage(session);
  await page.getByLabel("Example").selectOption("sum");
  assert.equal(await page.getByLabel("Task").inputValue(), "Reads numbers until a 0 and writes their sum.");
  assert.equal(await check(page), "3 of 3 passed, 4 of 4 points");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
