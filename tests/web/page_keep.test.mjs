// The page never loses the learner's work or shows output that is not
// the program's: the draft survives a reload; a link, an example or a file
// that replaces an edited program keeps it one click away; a run stops when
// its program is replaced, and Output says when it is from an earlier
// version; every stop keeps the output before it; damaged and oversized
// links say so; Save and Open; the time limit field refuses what is not a
// positive number.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { useBrowser, openPage, closePage, typeSource, sourceText, messagesText, run, afterCompile } from "./harness.mjs";
import { shareFragment } from "../../web/src/keep/share.js";
import { EXAMPLES } from "../../web/src/keep/examples.js";

const session = useBrowser();

const notice = (page) => page.getByRole("status", { name: "Notice" });
const inputText = (page) => page.getByLabel("Input", { exact: true }).inputValue();
const outputNote = (page) => page.locator("#output-note").textContent();

// Another tab of the same browser (the same local storage) at FRAGMENT.
async function sameBrowser(page, fragment = "") {
  const other = await page.context().newPage();
  other.errors = [];
  other.on("pageerror", (error) => other.errors.push(error.message));
  await other.goto(session.url + fragment);
  await other.waitForFunction(() => document.body.dataset.compiled !== undefined);
  return other;
}

async function reload(page) {
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.compiled !== undefined);
}

