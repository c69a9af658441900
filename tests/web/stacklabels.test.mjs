// The stepper's node-only parts, on what the native tools write: the Stack
// pane's labels (the run's record's label of every value a statement pops,
// the whole stack inside an expression, renamed variables; the library's
// saved registers and the frame walk from a library routine back to the
// program), with the listing's lines and where the statements begin asked
// of the machine's debug information in the WebAssembly module, as the page
// asks it; and the registers' labels, which must say what the stack's label
// said of the word popped.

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

// Steps the program's machine with its record, calling visit(row, labels)
// before each instruction of the program's own code (row: its line of the
// compiler's output) with the stack's labels there as the pane makes them,
// top first; a function visit returns is called with the record once the
// instruction has run.
function stepLabelled(source, input, visit) {
  const { asm, exprmap, machine, cs } = debugged(source, input);
  const why = createWhy(machine, { source, assembly: asm, expressionMap: exprmap });
  const rows = asm.split("\n");
  const units = { program: analyseAssembly(machine.listingSource(), { byLabels: true }) };
  const locate = (address) => {
    const line = machine.listingLine(cs, address);
    return line > 0 ? { unit: "program", line, ip: address } : null;
  };
  const top = machine.registers().sp;
  for (let k = 0; k < 20000 && machine.stop === "running"; k++) {
    const { ip, sp, ss } = machine.registers();
    const line = machine.listingLine(cs, ip);
    const words = [];
    for (let a = sp; a < top; a += 2) words.push(machine.readWord(ss, a));
    const { labels } = labelStack(words, locate(ip), units, locate, why.stackLabels(machine, machine.count, top));
    const after = units.program.lines[line]?.proc === "main" ? visit(rows[machine.asmLine(cs, ip) - 1], labels) : null;
    why.record(1);
    after?.(why);
  }
  assert.equal(machine.stop, "exited", source);
  why.free();
  machine.free();
}

// Each case: a program, its input, and the label on top of the stack at each
// statement's pop of its value (a write, an assignment, a condition), in the
// order the run makes them.
const cases = [
  ["x = a * b + c", "", ["a * b + c"]],
  ["write a + b * c", "", ["a + b * c"]],
  // Each level groups to the right, and the label says so.
  ["x = a - b - 1", "", ["a - (b - 1)"]],
  ["x = (a - b) - 1", "", ["(a - b) - 1"]],
  ["x = b / 2 * 3", "", ["b / (2 * 3)"]],
  ["x = (a + b) * c", "", ["(a + b) * c"]],
  ["write -x", "", ["-x"]],
  ["x = -5 * y", "", ["-5 * y"]],
  ["x = a < b", "", ["(a < b)"]],
  ["x = a > b + 1", "", ["(a > b + 1)"]],
  ["x = a < b < c", "", ["(a < (b < c))"]],
  ["x = (a < b) + 1", "", ["(a < b) + 1"]],
  ["if a < b { write a } else { write b }", "", ["(a < b)", "b"]],
  ["if b < 1 { write a } else { write b }", "", ["(b < 1)", "a"]],
  ["read n\nwhile n > 0 {\n  write n\n  n = n - 1\n}\n", "2\n",
    ["(n > 0)", "n", "n - 1", "(n > 0)", "n", "n - 1", "(n > 0)"]],
  // A variable the assembler would not take is written under another
  // spelling; the label uses the source's name.
  ["ax = 1\nwrite ax * AX", "", ["1", "ax * AX"]],
  ["x = 7\nx = x", "", ["7", "x"]],
];

