// The Evaluation pane while stepping gcd with input 48 18: line 4 shown with
// each sub-expression replaced by its value as the machine computes it, the
// same forms going back, and the pane empty once stepping stops. The why
// questions in the region "Why": why r is 12, why the line of an if never
// taken did not run, why a division stopped the run (its divisor's store, a
// link that goes there), which step wrote an output line; and the labels a
// value keeps in AX and CX.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, afterCompile, typeSource } from "./harness.mjs";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

const button = (name) => page.getByRole("button", { name, exact: true });
const evaluation = () => page.getByRole("region", { name: "Evaluation", exact: true }).textContent();

async function press(name) {
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await button(name).click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b && document.body.dataset.stepping !== "continuing", before);
  return evaluation();
}

test("gcd 48 18: line 4's forms as computed, forwards and back", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  await page.getByLabel("Input", { exact: true }).fill("48 18");
  const started = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await button("Step through").click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, started, { timeout: 30000 });
  // Paused in the frame, before the first statement: nothing to show.
  assert.equal(await evaluation(), "");
  // At the first statement, before anything of it has run.
  let shown = await press("Next line");
  assert.equal(shown, "line 1: read a");
  for (let k = 0; k < 10 && !shown.startsWith("line 4:"); k++) shown = await press("Next line");
  assert.equal(shown, "line 4: r = a - (a / b) * b");
  // Instruction by instruction through line 4: every form it takes.
  const forms = [shown];
  while (shown.startsWith("line 4:")) {
    shown = await press("Step");
    if (shown !== forms.at(-1)) forms.push(shown);
  }
  assert.equal(forms.at(-1), "line 5: a = b");
  assert.deepEqual(forms.slice(0, -1), [
    "line 4: r = a - (a / b) * b", "line 4: r = 48 - (a / b) * b", "line 4: r = 48 - (48 / b) * b",
    "line 4: r = 48 - (48 / 18) * b", "line 4: r = 48 - 2 * b", "line 4: r = 48 - 2 * 18", "line 4: r = 48 - 36",
    "line 4: r = 12"]);
  // Back one instruction: the last form of line 4 again, from the record.
  assert.equal(await press("Back"), "line 4: r = 12");
  assert.equal(await press("Back line"), "line 4: r = a - (a / b) * b");
  await button("Stop").click();
  // The stepper's panes are hidden then; the pane is emptied for the next session.
  assert.equal(await page.locator("#evaluation").textContent(), "");
});

const why = () => page.getByRole("region", { name: "Why", exact: true });
const count = async () => Number(/\d+/.exec(await page.locator("#step-count").textContent())[0]);
const variable = (name) => page.locator(`#variables tr[data-name="${name}"] td.num`).textContent();
const registerLabel = (name) => page.locator(`#registers tr[data-name="${name}"] td.holds`).textContent();

async function startStepping(input) {
  await page.getByLabel("Input", { exact: true }).fill(input);
  const started = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await button("Step through").click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, started, { timeout: 30000 });
}

// Clicks a why button and waits for its answer: the Why region's lines.
async function askWith(locator) {
  const before = await page.evaluate(() => document.body.dataset.whyAnswered ?? "");
  await locator.click();
  await page.waitForFunction((b) => (document.body.dataset.whyAnswered ?? "") !== b, before);
  return why().locator("p.why-line").allTextContents();
}

// Clicks something that moves the stepper, and waits for the step shown.
async function moveWith(locator) {
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await locator.click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b && document.body.dataset.stepping !== "continuing", before);
  return count();
}

test("gcd 48 18: why r is 12 names line 4 and 48 - 36; its store is a link; the operands keep their labels in AX and CX", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  await startStepping("48 18");
  let shown = "";
  for (let k = 0; k < 10 && !shown.startsWith("line 4:"); k++) shown = await press("Next line");
  // Instruction by instruction until the subtraction's operands are on top
  // of the stack; then popped, the right one into AX, the left into CX, each
  // keeps the label it had on the stack.
  const stackLabels = () => page.locator("#stack td.holds").allTextContents();
  while ((await stackLabels()).slice(0, 2).join("|") !== "(a / b) * b|a") {
    shown = await press("Step");
    assert.ok(shown.startsWith("line 4:"), shown);
  }
  assert.equal(shown, "line 4: r = 48 - 36");
  await press("Step");
  assert.equal(await registerLabel("AX"), "(a / b) * b");
  assert.equal((await stackLabels())[0], "a");
  await press("Step");
  assert.equal(await registerLabel("AX"), "(a / b) * b");
  assert.equal(await registerLabel("CX"), "a");
  assert.equal(await registerLabel("BX"), "");
  // The subtraction changes CX: its label goes, and comes back as the
  // difference's once that is pushed from CX.
  await press("Step");
  assert.equal(await registerLabel("CX"), "");
  await press("Step");
  assert.equal((await stackLabels())[0], "a - (a / b) * b");
  assert.equal(await registerLabel("CX"), "a - (a / b) * b");
  // Back one step: the labels as they were.
  await press("Back");
  assert.equal(await registerLabel("CX"), "");
  assert.equal(await registerLabel("AX"), "(a / b) * b");
  // On to r's store.
  while (await variable("r") !== "12") await press("Step");
  const answer = await askWith(button("Why r?"));
  assert.match(answer[0], /^why r: r = 12: stored at step \d+, line 4: r = 48 - \(48 \/ 18\) \* 18 = 48 - 2 \* 18 = 48 - 36 = 12$/);
  assert.deepEqual(answer.slice(1).map((line) => line.replace(/step \d+/, "step S")),
                   ["from a = 48: stored at step S, line 1: read a (from the input)",
                    "from b = 18: stored at step S, line 2: read b (from the input)"]);
  // Each store is a link to its step: b's read, then back to r's store.
  const stored = Number(/stored at step (\d+)/.exec(answer[0])[1]);
  const readB = Number(/step (\d+)/.exec(answer[2])[1]);
  assert.equal(await moveWith(why().getByRole("button", { name: `Go to step ${readB}`, exact: true })), readB);
  assert.equal(await page.locator("#source .cm-tern-current").textContent(), "read b");
  assert.equal(await moveWith(why().getByRole("button", { name: `Go to step ${stored}`, exact: true })), stored);
  assert.equal(await variable("r"), "12");
  await button("Stop").click();
  assert.equal(await page.locator("#why").textContent(), "");
});