test("the draft, source and input, is kept as typed and comes back on reload", async () => {
  const page = await openPage(session);
  await typeSource(page, "read a\nwrite a * a\n");
  await page.getByLabel("Input", { exact: true }).fill("12\n");
  // At once, before any pause: a reload right after typing keeps it too.
  await reload(page);
  assert.equal(await sourceText(page), "read a\nwrite a * a\n");
  assert.equal(await inputText(page), "12\n");
  assert.equal(await page.getByLabel("Example").inputValue(), "");

  // After Share and an edit, the reload brings back the edit, not the link.
  await page.getByRole("button", { name: "Share" }).click();
  assert.match(page.url(), /#source=/);
  await typeSource(page, "read a\nwrite a + 1\n");
  assert.doesNotMatch(page.url(), /#/, "an edited program is no longer the link's");
  await reload(page);
  assert.equal(await sourceText(page), "read a\nwrite a + 1\n");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a link shows its program and offers to restore a different kept draft", async () => {
  const page = await openPage(session);
  await typeSource(page, "write 111\n");
  await page.getByLabel("Input", { exact: true }).fill("my input");
  const linked = await sameBrowser(page, shareFragment("write 222\n", "7\n"));
  assert.equal(await sourceText(linked), "write 222\n");
  assert.equal(await inputText(linked), "7\n");
  assert.match(await notice(linked).textContent(), /a different draft was kept in this browser/);
  await afterCompile(linked, () => linked.getByRole("button", { name: "Restore my draft" }).click());
  assert.equal(await sourceText(linked), "write 111\n");
  assert.equal(await inputText(linked), "my input");
  // The same draft as the link's: nothing to offer.
  const same = await sameBrowser(page, shareFragment("write 111\n", "my input"));
  assert.equal(await notice(same).isHidden(), true);
  assert.deepEqual([...linked.errors, ...same.errors], []);
  await closePage(page);
});

test("an example that replaces an edited program keeps it one click away", async () => {
  const page = await openPage(session);
  // An example as it was loaded is not the user's work: nothing is put aside.
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  assert.equal(await notice(page).isHidden(), true);
  // Nor after a reload, which shows the example by name.
  await reload(page);
  assert.equal(await page.getByLabel("Example").inputValue(), "gcd");
  await afterCompile(page, () => page.getByLabel("Example").selectOption("prime"));
  assert.equal(await notice(page).isHidden(), true);
  await typeSource(page, "write 12345\n");
  await afterCompile(page, () => page.getByLabel("Example").selectOption("countdown"));
  assert.equal(await sourceText(page), EXAMPLES.find((e) => e.name === "countdown").source);
  assert.match(await notice(page).textContent(), /The example countdown replaced your program/);
  await afterCompile(page, () => page.getByRole("button", { name: "Bring back my program" }).click());
  assert.equal(await sourceText(page), "write 12345\n");
  // And it is the kept draft again.
  await reload(page);
  assert.equal(await sourceText(page), "write 12345\n");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

// It writes a number every 20,000 or so instructions: slowly enough not to
// reach the output cap within the seconds a test lets it run.
const ENDLESS_WRITER = "x = 0\nwhile 1 {\n  x = x + 1\n  write x\n  y = 0\n  while y < 2000 { y = y + 1 }\n}\n";

// Starts a run of what the page holds and waits until it runs.
async function startRunning(page) {
  const before = await page.evaluate(() => document.body.dataset.ran ?? "");
  await page.getByRole("button", { name: "Run" }).click();
  await page.waitForFunction(() => /run: running/.test(document.getElementById("messages").textContent));
  return () => page.waitForFunction((b) => (document.body.dataset.ran ?? "") !== b, before, { timeout: 10000 });
}

test("a run belongs to its program: an edit, an example or a link stops it, and Output says it is earlier", async () => {
  const page = await openPage(session);
  await page.getByLabel("Time limit in seconds").fill("60");
  const replacements = [
    ["the program was edited", () => typeSource(page, "write 1\n")],
    ["an example was chosen", () => afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"))],
    ["a link was opened", () => afterCompile(page, () => page.evaluate((f) => { location.hash = f; }, shareFragment("write 9\n", "")))],
  ];
  for (const [why, replace] of replacements) {
    await typeSource(page, ENDLESS_WRITER);
    const ended = await startRunning(page);
    await page.waitForTimeout(500);
    await replace();
    await ended();
    const messages = await messagesText(page);
    assert.match(messages, new RegExp(`stopped: ${why} after \\d+\\.\\d\\d s`), messages);
    assert.ok(await page.getByRole("button", { name: "Run" }).isEnabled(), why);
    assert.equal(await outputNote(page), "from an earlier version of the program", why);
    // The output kept is the earlier program's: counting from 1.
    assert.match(await page.getByLabel("Output").textContent(), /^1\n(2\n)?/, why);
    // The next Run is of the program shown, and its output is current.
    const result = await run(page);
    assert.doesNotMatch(result.messages, /stopped/, why);
    assert.equal(await outputNote(page), "", why);
  }
  // Output after a run, then an edit of the input.
  await page.getByLabel("Input", { exact: true }).fill("1 1");
  assert.equal(await outputNote(page), "from an earlier input");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("every stop keeps and shows the output written before it", async () => {
  const page = await openPage(session);
  await page.getByLabel("Time limit in seconds").fill("1.5");
  await typeSource(page, "write 5\nwrite 1 / 0\n");
  let result = await run(page);
  assert.equal(result.output, "5\n", result.messages);
  assert.match(result.messages, /^divide error at line 2: division by zero, or a quotient that does not fit in a word$/m);

  await page.getByLabel("Time limit in seconds").fill("2");
  await typeSource(page, "while 1 {\n  write 1\n}\n");
  result = await run(page);
  // Two seconds of writing may reach the output cap on a fast machine.
  assert.match(result.messages, /stopped after 2 s: the program did not end|run: output cut at 1 MB/);
  assert.match(result.output, /^(1\n)+1?$/);

  await page.getByLabel("Time limit in seconds").fill("60");
  await typeSource(page, ENDLESS_WRITER);
  const ended = await startRunning(page);
  await page.waitForTimeout(800);
  await page.getByRole("button", { name: "Stop" }).click();
  await ended();
  assert.match(await messagesText(page), /stopped: Stop was pressed after/);
  assert.match(await page.getByLabel("Output").textContent(), /^1\n2\n3\n/);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("a damaged link says it could not be read and what was kept", async () => {
  const good = shareFragment("write 3\n", "4\n");
  const cases = [
    // [fragment, notice, source shown, input shown]
    ["#source=%%%&input=", /This link could not be read \(its source is damaged\); the first example is shown\./,
     EXAMPLES[0].source, EXAMPLES[0].input],
    [good.replace(/input=.*$/, "input=A"), /This link's input could not be read \(its input is damaged\); its program is shown with an empty input\./,
     "write 3\n", ""],
    // Cut inside a character: not UTF-8.
    [shareFragment("write 3 \u00e9\n", "").replace(/&/, "").replace(/input=$/, "").slice(0, -2) + "&input=",
     /This link could not be read \(its source is damaged\)/, EXAMPLES[0].source, EXAMPLES[0].input],
  ];
  for (const [fragment, said, source, input] of cases) {
    const page = await openPage(session, fragment);
    assert.match(await notice(page).textContent(), said, fragment);
    assert.equal(await sourceText(page), source, fragment);
    assert.equal(await inputText(page), input, fragment);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  }
  // With a kept draft, a link that cannot be read shows the draft.
  const page = await openPage(session);
  await typeSource(page, "write 77\n");
  const damaged = await sameBrowser(page, "#source=*&input=");
  assert.match(await notice(damaged).textContent(), /could not be read \(its source is damaged\); your kept draft is shown/);
  assert.equal(await sourceText(damaged), "write 77\n");
  await closePage(page);
});

test("Share refuses a link longer than browsers open, with its size, and suggests Save", async () => {
  const page = await openPage(session);
  // About 1.7 MB of source: its link is over 2 MB.
  const big = "x = 1\n".repeat(290000);
  await afterCompile(page, () => page.evaluate((text) => {
    const view = window.ternPlayground.sourceView;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  }, big));
  await page.getByRole("button", { name: "Share" }).click();
  const note = await page.locator("#share-note").textContent();
  assert.match(note, /^no link: it would be 2\.2 MB, and browsers open links of up to 2 MB; use Save to keep the program in a file$/);
  assert.doesNotMatch(page.url(), /#/);
  assert.equal(await page.getByLabel("Share link").inputValue(), "");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("Save writes the source as a .tern file, and Open reads one, keeping the program it replaces", async () => {
  const page = await openPage(session);
  const source = "read n\nwrite n * 3 \u00e9\n";
  await typeSource(page, source);
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Save" }).click()]);
  assert.match(download.suggestedFilename(), /\.tern$/);
  assert.equal(readFileSync(await download.path(), "utf8"), source);

  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Open" }).click()]);
  await afterCompile(page, () => chooser.setFiles({ name: "mine.tern", mimeType: "text/plain", buffer: Buffer.from("write 42\n") }));
  assert.equal(await sourceText(page), "write 42\n");
  assert.match(await notice(page).textContent(), /Opened mine\.tern; the program it replaced is put aside\./);
  assert.equal((await run(page)).output, "42\n");
  await afterCompile(page, () => page.getByRole("button", { name: "Bring back my program" }).click());
  assert.equal(await sourceText(page), source);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("the time limit field refuses what is not a positive number, with a message", async () => {
  const page = await openPage(session);
  await afterCompile(page, () => page.getByLabel("Example").selectOption("factorial"));
  const field = page.getByLabel("Time limit in seconds");
  for (const value of ["0", "-3", ""]) {
    await field.fill(value);
    assert.equal(await field.getAttribute("aria-invalid"), "true", JSON.stringify(value));
    await page.getByRole("button", { name: "Run" }).click();
    assert.match(await messagesText(page), /run: not started; the time limit must be a positive number of seconds/, value);
    assert.equal(await page.evaluate(() => document.body.dataset.ran), undefined, `${JSON.stringify(value)}: nothing ran`);
    assert.equal(await page.getByLabel("Output").textContent(), "");
  }
  await field.fill("0.5");
  assert.equal(await field.getAttribute("aria-invalid"), null);
  const result = await run(page);
  assert.equal(result.output, "\n5040\n");
  assert.match(result.messages, /run: the program ended/);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("with no storage, a replaced program is kept in the tab's memory, the page says so, and it comes back", async () => {
  const page = await openPage(session);
  await page.context().addInitScript(() => {
    Object.defineProperty(window, "localStorage", { get() { throw new DOMException("storage is off", "SecurityError"); } });
  });
  await reload(page);
  page.errors = [];
  await typeSource(page, "write 4242\n");
  await afterCompile(page, () => page.getByLabel("Example").selectOption("gcd"));
  assert.match(await notice(page).textContent(), /replaced your program; it is put aside\. It is kept in this tab only/);
  await afterCompile(page, () => page.getByRole("button", { name: "Bring back my program" }).click());
  assert.equal(await sourceText(page), "write 4242\n");
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("every program put aside stays reachable from the list until dismissed, also after two examples from the keyboard", async () => {
  const page = await openPage(session);
  await typeSource(page, "write 31\n");
  // Two ArrowDown presses on the Example menu: two examples, one after the other.
  await page.getByLabel("Example").focus();
  await afterCompile(page, () => page.keyboard.press("ArrowDown"));
  await afterCompile(page, () => page.keyboard.press("ArrowDown"));
  assert.notEqual(await sourceText(page), "write 31\n");
  const list = page.getByLabel("Programs put aside");
  assert.equal(await list.isVisible(), true);
  const options = await list.locator("option").allTextContents();
  assert.ok(options.some((text) => /write 31$/.test(text)), options.join(" | "));
  const value = await list.locator("option", { hasText: /write 31$/ }).getAttribute("value");
  await afterCompile(page, () => list.selectOption(value));
  assert.equal(await sourceText(page), "write 31\n");
  // It survives a reload, then goes when the list is dismissed.
  await reload(page);
  assert.equal(await list.isVisible(), true);
  await list.selectOption("dismiss");
  assert.equal(await list.isHidden(), true);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test("two tabs do not overwrite each other: the other tab's program is put aside, and the page says so", async () => {
  const first = await openPage(session);
  await typeSource(first, "write 1001\n");
  const second = await sameBrowser(first);
  // The second tab opens the kept draft, then becomes another program.
  await typeSource(second, "write 2002\n");
  await typeSource(first, "write 1003\n");
  // The first tab wrote over the second's draft: that one is put aside there.
  assert.match(await notice(first).textContent(), /Another tab of this page kept a different program; it is put aside here/);
  const options = await first.getByLabel("Programs put aside").locator("option").allTextContents();
  assert.ok(options.some((text) => /write 2002$/.test(text)), options.join(" | "));
  await afterCompile(first, () => first.getByRole("button", { name: "Bring it back" }).click());
  assert.equal(await sourceText(first), "write 2002\n");
  assert.deepEqual([...first.errors, ...second.errors], []);
  await closePage(first);
});
