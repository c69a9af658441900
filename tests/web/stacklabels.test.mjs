// The stepper's node-only parts, on what the native tools write: the stack
// labeller (the label of every value a statement pops, the whole stack
// inside an expression, renamed variables, the library's saved registers,
// the frame walk from a library routine back to the program), with the
// listing's lines, the variables' names and where the statements begin
// asked of the machine's debug information in the WebAssembly module, as
// the page asks it; and the registers' labels of the run's record, which
// must say what the stack's label said of the word popped.

import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { spawnSync } from "node:child_process";
import { repo, skip } from "./harness.mjs";
import { analyseAssembly, labelStack } from "../../web/src/step/stacklabels.js";
import { createMachine, loadMachineModule } from "../../web/src/wasm/machine.js";
import { createWhy } from "../../web/src/wasm/why.js";

if (!process.env.TERNC) skip("TERNC is not set (ctest sets it to the native compiler)");
const translator = process.env.TERN_MASM2NASM;
const nasmMissing = spawnSync("nasm", ["-v"]).error ? "nasm is not installed (Debian package nasm)" : false;
const wasmDir = process.env.TERN_WASM_DIR ?? "";
const machineFactory = join(wasmDir, "machine.mjs");
const wasmMissing = existsSync(machineFactory) ? false : `${machineFactory} was not built (the wasm_build test builds it)`;
// The program's lines need the translator, nasm and the machine's module.
const linesMissing = !translator ? "TERN_MASM2NASM is not set" : nasmMissing || wasmMissing;
const mod = linesMissing ? null : await loadMachineModule({
  factory: pathToFileURL(machineFactory).href, wasm: readFileSync(join(wasmDir, "machine.wasm")) });

