// Step through in the page: countdown with input 2, forwards by instruction,
// call, line and breakpoint, and back again to the same states; flags left
// undefined by imul; a divide error while stepping; the keys; and how fast
// a step, a step back and Continue are.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, afterCompile, typeSource } from "./harness.mjs";
import { STEP_CLICK } from "./stepclick.mjs";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

const button = (name) => page.getByRole("button", { name, exact: true });

// Everything the step panes show, as text.
function panes() {
  return page.evaluate(() => {
    const rows = (id) => [...document.querySelectorAll(`#${id} tbody tr`)];
    const registers = {};
    for (const row of rows("registers")) {
      const cells = [...row.querySelectorAll("td")].map((td) => td.textContent);
      registers[row.dataset.name] = cells.length >= 2 ? { hex: cells[0], dec: Number(cells[1]), changed: row.classList.contains("changed") }
                                                       : { value: cells[0], changed: row.classList.contains("changed") };
    }
    const stack = rows("stack").filter((row) => row.cells.length === 4)
      .map((row) => ({ address: row.cells[0].textContent, dec: Number(row.cells[2].textContent), holds: row.cells[3].textContent }));
    const variables = {};
    for (const row of rows("variables"))
      variables[row.dataset.name] = { value: Number(row.querySelector("td").textContent), changed: row.classList.contains("changed") };
    const current = (id) => document.querySelector(`#${id} .cm-tern-current`)?.textContent ?? null;
    return {
      count: document.getElementById("step-count").textContent,
      registers,
      stack,
      variables,
      inputRead: document.querySelector("#input-read mark")?.textContent ?? "",
      output: document.getElementById("output").textContent,
      source: current("source"),
      asm: current("assembly"),
      messages: document.getElementById("messages").textContent,
      where: document.getElementById("step-where").textContent,
    };
  });
}

// Clicks a control and waits for the panes it shows.
async function press(name, times = 1) {
  for (let i = 0; i < times; i++) {
    const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
    await button(name).click();
    await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b && document.body.dataset.stepping !== "continuing", before);
  }
  return panes();
}

async function startStepping(input) {
  await page.getByLabel("Input", { exact: true }).fill(input);
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await button("Step through").click();
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, before, { timeout: 30000 });
  return panes();
}

// Clicks the breakpoint gutter beside a source line.
async function toggleBreakpoint(line) {
  const row = await page.locator("#source .cm-line").nth(line - 1).boundingBox();
  const gutter = await page.locator("#source .cm-tern-breakpoints").boundingBox();
  await page.mouse.click(gutter.x + gutter.width / 2, row.y + row.height / 2);
}

// Presses Back until the count is COUNT.
async function backTo(count) {
  await page.evaluate(`(async () => {
    const press = ${STEP_CLICK};
    const shown = () => Number(/\\d+/.exec(document.getElementById("step-count").textContent)[0]);
    while (shown() > ${count} && !document.getElementById("step-back").disabled) await press("step-back");
  })()`);
  return panes();
}

const stepNumber = (shown) => Number(/^Step (\d+)(?: of \d+)?$/.exec(shown.count)[1]);

