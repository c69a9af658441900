// The Evaluation pane while stepping gcd with input 48 18: line 4 shown with
// each sub-expression replaced by its value as the machine computes it, the
// same forms going back, and the pane empty once stepping stops.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, afterCompile } from "./harness.mjs";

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
