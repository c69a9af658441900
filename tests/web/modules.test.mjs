// The page's modules that need no browser: the examples data against
// examples/ (their cases read by the cases module) and the README, the
// keyword rules of the Tern colours and their operators against the native ternc, the line map, the share links (damaged
// ones too), the tree rows, the limit field and the draft.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { repo, skip } from "./harness.mjs";
import { EXAMPLES } from "../../web/src/keep/examples.js";
import { readExamplesTable } from "../../web/examples-table.mjs";
import { parseMap, createLineLinks } from "../../web/src/compile/linemap.js";
import { shareFragment, readFragment } from "../../web/src/keep/share.js";
import { loadCasesModule, readCases } from "../../web/src/wasm/casesmodule.js";

if (!existsSync(join(repo, "web", "node_modules", "@codemirror", "language")))
  skip("web/node_modules is not installed (tools/build-web runs npm ci)");
const { styleTokens } = await import("../../web/src/editor/ternmode.js");
// The cases module of the WebAssembly build (TERN_WASM_DIR), which the page's site holds too.
const wasmDir = process.env.TERN_WASM_DIR ?? join(repo, "build", "wasm");
if (!existsSync(join(wasmDir, "cases.wasm"))) skip(`${wasmDir}/cases.wasm was not built (tools/build-wasm)`);
const casesMod = await loadCasesModule({ factory: pathToFileURL(join(wasmDir, "cases.mjs")).href,
                                         wasm: readFileSync(join(wasmDir, "cases.wasm")) });

test("the examples data holds every example of examples/ with the README's description and input", () => {
  const files = readdirSync(join(repo, "examples")).filter((f) => f.endsWith(".tern")).sort();
  assert.deepEqual(EXAMPLES.map((e) => `${e.name}.tern`).sort(), files);
  const table = readExamplesTable(readFileSync(join(repo, "examples", "README.md"), "utf8"));
  assert.deepEqual(table.map((row) => row.name), EXAMPLES.map((e) => e.name));
  for (const example of EXAMPLES) {
    const row = table.find((r) => r.name === example.name);
    assert.equal(example.source, readFileSync(join(repo, "examples", `${example.name}.tern`), "utf8"), example.name);
    assert.equal(example.description, row.description, example.name);
    assert.equal(example.input, `${row.input}\n`, example.name);
    assert.ok(row.output.length > 0, example.name);
    const path = `examples/${example.name}.cases`;
    assert.deepEqual(example.cases, readCases(casesMod, readFileSync(join(repo, path), "utf8"), path), example.name);
    assert.ok(example.cases.length >= 2, example.name);
  }
});

// Each case: a source and the style of every token, in order.
const styleCases = [
  ["read n write n", [["read", "keyword"], ["n", "variableName"], ["write", "keyword"], ["n", "variableName"]]],
  ["read while", [["read", "keyword"], ["while", "variableName"]]],
  ["x = while + 1", [["x", "variableName"], ["=", "operator"], ["while", "variableName"], ["+", "operator"], ["1", "number"]]],
  ["if a { } else { read b }", [["if", "keyword"], ["a", "variableName"], ["{", "brace"], ["}", "brace"],
    ["else", "keyword"], ["{", "brace"], ["read", "keyword"], ["b", "variableName"], ["}", "brace"]]],
  // Not right after an if block: an assignment to a variable named else.
  ["while a { } else = 1", [["while", "keyword"], ["a", "variableName"], ["{", "brace"], ["}", "brace"],
    ["else", "variableName"], ["=", "operator"], ["1", "number"]]],
  // An if with an empty block: "y" starts the next statement.
  ["if x y = 1", [["if", "keyword"], ["x", "variableName"], ["y", "variableName"], ["=", "operator"], ["1", "number"]]],
  ["if a { } else if b { }", [["if", "keyword"], ["a", "variableName"], ["{", "brace"], ["}", "brace"], ["else", "keyword"],
    ["if", "keyword"], ["b", "variableName"], ["{", "brace"], ["}", "brace"]]],
  // An expression ends where no operator follows; the next token begins a statement.
  ["x = (a + 2) * -b write x", [["x", "variableName"], ["=", "operator"], ["(", "bracket"], ["a", "variableName"],
    ["+", "operator"], ["2", "number"], [")", "bracket"], ["*", "operator"], ["-", "operator"], ["b", "variableName"],
    ["write", "keyword"], ["x", "variableName"]]],
  ["write if", [["write", "keyword"], ["if", "variableName"]]],
  ["x = 1 } y = 2", [["x", "variableName"], ["=", "operator"], ["1", "number"], ["}", "brace"],
    ["y", "comment"], ["=", "comment"], ["2", "comment"]]],
  ["x 1", [["x", "variableName"], ["1", "invalid"]]],
  ["Read n", [["Read", "variableName"], ["n", "invalid"]]],
  // Statements and blocks across lines, as the editor tokenizes them line by line.
  ["if a {\n}\nelse\n{ read\nwhile }\nwhile", [["if", "keyword"], ["a", "variableName"], ["{", "brace"], ["}", "brace"],
    ["else", "keyword"], ["{", "brace"], ["read", "keyword"], ["while", "variableName"], ["}", "brace"], ["while", "keyword"]]],
];