// The compiler's output and its line map, as the page gets them.
function compiledWithMap(source) {
  const dir = mkdtempSync(join(tmpdir(), "tern-starts-"));
  try {
    writeFileSync(join(dir, "p.tern"), source);
    const r = spawnSync(process.env.TERNC, ["--map", join(dir, "p.map"), "--exprmap", join(dir, "p.xmap"), join(dir, "p.tern")],
                        { encoding: "latin1" });
    assert.equal(r.status, 0, r.stderr);
    return { asm: r.stdout, map: readFileSync(join(dir, "p.map"), "latin1"), exprmap: readFileSync(join(dir, "p.xmap"), "latin1") };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function compiled(source) {
  return compiledWithMap(source).asm;
}

// The program as the page steps it: translated with the library, assembled
// by nasm with a listing, on a machine with its lines loaded (INPUT its
// input, if given). -> {asm, exprmap, machine, cs, ip, size}
function debugged(source, input) {
  const { asm, map, exprmap } = compiledWithMap(source);
  const dir = mkdtempSync(join(tmpdir(), "tern-labels-"));
  try {
    writeFileSync(join(dir, "p.asm"), asm, "latin1");
    const t = spawnSync(translator, [join(dir, "p.asm"), join(repo, "runtime", "io.asm")], { encoding: "latin1" });
    assert.equal(t.status, 0, t.stderr);
    writeFileSync(join(dir, "p.nsm"), t.stdout, "latin1");
    const n = spawnSync("nasm", ["-f", "bin", join(dir, "p.nsm"), "-o", join(dir, "p.exe"), "-l", join(dir, "p.lst")], { encoding: "latin1" });
    assert.equal(n.status, 0, n.stderr);
    const program = readFileSync(join(dir, "p.exe"));
    const machine = createMachine(mod, program, {
      ...(input === undefined ? {} : { input: Buffer.from(input) }),
      lines: { listing: readFileSync(join(dir, "p.lst"), "latin1"), assembly: asm, lineMap: map } });
    const { cs, ip } = machine.registers();
    return { asm, exprmap, machine, cs, ip, size: program.length };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The source's name of a variable as the compiler or the listing spells it,
// from the debug information's variables.
function displayNames(machine) {
  const names = new Map(machine.variables().map((v) => [v.spelling, v.name]));
  return (spelling) => names.get(spelling.toLowerCase()) ?? spelling;
}

// The label on top of the stack at each "pop\tax" of a statement (a write,
// an assignment, a condition), in the order of the code.
function statementValues(asm, displayName) {
  const analysis = analyseAssembly(asm, { displayName });
  const rows = asm.split("\n");
  const values = [];
  rows.forEach((row, index) => {
    if (row === "pop\tax") values.push(analysis.lines[index + 1].stack.at(-1));
  });
  return values;
}

// The same from the listing: the value on top at each statement's pop, in
// the program's part (the library pops "ax" too, after its own pushes).
function listingValues(machine) {
  const text = machine.listingSource();
  const analysis = analyseAssembly(text, { byLabels: true, displayName: displayNames(machine) });
  const values = [];
  text.split("\n").forEach((row, index) => {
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

test("what each statement pops is labelled with the expression that made it", { skip: linesMissing }, () => {
  for (const [source, expected] of cases) {
    const { asm, machine } = debugged(source);
    assert.deepEqual(statementValues(asm, displayNames(machine)), expected, source);
    machine.free();
  }
});

test("the listing nasm makes of the translated program gives the same labels", { skip: linesMissing }, () => {
  for (const [source, expected] of cases) {
    const { asm, machine } = debugged(source);
    // Each statement's "pop\tax" is a "pop ax" there, among the operators' own.
    const statementPops = asm.split("\n").filter((row) => /^pop\s+ax$/.test(row)).map((row) => row === "pop\tax");
    const values = listingValues(machine);
    machine.free();
    assert.equal(values.length, statementPops.length, source);
    assert.deepEqual(values.filter((v, i) => statementPops[i]).map((v) => v.top), expected, source);
  }
});

test("a value popped into a register keeps the label it had on the stack, from the run's record", { skip: linesMissing }, () => {
  for (const [source, expected] of cases) {
    const { asm, exprmap, machine, cs } = debugged(source, "3\n");
    const why = createWhy(machine, { source, assembly: asm, expressionMap: exprmap });
    const text = machine.listingSource();
    const rows = text.split("\n");
    const units = { program: analyseAssembly(text, { byLabels: true, displayName: displayNames(machine) }) };
    const locate = (address) => {
      const line = machine.listingLine(cs, address);
      return line > 0 ? { unit: "program", line, ip: address } : null;
    };
    const top = machine.registers().sp;
    const popped = []; // [the stack's label of the word, the register's label after its pop]
    for (let k = 0; k < 5000 && machine.stop === "running"; k++) {
      const { ip, sp, ss } = machine.registers();
      const line = machine.listingLine(cs, ip);
      const pop = /^pop\s+(ax|bx|cx|dx)$/i.exec(rows[line - 1]?.trim() ?? "");
      const shape = units.program.lines[line];
      let label = "";
      if (pop && shape?.proc === "main") {
        const words = [];
        for (let a = sp; a < top; a += 2) words.push(machine.readWord(ss, a));
        label = labelStack(words, { unit: "program", line, ip }, units, locate, { topKnown: true }).labels[0];
      }
      why.record(1);
      if (label !== "" && !label.includes("?")) popped.push([label, why.registerLabels()[pop[1].toUpperCase()] ?? ""]);
    }
    assert.equal(machine.stop, "exited", source);
    for (const [stack, register] of popped) assert.equal(register, stack, source);
    // Each statement's value among them.
    for (const value of expected) assert.ok(popped.some(([stack]) => stack === value), `${source}: ${value}`);
    why.free();
    machine.free();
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

test("the frames from a library routine back to the program", { skip: linesMissing }, () => {
  const { machine, cs, ip: ORG, size } = debugged("read n\nwrite n");
  const text = machine.listingSource();
  const units = { program: analyseAssembly(text, { byLabels: true, displayName: displayNames(machine) }) };
  const rows = text.split("\n");
  const offsetOf = (line) => {
    for (let offset = 0; offset < size; offset++) if (machine.listingLine(cs, ORG + offset) === line) return offset;
    return undefined;
  };
  const locate = (address) => {
    const line = machine.listingLine(cs, address);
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

test("statements begin at the first instruction of each stretch of a source line, never at a jump back", { skip: linesMissing }, () => {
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
    const { asm, machine, cs, ip, size } = debugged(source);
    const rows = asm.split("\n");
    const starts = [];
    for (let offset = ip; offset < ip + size; offset++)
      if (machine.isStatementStart(cs, offset)) starts.push([machine.sourceLine(cs, offset), rows[machine.asmLine(cs, offset) - 1].trim()]);
    machine.free();
    assert.deepEqual(starts, expected, source);
  }
});
