// The page's messages on their tokens: the editor underlines each token a
// message names and marks its line in the gutter, the Messages pane shows
// the CLI's messages as it writes them, each with the line:column -W gives
// it, then -W's warnings, and a click on a message's place puts the cursor
// on its token. Warnings are always shown.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, typeSource, expectMessages, messageRows } from "./harness.mjs";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

const marked = (severity) =>
  page.locator(`#source .cm-lintRange-${severity}`).allTextContents();

const cursor = () =>
  page.evaluate(() => {
    const view = window.ternPlayground.sourceView;
    const head = view.state.selection.main.head;
    const line = view.state.doc.lineAt(head);
    return { line: line.number, offset: head - line.from, focused: view.hasFocus };
  });

// Each source, the tokens underlined as errors and as warnings, and the lines
// that carry a gutter mark. Where an error and a warning name one token, the
// error's underline is the one drawn.
const cases = [
  { source: "read a\nif a == 3 { write 1 }\n", errors: ["="], warnings: [], gutter: [2] },
  { source: "x = 1\nz 3\nw = 4\n", errors: ["3"], warnings: [], gutter: [2] },
  { source: "x = 70000\nwrite x\n", errors: ["70000"], warnings: [], gutter: [1] },
  { source: "read 70000\nwrite 1\n", errors: ["70000"], warnings: [], gutter: [1] },
  { source: "read x\nif x > 0 { write 1 } else if x < 0 { write 2 }\n", errors: [], warnings: ["else"], gutter: [2] },
  { source: "read n\nwrite n - n / 10 * 10\n", errors: [], warnings: ["/"], gutter: [2] },
  { source: "write cuont\n", errors: [], warnings: ["cuont"], gutter: [1] },
  { source: "x = 1 \u00e9\u00e9 write x\n", errors: [], warnings: ["\u00e9\u00e9"], gutter: [1] },
  { source: "x = 1\nwrite 1 } write 2\n", errors: [], warnings: ["}"], gutter: [2] },
  { source: "Read x\n", errors: ["x"], warnings: ["Read"], gutter: [1] },
  { source: "\u00e9 write 1 & 2\n", errors: ["2"], warnings: ["\u00e9", "&"], gutter: [1] },
  { source: "read n write n\n", errors: [], warnings: [], gutter: [] },
  // A control character shows as a placeholder, which the underline wraps,
  // alone or in a run with a character shown as it is.
  { source: "write 1\u0007\n", errors: [], warnings: ["U+0007"], gutter: [1] },
  { source: "write 1 \u00e9\u0001 write 2\n", errors: [], warnings: ["\u00e9U+0001"], gutter: [1] },
];

test("each message underlines its token and marks its line in the gutter", async () => {
  for (const c of cases) {
    await typeSource(page, c.source);
    assert.deepEqual(await marked("error"), c.errors, `errors of ${JSON.stringify(c.source)}`);
    assert.deepEqual(await marked("warning"), c.warnings, `warnings of ${JSON.stringify(c.source)}`);
    const gutterLines = await page.evaluate(() => {
      const view = window.ternPlayground.sourceView;
      return [...document.querySelectorAll("#source .cm-lint-marker")].map((marker) => {
        const box = marker.getBoundingClientRect();
        return view.state.doc.lineAt(view.posAtCoords({ x: view.contentDOM.getBoundingClientRect().left + 1, y: box.top + box.height / 2 })).number;
      });
    });
    assert.deepEqual(gutterLines, c.gutter, `gutter of ${JSON.stringify(c.source)}`);
  }
});

test("a help for what another language taught underlines its bytes and follows the warnings in Messages", async () => {
  // "++" first on its line is "+ +" to Tern, and valid: its help is alone on
  // its bytes; the others share theirs with a message or warning, whose mark is drawn.
  const source = "count = 1\n++count\nwrite cuont\nwrite count % 2\n";
  await typeSource(page, source);
  assert.deepEqual(await marked("info"), ["++"]);
  const native = await expectMessages(page, source);
  assert.deepEqual(native.warnings.filter((w) => w.kind === "help").map((w) => w.place), ["2:1", "3:7", "4:13"]);
  const rows = await messageRows(page);
  assert.ok(rows.some((r) => r.place === "3:7" && r.text === "help: did you mean 'count'? It is read into or assigned, and 'cuont' never is"),
            JSON.stringify(rows));
  assert.deepEqual(page.errors, []);
});

test("a message at the end of the source marks the place after the last token", async () => {
  await typeSource(page, "read n\nwrite\n");
  assert.equal(await page.locator("#source .cm-lintPoint, #source .cm-lintRange").count(), 1);
  assert.deepEqual(await marked("error"), []);
});

test("Messages shows the CLI's messages, each at its place, then the warnings", async () => {
  for (const c of cases) {
    await typeSource(page, c.source);
    await expectMessages(page, c.source);
  }
});

test("a placed error names its line once, by its place; the CLI's exact text is its title", async () => {
  const source = "read a\nif a = 3 { write 1 }\nz 3\n";
  await typeSource(page, source);
  const rows = await messageRows(page);
  const errors = rows.filter((r) => r.place && !r.text.startsWith("warning"));
  assert.ok(errors.length > 0);
  const texts = page.locator("#messages .tern-message-error .tern-message-text");
  for (const [i, row] of errors.entries()) {
    // The place, then "error: " and the message: no second line number.
    assert.match(row.shown, /^error: \D/, row.shown);
    assert.equal(row.shown, `error: ${row.text.replace(/^(?:error\(\d+\)|\d+): /, "")}`);
    assert.equal(await texts.nth(i).getAttribute("title"), `ternc prints: ${row.text}`);
  }
  await expectMessages(page, source);
});

test("clicking a message's place, or Enter on it, puts the cursor on its token", async () => {
  // The plain messages come in the order found, the missing operand of
  // "y =" first; -W writes them in the order of their places.
  const source = "x = 1\n\tread n\nwrite n - n / 10 * 10\nwrite \u00e9 cuont\ny =\n= 2\n";
  await typeSource(page, source);
  await expectMessages(page, source);
  const rows = await messageRows(page);
  assert.deepEqual(rows.map((r) => [r.place, r.text.split(": ")[0]]), [
    ["6:4", "7"], ["6:1", "6"], ["6:3", "7"], ["3:13", "warning"], ["4:7", "warning"], ["4:10", "warning"],
  ]);
  const buttons = page.getByRole("log", { name: "Messages" }).getByRole("button");
  assert.deepEqual(await buttons.allTextContents(), rows.map((r) => r.place));
  // Column 13 of line 3 is the "/"; the "\u00e9" is two bytes but one character.
  const expected = [
    { line: 6, offset: 3 },
    { line: 6, offset: 0 },
    { line: 6, offset: 2 },
    { line: 3, offset: 12 },
    { line: 4, offset: 6 },
    { line: 4, offset: 8 },
  ];
  for (let i = 0; i < expected.length; i++) {
    await page.getByLabel("Source").click();
    await page.keyboard.press("Control+Home");
    await buttons.nth(i).click();
    assert.deepEqual(await cursor(), { ...expected[i], focused: true }, rows[i].place);
  }
  await page.keyboard.press("Control+Home");
  await buttons.nth(5).focus();
  await page.keyboard.press("Enter");
  assert.deepEqual(await cursor(), { ...expected[5], focused: true });
  assert.deepEqual(page.errors, []);
});
