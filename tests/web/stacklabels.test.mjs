// The stepper's node-only parts, on what the native tools write: the stack
// labeller (the label of every value a statement pops, the whole stack
// inside an expression, renamed variables, the library's saved registers,
// the frame walk from a library routine back to the program), nasm's
// listing read by its sections, and where the statements begin.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { repo, nativeCompile, skip } from "./harness.mjs";
import { analyseAssembly, labelStack, sourceName, sourceNames } from "../../web/src/step/stacklabels.js";
import { parseListing, statementStarts } from "../../web/src/step/listing.js";
import { parseMap } from "../../web/src/compile/linemap.js";

if (!process.env.TERNC) skip("TERNC is not set (ctest sets it to the native compiler)");
const translator = process.env.TERN_MASM2NASM;
const nasmMissing = spawnSync("nasm", ["-v"]).error ? "nasm is not installed (Debian package nasm)" : false;

function compiled(source) {
  const result = nativeCompile(source);
  assert.equal(result.status, 0, result.stderr);
  return result.stdout;
}

// The label on top of the stack at each "pop\tax" of a statement (a write,
// an assignment, a condition), in the order of the code.
function statementValues(asm) {
  const analysis = analyseAssembly(asm, { displayName: sourceName });
  const rows = asm.split("\n");
  const values = [];
  rows.forEach((row, index) => {
    if (row === "pop\tax") values.push(analysis.lines[index + 1].stack.at(-1));
  });
  return values;
}