test("countdown with input 2, step by step and back", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  const start = await startStepping("2");
  assert.equal(start.count, "Step 0");
  // The panes by their accessible names; "Step N" is a status.
  for (const name of ["Registers", "Stack", "Variables"])
    assert.equal(await page.getByRole("region", { name, exact: true }).isVisible(), true, name);
  assert.equal(await page.getByRole("status").filter({ hasText: /^Step \d+$/ }).textContent(), "Step 0");
  // The program's set-up comes first: it belongs to no source line.
  assert.equal(start.source, null);
  assert.equal(start.asm, "    mov ax,@data");
  assert.deepEqual(start.variables, { n: { value: 0, changed: false } });
  assert.equal(start.inputRead, "");
  assert.equal(start.output, "");
  for (const name of ["AX", "BX", "CX", "DX", "SI", "DI", "BP", "SP", "IP", "ZF", "SF", "OF", "CF"])
    assert.ok(start.registers[name], `${name} is shown`);
  assert.match(start.messages, /step through: paused at step 0/);
  const states = [start];
  const first = await press("Next line");
  assert.equal(first.source, "read n");
  assert.equal(first.asm, "call getdec");
  assert.equal(first.registers.AX.changed, true); // the data segment
  states.push(first);

  // The read's call as one step: the number is in AX and the input read.
  const read = await press("Step over");
  assert.ok(stepNumber(read) > 20, read.count);
  assert.equal(read.registers.AX.dec, 2);
  assert.equal(read.registers.AX.hex, "0002");
  assert.equal(read.registers.AX.changed, true);
  assert.equal(read.inputRead, "2");
  assert.equal(read.asm, "mov  n,ax");
  states.push(read);

  const stored = await press("Step");
  assert.equal(stepNumber(stored), stepNumber(read) + 1);
  assert.deepEqual(stored.variables, { n: { value: 2, changed: true } });
  assert.equal(stored.registers.AX.changed, false);
  states.push(stored);

  // Into newline: its pushes are the caller's registers, under the return.
  const inNewline = await press("Step", 3);
  assert.match(inNewline.where, /^in newline: /);
  assert.equal(inNewline.asm, "call newline");
  assert.deepEqual(inNewline.stack.slice(0, 3).map((w) => w.holds), ["saved BX", "saved AX", "return to main"]);
  states.push(inNewline);

  // Out of the library, then the loop's test: n, then 0, on the stack.
  const head = await press("Next line");
  assert.equal(head.source, "while n > 0 {");
  assert.equal(head.output, "\n");
  assert.equal(head.where, "");
  states.push(head);
  const pushedN = await press("Step", 2);
  assert.deepEqual(pushedN.stack[0], { address: "FFFC", dec: 2, holds: "n" });
  const pushedZero = await press("Step", 2);
  assert.deepEqual(pushedZero.stack.slice(0, 2).map((w) => [w.dec, w.holds]), [[0, "0"], [2, "n"]]);
  states.push(pushedZero);
  const compared = await press("Step", 3); // pop ax, pop cx, cmp cx,ax
  assert.equal(compared.asm, "mov ax,0");
  assert.deepEqual(["ZF", "SF", "OF", "CF"].map((f) => compared.registers[f].value), ["0", "0", "0", "0"]);
  assert.equal(compared.registers.CX.dec, 2);
  const truth = await press("Step", 4); // mov ax,0; jle (not taken); mov ax,1; push ax
  assert.deepEqual(truth.stack[0], { address: "FFFC", dec: 1, holds: "(n > 0)" });
  states.push(truth);

  const write = await press("Next line");
  assert.equal(write.source, "  write n");
  assert.deepEqual(write.stack, []);
  const subtract = await press("Next line");
  assert.equal(subtract.source, "  n = n - 1");
  assert.equal(subtract.output, "\n2\n");
  states.push(subtract);
  const product = await press("Step", 8); // the operands, the pops, sub, push
  assert.deepEqual(product.stack[0], { address: "FFFC", dec: 1, holds: "n - 1" });

  // A breakpoint on the write: Continue stops there with n now 1.
  await toggleBreakpoint(3);
  const atWrite = await press("Continue");
  assert.equal(atWrite.source, "  write n");
  assert.deepEqual(atWrite.variables, { n: { value: 1, changed: true } });
  states.push(atWrite);
  await toggleBreakpoint(3);
  const ended = await press("Continue");
  assert.equal(ended.output, "\n2\n1\n");
  assert.match(ended.messages, /step through: the program ended after \d+ instructions/);
  assert.equal(await button("Step").isDisabled(), true);
  assert.equal(await button("Continue").isDisabled(), true);

  // Back: the end is undone, and every state seen comes back the same.
  const beforeEnd = await press("Back");
  assert.equal(stepNumber(beforeEnd), stepNumber(ended) - 1);
  assert.equal(await button("Step").isDisabled(), false);
  for (const state of states.reverse()) {
    const shown = await backTo(stepNumber(state));
    const strip = (s) => ({ ...s, messages: undefined, count: stepNumber(s), registers: Object.fromEntries(Object.entries(s.registers).map(([k, v]) => [k, { ...v, changed: undefined }])), variables: Object.fromEntries(Object.entries(s.variables).map(([k, v]) => [k, v.value])) });
    assert.deepEqual(strip(shown), strip(state), state.count);
  }
  const backAtStart = await panes();
  // The end was met on the way: the count says of how many.
  assert.match(backAtStart.count, /^Step 0 of \d+$/);
  assert.equal(await button("Back").isDisabled(), true);
  await button("Stop").click();
  assert.equal(await page.locator("#stepper").isHidden(), true);
});