test("what each statement pops is labelled with the expression that made it, from the run's record", { skip: linesMissing }, () => {
  for (const [source, input, expected] of cases) {
    const popped = [];
    // The compiler writes a statement's pop with a tab, an operator's with a space.
    stepLabelled(source, input, (row, labels) => {
      if (row === "pop\tax") popped.push(labels[0]);
    });
    assert.deepEqual(popped, expected, source);
  }
});
test("inside an expression every word on the stack has its own label", { skip: linesMissing }, () => {
  const stacks = [];
  stepLabelled("y = 4\nx = 1 + 2 * (3 - y)", "", (row, labels) => {
    if (row === "pop ax") stacks.push(labels.slice().reverse());
  });
  assert.deepEqual(stacks, [
    ["1", "2", "3", "y"],
    ["1", "2", "3 - y"],
    ["1", "2 * (3 - y)"],
  ]);
});

test("a value popped into a register keeps the label it had on the stack", { skip: linesMissing }, () => {
  for (const [source, input, expected] of cases) {
    const popped = []; // [the stack's label of the word, the register's label after its pop]
    stepLabelled(source, input, (row, labels) => {
      const pop = /^pop\s+(ax|bx|cx|dx)$/.exec(row);
      if (!pop || labels[0] === "") return null;
      return (why) => popped.push([labels[0], why.registerLabels()[pop[1].toUpperCase()] ?? ""]);
    });
    for (const [stack, register] of popped) assert.equal(register, stack, source);
    for (const value of expected) assert.ok(popped.some(([stack]) => stack === value), `${source}: ${value}`);
  }
});

// Inside a call of the library its words are its saved registers and
// return addresses, none an expression's, even where a saved register holds
// the very value the program once pushed at that word.
test("inside a library call only the program's own words take the record's labels", { skip: linesMissing }, () => {
  const { asm, exprmap, machine, cs } = debugged("a = 10\nb = 5\nwrite a - b");
  const why = createWhy(machine, { source: "a = 10\nb = 5\nwrite a - b", assembly: asm, expressionMap: exprmap });
  const units = { program: analyseAssembly(machine.listingSource(), { byLabels: true }) };
  const locate = (address) => {
    const line = machine.listingLine(cs, address);
    return line > 0 ? { unit: "program", line, ip: address } : null;
  };
  const top = machine.registers().sp;
  const seen = new Set();
  while (machine.stop === "running") {
    const { ip, sp, ss } = machine.registers();
    const words = [];
    for (let a = sp; a < top; a += 2) words.push(machine.readWord(ss, a));
    const fromRecord = why.stackLabels(machine, machine.count, top);
    const { labels, frames } = labelStack(words, locate(ip), units, locate, fromRecord);
    if (frames.length > 1) {
      // In the library: the record knows none of its words.
      assert.deepEqual(fromRecord, new Array(words.length).fill(""));
      seen.add(labels.join(", "));
    }
    why.record(1);
  }
  why.free();
  machine.free();
  // printnum saves AX, 5, where b's 5 was pushed.
  assert.ok([...seen].some((stack) => stack.startsWith("saved DX, saved CX, saved BX, saved AX, return to main")), [...seen].join("\n"));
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
  const units = { program: analyseAssembly(text, { byLabels: true }) };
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
  // The record's labels are taken for the program's frame only.
  const fromRecord = ["r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "n"];
  const { labels, frames } = labelStack(words, where, units, locate, fromRecord);
  // Where it stands, then the two calls on the way out.
  assert.deepEqual(frames.map((f) => f.line), [inGetc, getcCall, readCall]);
  assert.deepEqual(labels, [
    "saved DX", "saved CX", "saved BX", "return to getdec",
    "saved SI", "saved DX", "saved CX", "saved BX", "return to main",
    "n",
  ]);
  // Without a record the program's words go unlabelled.
  assert.deepEqual(labelStack(words, where, units, locate).labels, [...labels.slice(0, 9), ""]);
  const inMain = { unit: "program", line: lineOfRow(/^call \$printnum$/) - 1 }; // pop ax: the write's value
  assert.deepEqual(labelStack([7, 0], inMain, units, locate, ["n", ""]).labels, ["n", ""]);
  // A word that is no return address ends the walk: nothing is guessed.
  words[3] = 0x999;
  assert.deepEqual(labelStack(words, where, units, locate, fromRecord).labels.slice(3), new Array(7).fill(""));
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
