// The page's modules that need no browser: the examples data against
// examples/ and the README, the keyword rules of the Tern colours and their
// operators against the native ternc, the line map, the share links and the
// tree rows.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo, skip } from "./harness.mjs";
import { EXAMPLES } from "../../web/src/examples.js";
import { readExamplesTable } from "../../web/examples-table.mjs";
import { parseMap, createLineLinks } from "../../web/src/linemap.js";
import { shareFragment, readFragment } from "../../web/src/share.js";

if (!existsSync(join(repo, "web", "node_modules", "@codemirror", "language")))
  skip("web/node_modules is not installed (tools/build-web runs npm ci)");
const { styleTokens } = await import("../../web/src/ternmode.js");

test("the examples data holds every example of examples/ with the README's description and input", () => {
  const files = readdirSync(join(repo, "examples")).filter((f) => f.endsWith(".tern")).sort();
  assert.deepEqual(EXAMPLES.map((e) => `${e.name}.tern`).sort(), files);
  const table = readExamplesTable(readFileSync(join(repo, "README.md"), "utf8"));
  assert.deepEqual(table.map((row) => row.name), EXAMPLES.map((e) => e.name));
  for (const example of EXAMPLES) {
    const row = table.find((r) => r.name === example.name);
    assert.equal(example.source, readFileSync(join(repo, "examples", `${example.name}.tern`), "utf8"), example.name);
    assert.equal(example.description, row.description, example.name);
    assert.equal(example.input, `${row.input}\n`, example.name);
    assert.ok(row.output.length > 0, example.name);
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

// The highlighter's operators come from the compiler's sources; the native
// ternc must treat them so: each binary sign makes its operator node, each
// other operator character is a token, every other byte only separates.
test("the page's operators are the ones the native scanner and parser use", async () => {
  const { OPERATOR_CHARS, BINARY_OPERATORS } = await import("../../web/src/language.js");
  const { parseTreeRow } = await import("../../web/src/treeview.js");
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
  const { parseTreeRow } = await import("../../web/src/treeview.js");
  assert.deepEqual(parseTreeRow("    SUB '-' 3"), { depth: 2, kind: "SUB", text: "-", line: 3, negative: false });
  assert.deepEqual(parseTreeRow("  IDENT 'x' 12 negative"), { depth: 1, kind: "IDENT", text: "x", line: 12, negative: true });
  assert.deepEqual(parseTreeRow("BLOCK"), { depth: 0, kind: "BLOCK", text: null, line: 0, negative: false });
  assert.deepEqual(parseTreeRow(" ".repeat(64) + "[40] LITERAL '7' 2").depth, 40);
  assert.equal(parseTreeRow("not a row"), null);
});