test("Last and First go to either end, the slider to any step; the end says plainly that the program ended", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await startStepping("3");
  const seven = await press("Step", 7);
  assert.equal(seven.count, "Step 7", "the end is not known yet");
  const last = await press("Last");
  const end = stepNumber(last);
  assert.equal(last.count, `Step ${end} of ${end}`);
  assert.match(last.messages, new RegExp(`step through: the program ended after ${end} instructions`));
  assert.match(await page.getByRole("status", { name: "Status" }).textContent(), /the program ended/);
  assert.equal(last.where, "", "no routine is named once the program has ended");
  assert.equal(last.output, "\n3\n2\n1\n");
  assert.equal(await button("Step").isDisabled(), true);
  const first = await press("First");
  assert.equal(first.count, `Step 0 of ${end}`);
  assert.equal(first.output, "");
  // The slider: to a step of the middle, forwards and back, as Step gets there.
  const slider = page.getByRole("slider", { name: "Go to step" });
  assert.equal(await slider.getAttribute("max"), String(end));
  const jump = async (to) => {
    const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
    await slider.fill(String(to));
    await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, before);
    return panes();
  };
  const middle = Math.floor(end / 2);
  const jumped = await jump(middle);
  assert.equal(jumped.count, `Step ${middle} of ${end}`);
  await press("First");
  const stepped = await press("Step", middle);
  // The same machine state either way (what changed since the step before differs).
  const state = (s) => ({ ...s, messages: undefined, registers: Object.fromEntries(Object.entries(s.registers).map(([k, v]) => [k, { ...v, changed: undefined }])),
                          variables: Object.fromEntries(Object.entries(s.variables).map(([k, v]) => [k, v.value])) });
  assert.deepEqual(state(jumped), state(stepped));
  assert.equal((await jump(3)).count, `Step 3 of ${end}`);
  await button("Stop").click();
});

test("Back line goes to the statement before; Next line comes back to it", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await startStepping("2");
  const lines = [];
  for (let i = 0; i < 6; i++) lines.push(await press("Next line"));
  // The jump back to the loop's test is no statement of its own.
  assert.deepEqual(lines.map((s) => s.source), ["read n", "while n > 0 {", "  write n", "  n = n - 1", "while n > 0 {", "  write n"]);
  assert.deepEqual(lines.map((s) => s.asm), ["call getdec", "mov ax,n", "mov ax,n", "mov ax,n", "mov ax,n", "mov ax,n"]);
  for (let i = 4; i >= 0; i--) {
    const back = await press("Back line");
    assert.equal(back.count, lines[i].count);
  }
  await button("Stop").click();
});

test("a breakpoint on a loop's line stops once a turn, at its test", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await startStepping("2");
  await toggleBreakpoint(2);
  const stops = [];
  for (let i = 0; i < 4; i++) {
    const shown = await press("Continue");
    stops.push([shown.source, shown.asm, shown.variables.n.value]);
    if (i < 3) assert.match(shown.messages, /paused at step \d+, at the breakpoint on line 2$/);
  }
  assert.deepEqual(stops, [
    ["while n > 0 {", "mov ax,n", 2],
    ["while n > 0 {", "mov ax,n", 1],
    ["while n > 0 {", "mov ax,n", 0],
    [null, null, 0],
  ]);
  assert.match((await panes()).messages, /the program ended/);
  await toggleBreakpoint(2);
  await button("Stop").click();
});

test("F9 sets and clears a breakpoint on the cursor's line, as its title says", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  assert.match(await page.locator("#source .cm-tern-breakpoints").getAttribute("title"), /press F9 on the cursor's line/);
  await startStepping("2");
  // The cursor to line 2 from the keyboard, then F9.
  await page.getByLabel("Source").focus();
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("ArrowDown");
  // The marks shown (the gutter's hidden spacer holds one too).
  const marks = () => page.locator('#source .cm-tern-breakpoints .cm-gutterElement:not([style*="hidden"]) .cm-tern-breakpoint').count();
  assert.equal(await marks(), 0);
  await page.keyboard.press("F9");
  assert.equal(await marks(), 1);
  const stopped = await press("Continue");
  assert.match(stopped.messages, /at the breakpoint on line 2$/);
  await page.getByLabel("Source").focus();
  await page.keyboard.press("F9");
  assert.equal(await marks(), 0);
  assert.match((await press("Continue")).messages, /the program ended/);
  await button("Stop").click();
});