// The program as the page runs it: translated with the library, assembled
// by nasm with a listing. -> {listing, nsm}
function assembled(asm) {
  const dir = mkdtempSync(join(tmpdir(), "tern-labels-"));
  try {
    writeFileSync(join(dir, "p.asm"), asm);
    const t = spawnSync(translator, [join(dir, "p.asm"), join(repo, "runtime", "io.asm")], { encoding: "latin1" });
    assert.equal(t.status, 0, t.stderr);
    writeFileSync(join(dir, "p.nsm"), t.stdout, "latin1");
    const n = spawnSync("nasm", ["-f", "bin", join(dir, "p.nsm"), "-o", join(dir, "p.com"), "-l", join(dir, "p.lst")], { encoding: "latin1" });
    assert.equal(n.status, 0, n.stderr);
    return { listing: parseListing(readFileSync(join(dir, "p.lst"), "latin1")), com: readFileSync(join(dir, "p.com")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The same from the listing: the value on top at each statement's pop, in
// the program's part (the library pops "ax" too, after its own pushes).
function listingValues(listing, asm) {
  const analysis = analyseAssembly(listing.text, { byLabels: true, displayName: sourceNames(asm) });
  const values = [];
  listing.text.split("\n").forEach((row, index) => {
    const shape = analysis.lines[index + 1];
    if (/^pop\s+ax\b/.test(row.trim()) && shape?.proc === "main") values.push({ row: index + 1, top: shape.stack.at(-1) });
  });
  return values;
}

const cases = [
  ["x = a * b + c", ["a * b + c"]],
  ["write a + b * c", ["a + b * c"]],
  // Each level groups to the right, and the label says so.
  ["x = a - b - 1", ["a - (b - 1)"]],
  ["x = (a - b) - 1", ["(a - b) - 1"]],
  ["x = b / 2 * 3", ["b / (2 * 3)"]],
  ["x = (a + b) * c", ["(a + b) * c"]],
  ["write -x", ["-x"]],
  ["x = -5 * y", ["-5 * y"]],
  ["x = a < b", ["(a < b)"]],
  ["x = a > b + 1", ["(a > b + 1)"]],
  ["x = a < b < c", ["(a < (b < c))"]],
  ["x = (a < b) + 1", ["(a < b) + 1"]],
  ["if a < b { write a } else { write b }", ["(a < b)", "a", "b"]],
  ["read n\nwhile n > 0 {\n  write n\n  n = n - 1\n}\n", ["(n > 0)", "n", "n - 1"]],
  // A variable the assembler would not take is written under another
  // spelling; the label uses the source's name.
  ["ax = 1\nwrite ax * AX", ["1", "ax * AX"]],
  ["x = 7\nx = x", ["7", "x"]],
];

test("what each statement pops is labelled with the expression that made it", () => {
  for (const [source, expected] of cases)
    assert.deepEqual(statementValues(compiled(source)), expected, source);
});

test("the listing nasm makes of the translated program gives the same labels", { skip: !translator ? "TERN_MASM2NASM is not set" : nasmMissing }, () => {
  for (const [source, expected] of cases) {
    const asm = compiled(source);
    // Each statement's "pop\tax" is a "pop ax" there, among the operators' own.
    const statementPops = asm.split("\n").filter((row) => /^pop\s+ax$/.test(row)).map((row) => row === "pop\tax");
    const values = listingValues(assembled(asm).listing, asm);
    assert.equal(values.length, statementPops.length, source);
    assert.deepEqual(values.filter((v, i) => statementPops[i]).map((v) => v.top), expected, source);
  }
});

test("inside an expression every word on the stack has its own label", () => {
  const asm = compiled("x = 1 + 2 * (3 - y)");
  const analysis = analyseAssembly(asm);
  const stacks = [];
  asm.split("\n").forEach((row, index) => {
    if (row === "pop ax") stacks.push(analysis.lines[index + 1].stack);
  });
  assert.deepEqual(stacks, [
    ["1", "2", "3", "y"],
    ["1", "2", "3 - y"],
    ["1", "2 * (3 - y)"],
  ]);
});

// A routine of the library keeps its caller's registers on the stack.
const library = readFileSync(join(repo, "runtime", "io.asm"), "utf8");

function lineOf(text, pattern, from = 0) {
  const rows = text.split("\n");
  for (let i = from; i < rows.length; i++) if (pattern.test(rows[i])) return i + 1;
  throw new Error(`no line matches ${pattern}`);
}

test("a library routine's pushes are its caller's registers", () => {
  const analysis = analyseAssembly(library, { mainProc: null });
  const getdec = lineOf(library, /^getdec proc/);
  const firstCall = lineOf(library, /call io_getc/, getdec);
  assert.deepEqual(analysis.lines[firstCall].stack, ["saved BX", "saved CX", "saved DX", "saved SI"]);
  const ret = lineOf(library, /^\s*ret\b/, getdec);
  assert.deepEqual(analysis.lines[ret].stack, []);
});

test("the frames from a library routine back to the program", { skip: !translator ? "TERN_MASM2NASM is not set" : nasmMissing }, () => {
  const asm = compiled("read n\nwrite n");
  const { listing } = assembled(asm);
  const units = { program: analyseAssembly(listing.text, { byLabels: true, displayName: sourceNames(asm) }) };
  const rows = listing.text.split("\n");
  const ORG = 0x100;
  const offsetOf = (line) => listing.offsets.find((o) => listing.lineAt(o) === line);
  const locate = (address) => {
    const line = listing.lineAt(address - ORG);
    return line > 0 ? { unit: "program", line, ip: address } : null;
  };
  const lineOfRow = (pattern, from = 1) => {
    for (let i = from - 1; i < rows.length; i++) if (pattern.test(rows[i].trim())) return i + 1;
    throw new Error(`no line matches ${pattern}`);
  };
  // Paused in io_getc, called by getdec, called by the program's read.
  const readCall = lineOfRow(/^call \$getdec$/);
  const getcCall = lineOfRow(/^call \$io_getc$/, lineOfRow(/^\$getdec:/));
  const inGetc = lineOfRow(/^cmp ax,1$/, lineOfRow(/^\$io_getc:/));
  const returnAfter = (line) => ORG + offsetOf(line) + 3;
  const words = [0x11, 0x22, 0x33, returnAfter(getcCall), 0x44, 0x55, 0x66, 0x77, returnAfter(readCall), 0];
  const where = { unit: "program", line: inGetc };
  const { labels, frames } = labelStack(words, where, units, locate);
  // Where it stands, then the two calls on the way out.
  assert.deepEqual(frames.map((f) => f.line), [inGetc, getcCall, readCall]);
  assert.deepEqual(labels, [
    "saved DX", "saved CX", "saved BX", "return to getdec",
    "saved SI", "saved DX", "saved CX", "saved BX", "return to main",
    "",
  ]);
  // Where the words end at the program's first SP, the program's own count
  // must match; one word too many leaves them unlabelled.
  assert.deepEqual(labelStack(words.slice(0, 9), where, units, locate, { topKnown: true }).labels, labels.slice(0, 9));
  const inMain = { unit: "program", line: lineOfRow(/^call \$printnum$/) - 1 }; // pop ax: the write's value
  assert.deepEqual(labelStack([7], inMain, units, locate, { topKnown: true }).labels, ["n"]);
  assert.deepEqual(labelStack([7, 0], inMain, units, locate, { topKnown: true }).labels, ["", ""]);
  // A word that is no return address ends the walk: nothing is guessed.
  words[3] = 0x999;
  assert.deepEqual(labelStack(words, where, units, locate).labels.slice(3), new Array(7).fill(""));
});

// The compiler's output and its line map, as the page gets them.
function compiledWithMap(source) {
  const dir = mkdtempSync(join(tmpdir(), "tern-starts-"));
  try {
    writeFileSync(join(dir, "p.tern"), source);
    const r = spawnSync(process.env.TERNC, ["--map", join(dir, "p.map"), join(dir, "p.tern")]);
    assert.equal(r.status, 0, String(r.stderr));
    return { asm: new Uint8Array(r.stdout), map: parseMap(readFileSync(join(dir, "p.map"), "utf8")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("statements begin at the first instruction of each stretch of a source line, never at a jump back", () => {
  const cases = [
    ["read n\nwhile n > 0 {\n  write n\n  n = n - 1\n}\n",
      [[1, "call getdec"], [2, "mov ax,n"], [3, "mov ax,n"], [4, "mov ax,n"]]],
    ["if a < b {\n  x = 1\n} else {\n  x = 2\n}\nwrite x\n",
      [[1, "mov ax,a"], [2, "mov ax,1"], [4, "mov ax,2"], [6, "mov ax,x"]]],
    // A statement split over lines: its second line is a stretch of its own,
    // and the statement's own lines after it begin again.
    ["x = 1 +\n  2\nwrite x\n", [[1, "mov ax,1"], [2, "mov ax,2"], [1, "pop ax"], [3, "mov ax,x"]]],
  ];
  for (const [source, expected] of cases) {
    const { asm, map } = compiledWithMap(source);
    const rows = new TextDecoder().decode(asm).split("\n");
    const starts = statementStarts(asm, map).map((s) => [s.sourceLine, rows[s.asmLine - 1].trim()]);
    assert.deepEqual(starts, expected, source);
  }
});

test("the listing's code addresses come from the section that holds the entry", () => {
  const pad = (line, offset, bytes, source) =>
    `${String(line).padStart(6)} ${offset === null ? " ".repeat(8) : offset.toString(16).toUpperCase().padStart(8, "0")} ${bytes.padEnd(23)} ${source}`;
  const text = [
    pad(1, null, "", "section mz start=0 vstart=0"),
    pad(2, 0, "4D5A", "db \"MZ\""),
    pad(3, 2, "0100", "dw 1"),
    pad(4, null, "", "section code follows=mz align=16 vstart=0"),
    pad(5, null, "", "$main:"),
    pad(6, 0, "E80300", "call $getdec"),
    pad(7, 3, "50", "push ax"),
    pad(8, null, "", "section data follows=code align=16 vstart=0"),
    pad(9, 0, "0000", "$n: dw 0"),
  ].join("\n");
  const listing = parseListing(text);
  assert.deepEqual([listing.lineAt(0), listing.lineAt(2), listing.lineAt(3)], [6, 0, 7]);
  assert.deepEqual(listing.offsets, [0, 3]);
  assert.equal(listing.text.split("\n")[5], "call $getdec");
  // Without sections (a .COM), everything is code.
  const flat = parseListing([pad(1, null, "", "$main:"), pad(2, 0, "E80300", "call $getdec")].join("\n"));
  assert.equal(flat.lineAt(0), 2);
});