test("why a line of an if never taken did not run: the condition's value with its operands; asked back in the run, as it stood then", async () => {
  await typeSource(page, "read a\nif a > 50 {\n  write a\n}\nwrite 0 - a\n");
  await startStepping("7");
  assert.equal(await button("Why did it stop?").isVisible(), false);
  await press("Last");
  // From the gutter beside line 3 (hidden from assistive technology, as the
  // editor's gutters are).
  const answer = await askWith(page.locator('#source .cm-tern-why [aria-label="Why line 3?"]'));
  assert.equal(answer.length, 2);
  assert.equal(answer[0], "why line 3: it did not run: it is in the block of 'if a > 50' on line 2, which runs when the condition is not 0");
  assert.match(answer[1], /^the condition was evaluated once, always 0; the last at step \d+, line 2: if 7 > 50 = 0 \{$/);
  // The key asks about the cursor's line, as does the Why pane's button,
  // which follows the cursor.
  await page.locator("#source .cm-line").nth(4).click();
  assert.match(await button("Why line 5?").getAttribute("title"), /Alt\+W/);
  const before = await page.evaluate(() => document.body.dataset.whyAnswered ?? "");
  await page.keyboard.press("Alt+W");
  await page.waitForFunction((b) => (document.body.dataset.whyAnswered ?? "") !== b, before);
  const ran = await why().locator("p.why-line").allTextContents();
  assert.match(ran[0], /^why line 5: it ran once, at step \d+: write 0 - 7 = -7$/);
  assert.deepEqual(await askWith(button("Why line 5?")), ran);
  // Back at the start, the record is ahead of the stepper: the answer is the
  // run's as it stood at step 0.
  await press("First");
  assert.deepEqual(await askWith(button("Why line 5?")), ["why line 5: it did not run: the run is paused at step 0 before it"]);
  await button("Stop").click();
});

test("a divide error: why it stopped names the divisor's value and its store, and the link goes there", async () => {
  await typeSource(page, "read a\nread b\nd = b - 6\nwrite a / d\n");
  await startStepping("5 6");
  await press("Continue");
  const answer = await askWith(button("Why did it stop?"));
  assert.match(answer[0], /^why stop: the program stopped at step \d+, line 4 \(divide error/);
  assert.equal(answer[1], "a / d divides by d = 0");
  const store = /^d = 0: stored at step (\d+), line 3: d = 6 - 6 = 0$/.exec(answer[2]);
  assert.ok(store, answer[2]);
  assert.match(answer[3], /^from b = 6: stored at step \d+, line 2: read b \(from the input\)$/);
  const step = Number(store[1]);
  assert.equal(await moveWith(why().getByRole("button", { name: `Go to step ${step}`, exact: true })), step);
  // Back before the stop the run goes on: no stop to ask about.
  assert.equal(await button("Why did it stop?").isVisible(), false);
  await button("Stop").click();
});

test("an output line: its why names the step that wrote it, and a click on the line goes there", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  await startStepping("48 18");
  await press("Last");
  const end = await count();
  assert.deepEqual(await askWith(button("Why did it stop?")), [`why stop: it did not stop: the program ended at step ${end}, line 8`]);
  const lines = page.locator("#output .output-line");
  const texts = await lines.allTextContents();
  const k = texts.indexOf("6") + 1;
  assert.ok(k > 0, JSON.stringify(texts));
  const answer = await askWith(button(`Why output line ${k}?`));
  const written = /^why output line \d+: "6", written at step (\d+), line 8: write 6$/.exec(answer[0]);
  assert.ok(written, answer[0]);
  assert.ok(Number(written[1]) < end);
  assert.equal(await moveWith(lines.nth(k - 1)), Number(written[1]));
  // At that step the line has just been ended; one step back it has not.
  assert.deepEqual(await lines.allTextContents(), texts.slice(0, k));
  await press("Back");
  assert.deepEqual(await lines.allTextContents(), texts.slice(0, k - 1));
  await button("Stop").click();
});