test("flags that imul leaves undefined are shown as undefined", async () => {
  await typeSource(page, "x = 3 * -4\nwrite x\n");
  await startStepping("");
  let shown = await panes();
  while (shown.asm !== "push ax" || shown.registers.AX.dec !== -12) shown = await press("Step");
  assert.equal(shown.registers.AX.hex, "FFF4");
  assert.deepEqual(["ZF", "SF", "OF", "CF"].map((f) => shown.registers[f].value), ["undefined", "undefined", "0", "0"]);
  const pushed = await press("Step");
  assert.equal(pushed.stack[0].holds, "3 * -4");
  await button("Stop").click();
});

test("a divide error while stepping names its line, keeps the output, and can be stepped back", async () => {
  await typeSource(page, "x = 0\nwrite 5\nwrite 7 / x\n");
  await startStepping("");
  const stopped = await press("Continue");
  assert.match(stopped.messages, /divide error at line 3: division by zero, or a quotient that does not fit in a word/);
  assert.equal(stopped.output, "5\n");
  assert.equal(await button("Step").isDisabled(), true);
  const back = await press("Back");
  assert.equal(back.asm, "idiv cx");
  assert.equal(back.registers.CX.dec, 0);
  await button("Stop").click();
});

test("each control has its key, shown in its title", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await page.getByLabel("Input", { exact: true }).fill("");
  await page.getByLabel("Source").click();
  const before = await page.evaluate(() => document.body.dataset.stepped ?? "");
  await page.keyboard.press("Control+Shift+Enter");
  await page.waitForFunction((b) => (document.body.dataset.stepped ?? "") !== b, before, { timeout: 30000 });
  const keys = { "Step": "Alt+S", "Step over": "Alt+O", "Next line": "Alt+N", "Back": "Alt+B", "Back line": "Alt+Shift+B", "Continue": "Alt+C" };
  for (const [name, key] of Object.entries(keys)) assert.match(await button(name).getAttribute("title"), new RegExp(`\\(${key.replaceAll("+", "\\+")}\\)$`), name);
  assert.match(await button("Step through").getAttribute("title"), /Ctrl\+Shift\+Enter/);
  assert.match(await button("Stop").getAttribute("title"), /Escape/);
  const step = async (key) => {
    const b = await page.evaluate(() => document.body.dataset.stepped);
    await page.keyboard.press(key);
    await page.waitForFunction((x) => document.body.dataset.stepped !== x && document.body.dataset.stepping !== "continuing", b);
    return panes();
  };
  assert.equal((await step("Alt+S")).count, "Step 1");
  assert.equal((await step("Alt+B")).count, "Step 0");
  assert.equal((await step("Alt+N")).source, "read n");
  const over = await step("Alt+O");
  assert.equal(over.registers.AX.dec, 0); // no input: getdec returns 0
  assert.equal((await step("Alt+N")).source, "while n > 0 {");
  assert.equal((await step("Alt+Shift+B")).source, "read n");
  assert.match((await step("Alt+C")).messages, /the program ended/);
  // The source is unchanged by the keys, and Escape ends the stepping.
  assert.equal(await page.evaluate(() => window.ternPlayground.sourceView.state.doc.toString()).then((t) => t.startsWith("read n")), true);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.body.dataset.stepping === "no");
});

test("variables the assembly spells otherwise show under their own names", async () => {
  await typeSource(page, "ax = 5\nAX = -7\nwrite ax + AX\n");
  await startStepping("");
  assert.equal((await press("Next line", 3)).source, "write ax + AX");
  const operands = await press("Step", 4);
  assert.deepEqual(operands.stack.map((w) => [w.dec, w.holds]), [[-7, "AX"], [5, "ax"]]);
  assert.deepEqual(operands.variables, { ax: { value: 5, changed: false }, AX: { value: -7, changed: false } });
  const ended = await press("Continue");
  assert.equal(ended.output, "-2\n");
  await button("Stop").click();
});

test("a program the compiler refuses is not stepped", async () => {
  await typeSource(page, "read a\nwrite a +");
  await button("Step through").click();
  await page.waitForFunction(() => /step through: not started/.test(document.getElementById("messages").textContent));
  assert.match(await page.getByLabel("Messages").textContent(), /^2:10 error: missing identifier$/m);
  assert.equal(await page.locator("#stepper").isHidden(), true);
  assert.equal(await page.evaluate(() => document.body.dataset.stepping), "no");
});

