// The WebAssembly machine (machine.wasm through web/src/wasm/machine.js) runs every
// end-to-end case as the native tern-machine does: the same output, stop
// message, exit and instruction count; stepped with its history it goes back
// to the start and forward again through the same states; and the page's
// calls (flags, names, lines, breakpoints, step over, load errors) answer
// as machine.h says.
//
//   node machine.test.mjs --cases DIR --wasm DIR
// DIR of --cases: the folder tests/machine/build_cases.py made (manifest.json).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { createMachine, loadMachineModule } from "../../web/src/wasm/machine.js";
import { options, skip } from "./common.mjs";

const opt = options(["cases", "wasm"]);
const factory = path.join(opt.wasm, "machine.mjs");
const wasm = path.join(opt.wasm, "machine.wasm");
if (!fs.existsSync(factory) || !fs.existsSync(wasm))
  skip(`${wasm} was not built (the wasm_build test builds it where emscripten is installed)`);
const mod = await loadMachineModule({ factory: pathToFileURL(factory).href, wasm: fs.readFileSync(wasm) });
const manifest = JSON.parse(fs.readFileSync(path.join(opt.cases, "manifest.json"), "utf8"));

const read = (file) => (file ? fs.readFileSync(file) : new Uint8Array(0));
const BUDGET = 100000000;

function load(entry, history) {
  return createMachine(mod, read(entry.program), {
    input: typeof entry.input === "string" && !fs.existsSync(entry.input) ? entry.input : read(entry.input),
    history,
    budget: entry.budget || BUDGET,
    lines: { listing: read(entry.listing), assembly: read(entry.assembly), lineMap: read(entry.lineMap) },
  });
}

function state(machine) {
  return JSON.stringify([machine.count, machine.registers(), machine.undefinedFlags, machine.stop,
    machine.inputConsumed, Buffer.from(machine.output()).toString("latin1")]);
}

let failures = 0;
let steps = 0;
let instructions = 0;
const started = performance.now();
for (const entry of manifest) {
  try {
    const machine = load(entry, false);
    machine.run(1e15);
    assert.deepEqual(Buffer.from(machine.output()), fs.readFileSync(entry.native.output), "output");
    assert.equal(machine.stop === "exited" ? 0 : 1, entry.native.status, "status");
    assert.equal(machine.stop === "exited" ? "" : machine.message, entry.native.message, "message");
    assert.equal(machine.count, entry.native.count, "instruction count");
    instructions += machine.count;
    machine.free();
  } catch (error) {
    failures++;
    console.log(`FAIL ${entry.name}: ${error.message}`);
  }
}
const seconds = (performance.now() - started) / 1000;

// Every case stepped to its end, back to the start and forward again.
for (const entry of manifest) {
  const machine = load(entry, true);
  try {
    const states = [state(machine)];
    while (machine.step() === "running")
      states.push(state(machine));
    if (machine.count === states.length)
      states.push(state(machine));
    for (let k = states.length - 2; k >= 0; k--) {
      assert.ok(machine.back(), `back from ${k + 1}`);
      assert.equal(state(machine), states[k], `back to ${k}`);
    }
    assert.equal(machine.back(), false, "nothing before the start");
    for (let k = 1; k < states.length; k++) {
      machine.step();
      assert.equal(state(machine), states[k], `forward to ${k}`);
    }
    steps += states.length - 1;
  } catch (error) {
    failures++;
    console.log(`FAIL ${entry.name} (steps): ${error.message}`);
  } finally {
    machine.free();
  }
}

