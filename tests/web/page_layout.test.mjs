// The page as one workspace on a laptop and a phone: in every state a
// learner meets (editing, after Run, stepping, with a why answer, after Check, with an error,
// with the Tree open) the controls of that state, the current source line
// and the status are on the screen together, not covered, without
// scrolling, and a laptop shows at least 10 source lines; axe-core finds no
// serious or critical fault in any of them. On a phone the step controls
// stay where they are while stepping.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { useBrowser, openPage, closePage, repo } from "./harness.mjs";
import { STATES } from "../../web/screenshot.mjs";
import { shareFragment } from "../../web/src/keep/share.js";

const session = useBrowser();

// Fourteen lines: more than a laptop must show.
const SOURCE = "read a\nread b\nwhile b {\n  t = b\n  b = a - (a / b) * b\n  a = t\n}\nwrite a\n" +
  "c = a * 2\nwrite c\nd = c + a\nwrite d\nwrite a + b\nwrite 0\n";
const TASK = "Read two numbers and write their greatest common divisor.\nThen write a few sums of it.";
const CASES = [{ input: "12 18\n", expected: "6\n12\n18\n6\n0\n" }, { input: "7 5\n", expected: "1\n" }];

const SIZES = [[1280, 800], [1366, 768], [390, 844]];
const AXE = readFileSync(join(repo, "web", "node_modules", "axe-core", "axe.min.js"), "utf8");

// axe-core's serious and critical findings on the page as it is (its
// experimental rules too), as "rule: elements".
async function accessibilityFaults(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice", "experimental"] } });
    return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

// What each state needs on the screen (Run, Step through, Stop, the step
// controls, Check, Tree); on a phone the cases and the Check button are
// further down the page, past the code.
const CONTROLS = {
  editing: ["#run", "#step-through"],
  ran: ["#run", "#stop"],
  stepping: ["#step-one", "#step-back", "#step-line", "#step-continue", "#step-first", "#step-last", "#stop"],
  why: ["#step-one", "#step-back", "#step-line", "#step-continue", "#stop", "#why .why-go"],
  checked: ["#check", "#check-summary"],
  error: ["#run"],
  tree: ["#tree-toggle", "#tree"],
};

// Whether the centre of each element is on the screen and is the element's
// own (not under a fixed bar or another pane); the names of those that are not.
function hidden(page, selectors) {
  return page.evaluate((list) => list.filter((selector) => {
    const el = document.querySelector(selector);
    if (!el) return true;
    const r = el.getBoundingClientRect();
    const x = r.left + Math.min(r.width / 2, 40);
    const y = r.top + r.height / 2;
    if (r.width === 0 || r.height === 0 || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return true;
    const hit = document.elementFromPoint(x, y);
    return !(hit && (el === hit || el.contains(hit)));
  }), selectors);
}

// The source lines wholly on the screen and inside the editor's own view.
function shownLines(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector("#source .cm-scroller").getBoundingClientRect();
    const top = Math.max(scroller.top, 0);
    const bottom = Math.min(scroller.bottom, innerHeight);
    return [...document.querySelectorAll("#source .cm-line")].filter((line) => {
      const r = line.getBoundingClientRect();
      return r.top >= top - 1 && r.bottom <= bottom + 1;
    }).length;
  });
}

for (const [width, height] of SIZES) {
  const phone = width < 800;
  test(`${width}x${height}: every state shows its controls, the current line and the status together`, async () => {
    for (const [state, controls] of Object.entries(CONTROLS)) {
      const page = await openPage(session, shareFragment(SOURCE, "12 18\n", { cases: CASES, task: TASK }),
                                  { viewport: { width, height } });
      // Where editing leaves the cursor: in the program.
      await page.getByLabel("Source").click();
      await STATES[state](page);
      const label = `${width}x${height} ${state}`;
      const stepping = state === "stepping" || state === "why";
      const current = stepping ? "#source .cm-tern-current" : "#source .cm-activeLine";
      // On a phone, after Check, the code is above the cases, and an answer below the code.
      const needed = [...((state === "checked" || state === "why") && phone ? [] : [current]), "#status", ...controls];
      if (stepping) needed.push("#step-count", "#step-jump");
      assert.deepEqual(await hidden(page, needed), [], label);
      if (state !== "editing" && state !== "tree")
        assert.notEqual(await page.locator("#status").textContent(), "", `${label}: a status is shown`);
      if (state === "error")
        assert.match(await page.locator("#status").textContent(), /^15:\d+ error: \S/, `${label}: the first error, by its place`);
      if (!phone) assert.ok(await shownLines(page) >= 10, `${label}: ${await shownLines(page)} source lines shown`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, label);
      assert.deepEqual(await accessibilityFaults(page), [], `${label}: axe-core`);
      assert.deepEqual(page.errors, [], label);
      await closePage(page);
    }
  });
}

test("laptop: the header is one row, and the Share field appears only after Share", async () => {
  for (const [width, height] of SIZES.filter(([w]) => w > 800)) {
    const page = await openPage(session, "", { viewport: { width, height } });
    const row = async () => {
      const boxes = await page.locator("header > :is(h1, label, button, select)").evaluateAll(
        (items) => items.filter((el) => el.offsetParent !== null).map((el) => el.getBoundingClientRect()));
      return boxes.every((b) => b.top < boxes[0].bottom && b.bottom > boxes[0].top);
    };
    assert.equal(await row(), true, `${width}: one row`);
    assert.equal(await page.getByLabel("Share link").isVisible(), false);
    await page.getByRole("button", { name: "Share" }).click();
    assert.equal(await page.getByLabel("Share link").isVisible(), true);
    assert.match(await page.getByLabel("Share link").inputValue(), /#source=/);
    await closePage(page);
  }
});

test("phone: stepping never moves the step controls, and the current line stays in view", async () => {
  const page = await openPage(session, shareFragment(SOURCE, "12 18\n"), { viewport: { width: 390, height: 844 } });
  await STATES.stepping(page);
  const where = () => page.getByRole("button", { name: "Step", exact: true }).boundingBox();
  const first = await where();
  assert.ok(first.y + first.height <= 844, JSON.stringify(first));
  for (const name of ["Next line", "Next line", "Back", "Step", "Next line", "Back line"]) {
    const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
    await page.getByRole("button", { name, exact: true }).click();
    await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b && document.body.dataset.stepping !== "continuing", before);
    assert.deepEqual(await where(), first, `after ${name}`);
    assert.deepEqual(await hidden(page, ["#source .cm-tern-current", "#status", "#step-count"]), [], `after ${name}`);
  }
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