test("an edit ends the stepping, and Run works after it", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await startStepping("2");
  assert.equal(await button("Run").isDisabled(), true);
  await typeSource(page, "write 4\n");
  assert.equal(await page.evaluate(() => document.body.dataset.stepping), "no");
  assert.equal(await button("Run").isDisabled(), false);
});

test("Continue on an endless loop keeps the page responsive and stops at the budget", async () => {
  await typeSource(page, "x = 1\nwhile 1 {\n  x = x + 1\n}\n");
  await startStepping("");
  await button("Continue").click();
  // While it runs, the page answers and the count moves on.
  const counts = [];
  for (let i = 0; i < 3; i++) {
    counts.push(await page.evaluate(() => document.getElementById("step-count").textContent));
    await page.waitForTimeout(150);
  }
  assert.equal(await page.evaluate(() => document.body.dataset.stepping), "continuing");
  assert.ok(new Set(counts).size === 3, counts.join(", "));
  await page.waitForFunction(() => document.body.dataset.stepping === "paused", null, { timeout: 60000 });
  const stopped = await panes();
  assert.match(stopped.messages, /step through: stopped after 10000000 instructions: the program did not end/);
  assert.equal(stopped.count, "Step 10000000 of 10000000");
  assert.equal(await button("Continue").isDisabled(), true);
  assert.equal((await press("Back")).count, "Step 9999999 of 10000000");
  await button("Stop").click();
});

