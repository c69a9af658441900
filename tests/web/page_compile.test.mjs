// The page as a compiler: what it shows for a source is the native CLI's
// output, its messages (each at the place -W gives it), -W's warnings and its status; a message marks its token; source and
// assembly lines are tied both ways; share links round-trip and stay data.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { useBrowser, openPage, closePage, typeSource, assemblyText, sourceText, messagesText,
         nativeCompile, afterCompile, expectMessages, repo } from "./harness.mjs";
import { EXAMPLES } from "../../web/src/keep/examples.js";
import { shareFragment } from "../../web/src/keep/share.js";
import { readMessageCases } from "../messages.mjs";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

test("the controls and panes have their accessible names", async () => {
  const named = [
    ["textbox", "Source"], ["textbox", "Assembly"], ["log", "Messages"], ["textbox", "Input"],
    ["region", "Output"], ["combobox", "Example"], ["button", "Run"], ["button", "Stop"], ["button", "Share"],
  ];
  for (const [role, name] of named)
    assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} "${name}"`);
});

test("each example chosen from the menu shows the CLI's assembly and its sample input", async () => {
  for (const example of EXAMPLES) {
    await afterCompile(page, () => page.getByLabel("Example").selectOption(example.name));
    const source = readFileSync(join(repo, "examples", `${example.name}.tern`), "latin1");
    const native = nativeCompile(source, ["-W"]);
    assert.equal(native.status, 0, example.name);
    assert.equal(native.stderr, "", example.name);
    assert.equal(await sourceText(page), source, example.name);
    assert.equal(await assemblyText(page), native.stdout, example.name);
    assert.equal(await page.getByLabel("Input", { exact: true }).inputValue(), example.input, example.name);
    await expectMessages(page, source, example.name);
  }
  // The pane itself shows the text, from its first line.
  assert.match(await page.getByLabel("Assembly").innerText(), /^\.model small\n\.stack 100h/);
});

// The message cases the CLI tests check too (tests/messages.cases): the page
// must agree with the CLI on every byte of output and message, on each
// message's place, and on the status. The editor holds text, so only the sources that are ASCII text
// (the bytes the page's encoding gives back unchanged) are typed in.
const messageCases = readMessageCases()
  .filter((c) => c.source.every((b) => b < 128))
  .map((c) => ({ name: c.name, source: c.source.toString("latin1") }));

test("messages, output and status agree with the CLI", async () => {
  for (const c of messageCases) {
    const native = nativeCompile(c.source, ["-W"]);
    const plain = nativeCompile(c.source);
    assert.equal(native.stdout, plain.stdout, c.name);
    assert.equal(native.status, plain.status, c.name);
    await typeSource(page, c.source);
    assert.equal(await assemblyText(page), native.stdout, c.name);
    await expectMessages(page, c.source, c.name);
  }
});

test("each message marks its token in the editor, with a mark in the gutter, and no line", async () => {
  for (const c of messageCases) {
    const native = nativeCompile(c.source, ["-W"]);
    const headers = native.stderr.split("\n").filter((line) => line.startsWith("prog.tern:"));
    await typeSource(page, c.source);
    const marks = await page.locator("#source .cm-lintRange, #source .cm-lintPoint").count();
    const gutter = await page.locator("#source .cm-lint-marker").count();
    const lines = new Set(headers.map((h) => h.split(":")[1]));
    // Messages on the same token share its underline.
    assert.equal(marks > 0, headers.length > 0, `${c.name}: ${headers.join(" | ")}`);
    assert.ok(marks <= headers.length, c.name);
    assert.equal(gutter, lines.size, c.name);
    assert.equal(await page.locator("#source .cm-tern-error").count(), 0, c.name);
  }
});

test("a source line lights up its assembly lines, and an assembly line its source line", async () => {
  const source = "read a\nwrite a\n";
  await typeSource(page, source);
  const asmLines = (await assemblyText(page)).split("\n");
  const bodyStart = asmLines.indexOf("    mov ds,ax") + 1;
  const bodyEnd = asmLines.indexOf("    mov ax,4C00h");
  const linked = () => page.locator("#assembly .cm-tern-linked").allTextContents();

  // Cursor on line 1: the code of "read a".
  await page.locator("#source .cm-line").nth(0).click();
  const readLines = await linked();
  assert.deepEqual(readLines, ["call getdec", "mov  a,ax", "call newline"]);
  // Pointer over line 2: the rest of the body, and nothing of the frame.
  await page.locator("#source .cm-line").nth(1).hover();
  const writeLines = await linked();
  assert.deepEqual([...readLines, ...writeLines], asmLines.slice(bodyStart, bodyEnd));
  assert.ok(writeLines.includes("call printnum"));

  // The other way, for every assembly line: a line of the body marks its
  // statement's source line (with that statement's other lines); a line of
  // the fixed frame belongs to no source line.
  for (let i = 0; i < asmLines.length - 1; i++) {
    await page.locator("#assembly .cm-line").nth(i).hover();
    const inRead = i >= bodyStart && i < bodyStart + readLines.length;
    const inWrite = i >= bodyStart + readLines.length && i < bodyEnd;
    const expected = inRead ? ["read a"] : inWrite ? ["write a"] : [];
    assert.deepEqual(await page.locator("#source .cm-tern-linked").allTextContents(), expected, `line ${i + 1}: ${asmLines[i]}`);
    assert.deepEqual(await linked(), inRead ? readLines : inWrite ? writeLines : [], `line ${i + 1}`);
  }
});

test("Share puts source and input into a link that restores both", async () => {
  const source = "read n\nwrite n * 2\n";
  const input = "21\n";
  await typeSource(page, source);
  await page.getByLabel("Input", { exact: true }).fill(input);
  await page.getByRole("button", { name: "Share" }).click();
  const link = await page.getByLabel("Share link").inputValue();
  assert.equal(link, page.url());
  assert.match(link, /#source=/);

  const opened = await openPage(session, new URL(link).hash);
  assert.equal(await sourceText(opened), source);
  assert.equal(await opened.getByLabel("Input", { exact: true }).inputValue(), input);
  assert.equal(await assemblyText(opened), nativeCompile(source).stdout);
  await closePage(opened);
});

test("a link whose source and input hold markup shows it as text and runs no script", async () => {
  const source = '<img src=x onerror="window.pwned=1">\n<script>window.pwned=2</script>\nx = 1\n';
  const input = '<b id="bold">b</b><img src=y onerror="window.pwned=3"><iframe src="javascript:parent.pwned=4"></iframe>';
  const opened = await openPage(session, shareFragment(source, input));
  assert.equal(await sourceText(opened), source);
  assert.equal(await opened.getByLabel("Input", { exact: true }).inputValue(), input);
  // The editor shows the text itself.
  assert.match(await opened.getByLabel("Source").innerText(), /<script>window\.pwned=2<\/script>/);
  const native = nativeCompile(source, ["-W"]);
  assert.equal(await assemblyText(opened), native.stdout);
  await expectMessages(opened, source);
  await opened.waitForTimeout(300);
  assert.equal(await opened.evaluate(() => window.pwned), undefined);
  assert.equal(await opened.locator("img, iframe, #bold, script:not([src])").count(), 0);
  assert.deepEqual(opened.errors, []);
  await closePage(opened);
});

test("typing recompiles without a button, and the page raised no error", async () => {
  await typeSource(page, "x = 1\n");
  await afterCompile(page, async () => {
    await page.locator("#source .cm-line").nth(0).click();
    await page.keyboard.press("End");
    await page.keyboard.type(" write x");
  });
  // Each key compiles at once when the compiler is idle: wait for the last one's.
  await page.waitForFunction(() => window.ternPlayground.compiledSource() === "x = 1 write x\n");
  assert.equal(await assemblyText(page), nativeCompile("x = 1 write x\n").stdout);
  assert.equal(await page.getByLabel("Example").inputValue(), "", "an edited program is no longer the example");
  // The line being edited stays tied to its code, now with the new statement.
  const linked = await page.locator("#assembly .cm-tern-linked").allTextContents();
  assert.equal(linked[0], "mov ax,1");
  assert.ok(linked.includes("call printnum"), JSON.stringify(linked));
  assert.deepEqual(page.errors, []);
});

test("layout: source left of assembly, the rest below; one column on a phone, the source, assembly and output first, nothing wider than the screen", async () => {
  const viewports = [
    { name: "laptop", viewport: { width: 1280, height: 800 }, columns: true },
    { name: "small laptop", viewport: { width: 1024, height: 640 }, columns: true },
    { name: "phone", viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, columns: false },
  ];
  for (const { name, columns, ...options } of viewports) {
    const opened = await openPage(session, "", options);
    // The pane that holds each labelled element, as the user sees it (an
    // editor's content may be taller than its scrolled pane).
    const box = async (label) =>
      opened.getByLabel(label, { exact: true }).first().locator("xpath=ancestor::section[1]").boundingBox();
    const [source, assembly, messages, input, output] = await Promise.all(
      ["Source", "Assembly", "Messages", "Input", "Output"].map(box));
    const width = options.viewport.width;
    assert.ok(await opened.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), name);
    for (const [label, b] of Object.entries({ source, assembly, messages, input, output })) {
      assert.ok(b && b.width >= Math.min(300, width / 4) && b.height >= 60, `${name}: ${label} ${JSON.stringify(b)}`);
      assert.ok(b.x >= 0 && b.x + b.width <= width + 1, `${name}: ${label} fits across`);
    }
    if (columns) {
      assert.ok(source.x + source.width <= assembly.x && Math.abs(source.y - assembly.y) < 2, `${name}: side by side`);
      for (const b of [messages, input, output]) assert.ok(b.y >= source.y + source.height, `${name}: below`);
    } else {
      const order = [source, assembly, output, messages, input];
      for (let i = 1; i < order.length; i++) assert.ok(order[i].y >= order[i - 1].y + order[i - 1].height, `${name}: one column, pane ${i}`);
    }
    // Nothing overlaps the panes from below.
    const footer = await opened.locator("footer").boundingBox();
    for (const b of [source, assembly, messages, input, output])
      assert.ok(footer.y >= b.y + b.height - 1, `${name}: the footer is below every pane`);
    for (const button of ["Run", "Stop", "Share"]) {
      const b = await opened.getByRole("button", { name: button }).boundingBox();
      assert.ok(b.x + b.width <= width + 1 && b.height >= 24, `${name}: ${button}`);
    }
    await closePage(opened);
  }
});

test("Hide frame folds away the lines ternc writes around every program, and shows them again", async () => {
  const source = "read a\nwrite a * 2\n";
  await typeSource(page, source);
  const native = nativeCompile(source).stdout;
  const frame = readFileSync(join(repo, "src", "back", "frame-lines.txt"), "utf8").split("\n")
    .filter((line) => line !== "" && !line.startsWith("#") && !/^\[\w+\]$/.test(line));
  const own = native.replace(/\n$/, "").split("\n").filter((line) => !frame.includes(line));
  assert.ok(own.length > 0 && own.includes("call getdec"), own.join("|"));
  // The lines drawn, without the editor's empty line after the last line end.
  const shown = async () => (await page.locator("#assembly .cm-line").allTextContents()).filter((line, i, all) => i < all.length - 1 || line !== "");
  const toggle = page.getByRole("button", { name: "Hide frame" });
  assert.equal(await toggle.getAttribute("aria-pressed"), "false");
  await toggle.click();
  assert.equal(await toggle.getAttribute("aria-pressed"), "true");
  assert.deepEqual(await shown(), own, "only the program's own lines");
  assert.equal(await assemblyText(page), native, "the text itself is kept");
  // A new compile stays filtered.
  await typeSource(page, "write 5\n");
  assert.deepEqual(await shown(), nativeCompile("write 5\n").stdout.replace(/\n$/, "").split("\n").filter((line) => !frame.includes(line)));
  await toggle.click();
  assert.deepEqual(await shown(), nativeCompile("write 5\n").stdout.replace(/\n$/, "").split("\n"));
  assert.deepEqual(page.errors, []);
});

test("an edit runs ternc once, which gives the assembly, the messages, their places and the warnings", async () => {
  await typeSource(page, "x = 1\nwrite cuont + 70000\n");
  const runs = () => page.evaluate(() => window.ternPlayground.toolRuns.ternc ?? 0);
  const before = await runs();
  await afterCompile(page, async () => {
    await page.locator("#source .cm-line").nth(1).click();
    await page.keyboard.press("End");
    await page.keyboard.press("Backspace");
  });
  const source = "x = 1\nwrite cuont + 7000\n";
  assert.equal(await page.evaluate(() => window.ternPlayground.compiledSource()), source);
  assert.equal(await runs() - before, 1, "ternc runs for one edit");
  assert.equal(await assemblyText(page), nativeCompile(source).stdout);
  await expectMessages(page, source);
  // And for an edit with a message: the plain line, on its token.
  await afterCompile(page, () => page.keyboard.type("0"));
  assert.equal(await runs() - before, 2, "ternc runs for two edits");
  await expectMessages(page, "x = 1\nwrite cuont + 70000\n");
  assert.deepEqual(page.errors, []);
});

test("nesting deeper than the page's stack ends in a message, and the next compile works", async () => {
  for (const depth of [5000, 100000]) {
    await typeSource(page, `x = ${"(".repeat(depth)}1`);
    const messages = await messagesText(page);
    assert.match(messages, /nesting too deep|ternc did not finish: stack overflow/, `${depth}: ${messages}`);
    assert.match(messages, /ternc: status 1|ternc did not finish/);
  }
  await typeSource(page, "write 7\n");
  assert.equal(await assemblyText(page), nativeCompile("write 7\n").stdout);
  assert.deepEqual(page.errors, []);
});