// The calls the page makes, on the countdown example with input 2.
const countdown = manifest.find((entry) => entry.name === "countdown-5");
{
  const machine = load({ ...countdown, input: "2\r\n" }, true);
  try {
    const n = machine.symbol("n");
    assert.ok(n > 0, "the variable n has an address");
    assert.equal(machine.symbol("no_such_name"), -1);
    // The frame's first instruction has no source line; the first statement is line 1.
    assert.equal(machine.sourceLine(), 0);
    assert.equal(machine.instructionText(), "mov ax,@data");
    assert.ok(machine.asmLine() > 0);
    assert.equal(machine.nextStatement(), "running");
    assert.equal(machine.sourceLine(), 1);
    assert.equal(machine.instructionText(), "call getdec");
    // A call into the library runs as one step.
    const ip = machine.registers().ip;
    assert.equal(machine.stepOver(), "running");
    assert.equal(machine.registers().ip, ip + 3, "step over a call ends after it");
    assert.equal(machine.sourceLine(), 1);
    // Next statement: line 2 (the while), then a breakpoint stops Continue.
    assert.equal(machine.nextStatement(), "running");
    const at = machine.sourceLine();
    assert.ok(at > 1, `the next statement begins on a later line (${at})`);
    const regs = machine.registers();
    assert.equal(machine.lineAddress(at), regs.cs * 16 + regs.ip, "a line's address is its statement's start");
    assert.ok(machine.isStatementStart());
    machine.setBreakpoint(machine.lineAddress(at));
    machine.step();
    assert.equal(machine.run(1e9), "running", "Continue stops at the breakpoint");
    assert.equal(machine.registers().ip, regs.ip);
    machine.clearBreakpoints();
    assert.equal(machine.run(1e9), "exited");
    assert.equal(machine.exitCode, 0);
    assert.equal(machine.readWord(n >> 4, n & 15), 0, "n is 0 at the end");
    // The debug information the stepper asks: the variables under the
    // source's names, the listing's line of an instruction and its text.
    assert.deepEqual(machine.variables(), [{ name: "n", spelling: "n", address: n }]);
    const listingLine = machine.listingLine(regs.cs, regs.ip);
    assert.ok(listingLine > 0, "the statement's instruction has a listing line");
    assert.equal(machine.listingSource().split("\n")[listingLine - 1].trim(),
      machine.instructionText(regs.cs, regs.ip).replace(/\bn\b/, "[$n]").replace(/^(\w+)\s+/, "$1 "));
    assert.equal(machine.listingLine(regs.cs, regs.ip + 1), 0, "no instruction starts inside one");
    // The last word, FFFF:FFFF, reaches past the memory and reads as all ones.
    assert.equal(machine.readWord(0xffff, 0xffff), 0xffff);
    // The flags after the last instructions are defined (cmp defines them all).
    const flags = machine.flags();
    for (const name of ["ZF", "SF", "OF", "CF"])
      assert.ok(flags[name] === 0 || flags[name] === 1 || flags[name] === null, name);
    assert.ok(machine.backTo(0));
    assert.equal(machine.count, 0);
    assert.equal(machine.stop, "running");
    assert.equal(machine.output().length, 0);
  } catch (error) {
    failures++;
    console.log(`FAIL the page's calls: ${error.message}`);
  } finally {
    machine.free();
  }
  // A divide by zero names its line; the budget stops with its count.
  const divide = manifest.find((entry) => entry.name === "stop-divide-by-zero");
  assert.equal(divide.native.message,
    "divide error at line 3: division by zero, or a quotient that does not fit in a word");
  const endless = createMachine(mod, read(countdown.program), { input: "5\r\n", budget: 50 });
  assert.equal(endless.run(1e9), "budget");
  assert.equal(endless.message, "stopped after 50 instructions: the program did not end");
  endless.free();
  assert.throws(() => createMachine(mod, new Uint8Array(0)), /the program is empty/);
  // Divisions the core would trap on in WebAssembly stop as divide errors
  // (aam 0; idiv of 8000h:0000h and of its 32-bit form by -1), and an aam
  // whose operand is past the image stops as outside the program.
  const guarded = [
    [[0xD4, 0x00], "divide", "0100:0100"],
    [[0xBA, 0x00, 0x80, 0x31, 0xC0, 0xBB, 0xFF, 0xFF, 0xF7, 0xFB], "divide", "0100:0108"],
    [[0x66, 0xBA, 0, 0, 0, 0x80, 0x66, 0x31, 0xC0, 0x66, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xF7, 0xFB],
      "divide", "0100:010F"],
    [[0xD4], "outside", "0100:0100"],
  ];
  for (const [bytes, stop, at] of guarded) {
    const machine = createMachine(mod, new Uint8Array(bytes), { budget: 100 });
    assert.equal(machine.run(100), stop, `${bytes}`);
    assert.ok(machine.message.includes(` at ${at}`), machine.message);
    machine.free();
  }
}

console.log(`${manifest.length - failures} of ${manifest.length} cases alike in WebAssembly and natively; ` +
  `${instructions} instructions in ${seconds.toFixed(2)} s (${(instructions / seconds / 1e6).toFixed(1)} M/s ` +
  `with loading); ${steps} steps back and forward`);
process.exit(failures === 0 ? 0 : 1);