test("a Continue runs off the page's thread: its count shown as it goes, no long block, Back after it, Stop within 100 ms", async () => {
  await typeSource(page, "x = 1\nwhile x > 0 {\n  x = x + 1\n  if x > 30000 { x = 1 }\n}\n");
  await startStepping("");
  // A probe of the page's thread: a timer every 10 ms, and the longest gap
  // between two of its turns.
  await page.evaluate(() => {
    const probe = { longest: 0, last: performance.now(), on: true };
    const tick = () => {
      const now = performance.now();
      probe.longest = Math.max(probe.longest, now - probe.last);
      probe.last = now;
      if (probe.on) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    window.stepProbe = probe;
  });
  const longest = async () => page.evaluate(() => {
    window.stepProbe.on = false;
    return window.stepProbe.longest;
  });
  await button("Continue").click();
  const counts = [];
  for (let i = 0; i < 4; i++) {
    await page.waitForTimeout(120);
    counts.push(stepNumber(await panes()));
  }
  assert.equal(await page.evaluate(() => document.body.dataset.stepping), "continuing");
  assert.match((await panes()).messages, /step through: continuing/);
  assert.ok(counts.every((c, i) => i === 0 || c > counts[i - 1]), `the count goes on: ${counts.join(", ")}`);
  await page.waitForFunction(() => document.body.dataset.stepping === "paused", null, { timeout: 60000 });
  const whole = await longest();
  const stopped = await panes();
  assert.match(stopped.messages, /step through: stopped after 10000000 instructions: the program did not end/);
  assert.equal((await press("Back")).count, "Step 9999999 of 10000000");
  assert.equal((await press("Step")).count, "Step 10000000 of 10000000");

  // From the first step again, Continue, and Stop while it runs: the page
  // ends the stepping at once, the worker within 100 ms.
  await press("First");
  await button("Continue").click();
  await page.waitForFunction(() => document.body.dataset.stepping === "continuing");
  await page.waitForTimeout(200);
  const ended = await page.evaluate(async () => {
    delete document.body.dataset.stepEnded;
    document.getElementById("stop").click();
    const stepping = document.body.dataset.stepping;
    while (document.body.dataset.stepEnded === undefined) await new Promise((resolve) => setTimeout(resolve, 1));
    return { stepping, ...JSON.parse(document.body.dataset.stepEnded) };
  });
  console.log(`continue: the page's longest block ${whole.toFixed(0)} ms over ${counts.at(-1)}+ instructions; stop: ended by the worker in ${ended.ms.toFixed(1)} ms`);
  assert.equal(ended.stepping, "no");
  assert.equal(ended.answered, true, "the worker ended the Continue itself");
  assert.ok(ended.ms < 100, `Stop took ${ended.ms} ms`);
  assert.ok(whole < 200, `the page's thread was blocked for ${whole} ms`);
  assert.match((await panes()).messages, /step through: ended by Stop at step \d+/);
  // The worker takes the next session.
  assert.equal((await startStepping("")).count, "Step 0");
  await button("Stop").click();
});

test("the stepper's questions: the view after each step, goTo, ask and the Why methods, at the step shown", async () => {
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  await startStepping("2");
  const stepper = (call) => page.evaluate(`(async () => {
    const answer = await window.ternPlayground.stepper.${call};
    return { answer, view: window.ternPlayground.stepView, count: document.getElementById("step-count").textContent };
  })()`);
  const started = await stepper("goTo(0)");
  assert.deepEqual(started.view, { count: 0, end: null, stop: "running", line: 0, variables: [{ name: "n", value: 0 }], output: "" });
  // Forward past the read and the first write, then back; each shown as a step is.
  const later = await stepper("goTo(200)");
  assert.equal(later.count, "Step 200");
  assert.equal(later.view.count, 200);
  assert.equal(later.view.output, "\n2\n");
  assert.deepEqual(later.view.variables, [{ name: "n", value: Number((await panes()).variables.n.value) }]);
  const back = await stepper("goTo(40)");
  assert.equal(back.count, "Step 40");
  const marked = await page.evaluate(() => [...document.querySelectorAll("#source .cm-line")].findIndex((l) => l.classList.contains("cm-tern-current")) + 1);
  assert.ok(marked > 0);
  assert.equal(back.view.line, marked);
  // ask and the Why object's own method reach the same record.
  const asked = await stepper("ask('n')");
  assert.match(asked.answer, /^why n: /);
  assert.equal((await stepper("why('answer', 'n')")).answer, asked.answer);
  assert.deepEqual((await stepper("why('statement', 0)")).answer, { step: 3, line: 1, evaluation: "read n" });
  // Moves asked for together are done in order, each before the next.
  const [one, two] = await page.evaluate(async () => {
    const s = window.ternPlayground.stepper;
    const first = s.goTo(10).then(() => window.ternPlayground.stepView.count);
    const second = s.goTo(12).then(() => window.ternPlayground.stepView.count);
    return Promise.all([first, second]);
  });
  assert.deepEqual([one, two], [10, 12]);
  await button("Stop").click();
  const none = await stepper("ask('n')");
  assert.equal(none.answer, null);
  assert.equal(none.view, null);
});

// A loop of about a million instructions.
const LONG = "n = 0\nwhile n < 30000 {\n  n = n + 1\n  m = m + n * 2\n}\nwrite n\n";

test("a step and a step back fit in a frame; Continue runs a million instructions within a second", async () => {
  await typeSource(page, LONG);
  await startStepping("");
  const timed = (id) => page.evaluate(`(${STEP_CLICK})(${JSON.stringify(id)})`);
  const steps = [];
  const backs = [];
  for (let i = 0; i < 40; i++) steps.push(await timed("step-one"));
  for (let i = 0; i < 40; i++) backs.push(await timed("step-back"));
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const worst = (v) => Math.max(...v);
  const [started, shownBefore] = await page.evaluate(() => [performance.now(), document.body.dataset.stepped]);
  await button("Continue").click();
  await page.waitForFunction((b) => document.body.dataset.stepped !== b && document.body.dataset.stepping === "paused", shownBefore, { timeout: 60000 });
  const shown = await panes();
  const ms = (await page.evaluate(() => Number(document.body.dataset.stepped))) - started;
  const count = stepNumber(shown);
  console.log(`step: median ${median(steps).toFixed(2)} ms, worst ${worst(steps).toFixed(2)} ms; back: median ${median(backs).toFixed(2)} ms, worst ${worst(backs).toFixed(2)} ms`);
  console.log(`continue: ${count} instructions in ${ms.toFixed(0)} ms (${(count / ms / 1000).toFixed(2)} M/s)`);
  assert.equal(shown.output, "30000\n");
  assert.ok(count > 1000000, `${count} instructions`);
  assert.ok(median(steps) < 16 && median(backs) < 16, "a step within a frame");
  assert.ok(ms / (count / 1e6) < 1000, `${ms} ms for ${count} instructions`);
  await button("Stop").click();
});

test("none of the stepping raised a page error or asked another origin for anything", () => {
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.foreign, []);
});
