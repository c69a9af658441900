// The stack labeller in node, on what the native compiler writes: the label
// of every value a statement pops, the whole stack inside an expression,
// renamed variables, the library's saved registers, and the frame walk from
// a library routine back to the program.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repo, nativeCompile, skip } from "./harness.mjs";
import { analyseAssembly, labelStack, sourceName } from "../../web/src/stacklabels.js";

if (!process.env.TERNC) skip("TERNC is not set (ctest sets it to the native compiler)");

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

test("the frames from a library routine back to the program", () => {
  // A program that calls the library with a word of its own on the stack.
  const program = [
    "main proc",
    "mov ax,n",
    "push ax",
    "call getdec",
    "pop cx",
    "main endp",
    "n dw 0",
  ].join("\n");
  const units = {
    program: analyseAssembly(program),
    library: analyseAssembly(library, { mainProc: null }),
  };
  // Addresses: the program's call at 0x100 + 3 (its return address 0x106),
  // getdec's call of io_getc at 0x300 (its return address 0x303).
  const callInGetdec = lineOf(library, /call io_getc/, lineOf(library, /^getdec proc/));
  const locate = (address) => {
    if (address === 0x103) return { unit: "program", line: 4 };
    if (address === 0x300) return { unit: "library", line: callInGetdec };
    return null;
  };
  const inGetc = lineOf(library, /cmp ax, 1/, lineOf(library, /^io_getc proc/));
  const words = [0x11, 0x22, 0x33, 0x303, 0x44, 0x55, 0x66, 0x77, 0x106, 42, 0];
  assert.deepEqual(labelStack(words, { unit: "library", line: inGetc }, units, locate), [
    "saved DX", "saved CX", "saved BX", "return to getdec",
    "saved SI", "saved DX", "saved CX", "saved BX", "return to main",
    "n", "",
  ]);
  // A word that is no return address ends the walk: nothing is guessed.
  words[3] = 0x999;
  assert.deepEqual(labelStack(words, { unit: "library", line: inGetc }, units, locate).slice(3), new Array(8).fill(""));
});