test("keywords are coloured only where they are keywords", () => {
  for (const [source, styles] of styleCases) assert.deepEqual(styleTokens(source), styles, source);
});

test("the line map ties each output line to the entry that covers its first byte", () => {
  const output = new TextEncoder().encode("f1\nf2\nab\ncd\nef\nf3\n");
  // Bytes: "f1\n" 0-2, "f2\n" 3-5, "ab\n" 6-8, "cd\n" 9-11, "ef\n" 12-14, "f3\n" 15-17.
  // Line 2's entry starts inside "ab\n", so "ab" still belongs to line 1.
  const links = createLineLinks(output, parseMap("0 0\n6 1\n7 2\n12 3\n15 0\n"));
  assert.deepEqual([1, 2, 3, 4, 5, 6].map(links.sourceLineOf), [0, 0, 1, 2, 3, 0]);
  assert.deepEqual(links.asmLinesOf(1), [3]);
  assert.deepEqual(links.asmLinesOf(2), [4]);
  assert.deepEqual(links.asmLinesOf(4), []);
  assert.equal(parseMap("0 0\n5 x\n"), null);
  assert.equal(parseMap("9 1\n3 2\n"), null);
});

test("a share link restores source and input byte for byte", () => {
  const cases = [
    ["read n\nwrite n\n", "5\n"],
    ["", ""],
    ["x = 1 # <b>&amp; ü € 😀 +/=?&", "a&b=c#d"],
    ["\r\n\t\u0000", "\r\n"],
  ];
  for (const [source, input] of cases) {
    const fragment = shareFragment(source, input);
    assert.match(fragment, /^#[A-Za-z0-9_=&-]*$/, "the fragment needs no escaping");
    assert.deepEqual(readFragment(fragment), { source, input });
  }
  assert.equal(readFragment(""), null);
  assert.equal(readFragment("#input=YQ"), null);
});

test("an exercise link carries its cases and task", () => {
  const cases = [{ input: "3 4 0\n", expected: "7\n" }, { input: "", expected: "", name: "none <b>", points: 2 }];
  const fragment = shareFragment("read x\n", "", { cases, task: "Sum them – “all”" });
  assert.match(fragment, /^#[A-Za-z0-9_=&-]*$/);
  assert.deepEqual(readFragment(fragment), { source: "read x\n", input: "", cases, task: "Sum them – “all”" });
  // No cases and no task: the link is the plain one.
  assert.equal(shareFragment("a", "b", { cases: [], task: "" }), shareFragment("a", "b"));
  // Cases that are not a list are left out, and the link says so.
  assert.deepEqual(readFragment(`${shareFragment("a", "")}&cases=e30`),
                   { source: "a", input: "", problem: "its cases are damaged" });
});

test("a damaged share link names the part that cannot be read and keeps the other", () => {
  const good = shareFragment("write 1\n", "2\n");
  const [source, input] = good.slice(1).split("&");
  const cases = [
    [`#${source}&input=A`, { source: "write 1\n", input: null, problem: "its input is damaged" }],
    ["#source=%%%&" + input, { source: null, input: "2\n", problem: "its source is damaged" }],
    // Valid base64url, but cut inside a two-byte character: not UTF-8.
    [`#source=${shareFragment("\u00e9", "").slice(8, 10)}&input=`, { source: null, input: "", problem: "its source is damaged" }],
    ["#source=a*b&input=@", { source: null, input: null, problem: "its source and input are damaged" }],
  ];
  for (const [fragment, expected] of cases) assert.deepEqual(readFragment(fragment), expected, fragment);
});

test("sizes for messages, and the time limit's reading", async () => {
  const { sizeText, LINK_LIMIT } = await import("../../web/src/keep/share.js");
  assert.equal(sizeText(LINK_LIMIT), "2 MB");
  assert.equal(sizeText(2.2 * 1024 * 1024), "2.2 MB");
  assert.equal(sizeText(600 * 1024 - 5), "600 KB");
  const { readLimit } = await import("../../web/src/run/limit.js");
  for (const text of ["0", "-3", "", " ", "abc", "Infinity", "NaN", "1e999"])
    assert.ok(readLimit(text).problem, JSON.stringify(text));
  assert.deepEqual(readLimit("0.5"), { seconds: 0.5 });
  assert.deepEqual(readLimit(" 10 "), { seconds: 10 });
});

test("the draft: each registered field kept and shown, other panes' fields too", async () => {
  const stored = new Map();
  globalThis.localStorage = {
    getItem: (key) => stored.get(key) ?? null,
    setItem: (key, value) => stored.set(key, String(value)),
    removeItem: (key) => stored.delete(key),
  };
  const drafts = await import("../../web/src/keep/drafts.js");
  const pane = { source: "write 1\n", input: "", cases: "" };
  for (const name of Object.keys(pane)) drafts.draftField(name, { get: () => pane[name], set: (text) => (pane[name] = text) });
  pane.cases = "in 1 out 1";
  assert.equal(drafts.saveDraft(), true);
  assert.deepEqual(drafts.keptDraft(), { source: "write 1\n", input: "", cases: "in 1 out 1" });
  drafts.putAside(drafts.currentDraft());
  pane.source = "write 2\n";
  drafts.showDraft(drafts.asideDraft());
  assert.deepEqual(pane, { source: "write 1\n", input: "", cases: "in 1 out 1" });
  // A pane that registers after the draft was shown gets its field.
  let late = "";
  drafts.draftField("late", { get: () => late, set: (text) => (late = text) });
  drafts.showDraft({ late: "kept text" });
  assert.equal(late, "kept text");
  let later = null;
  drafts.draftField("late", { get: () => later, set: (text) => (later = text) });
  assert.equal(later, "kept text");
  assert.ok(drafts.sameDraft({ source: "a" }, { source: "a", input: "" }));
  assert.ok(!drafts.sameDraft({ source: "a" }, { source: "b" }));
  // Storage that refuses (full, or disabled) is reported, not thrown.
  const problems = [];
  drafts.onDraftProblem((problem) => problems.push(problem));
  globalThis.localStorage.setItem = () => {
    throw new DOMException("full", "QuotaExceededError");
  };
  assert.equal(drafts.saveDraft(), false);
  assert.deepEqual(problems, ["the browser refused to keep it (QuotaExceededError)"]);
  delete globalThis.localStorage;
});

// The highlighter's operators come from the compiler's sources; the native
// ternc must treat them so: each binary sign makes its operator node, each
// other operator character is a token, every other byte only separates.
test("the page's operators are the ones the native scanner and parser use", async () => {
  const { OPERATOR_CHARS, BINARY_OPERATORS } = await import("../../web/src/editor/language.js");
  const { parseTreeRow } = await import("../../web/src/compile/treeview.js");
  assert.ok(process.env.TERNC && existsSync(process.env.TERNC), `TERNC is not the native compiler: ${process.env.TERNC}`);
  const tree = (source) => {
    const dir = mkdtempSync(join(tmpdir(), "tern-lang-"));
    writeFileSync(join(dir, "p.tern"), source);
    const r = spawnSync(process.env.TERNC, ["--tree", join(dir, "p.tern")], { encoding: "latin1" });
    rmSync(dir, { recursive: true, force: true });
    return r.stdout;
  };
  assert.ok(BINARY_OPERATORS.length >= 6);
  for (const op of BINARY_OPERATORS) {
    assert.ok(OPERATOR_CHARS.includes(op.sign), op.sign);
    const node = parseTreeRow(tree(`write a ${op.sign} b`).split("\n")[2]);
    assert.deepEqual([node.kind, node.text], [op.kind, op.sign], op.sign);
  }
  const spaced = tree("a = b c = d");
  for (let byte = 33; byte < 127; byte++) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9]/.test(c)) continue;
    const separates = tree(`a = b${c}c = d`) === spaced;
    assert.equal(separates, !OPERATOR_CHARS.includes(c), `byte ${JSON.stringify(c)}`);
  }
});

test("rows of ternc --tree are read into depth, kind, text and line", async () => {
  const { parseTreeRow } = await import("../../web/src/compile/treeview.js");
  assert.deepEqual(parseTreeRow("    SUB '-' 3"), { depth: 2, kind: "SUB", text: "-", line: 3, negative: false });
  assert.deepEqual(parseTreeRow("  IDENT 'x' 12 negative"), { depth: 1, kind: "IDENT", text: "x", line: 12, negative: true });
  assert.deepEqual(parseTreeRow("BLOCK"), { depth: 0, kind: "BLOCK", text: null, line: 0, negative: false });
  assert.deepEqual(parseTreeRow(" ".repeat(64) + "[40] LITERAL '7' 2").depth, 40);
  assert.equal(parseTreeRow("not a row"), null);
});
