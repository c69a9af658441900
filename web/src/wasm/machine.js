// The DOS machine (src/machine, built to machine.mjs + machine.wasm) for the
// page and for node: load the module once, then create a machine per run
// from the program's bytes and its input, run it, step it, step it back and
// read its state. A thin layer over the extern "C" functions of machine.h;
// the numbers (stops, registers, flags) are that header's.
//
//   const mod = await loadMachineModule({ factory: "wasm/machine.mjs" });
//   const machine = createMachine(mod, exeBytes, { input, history: true, budget: 1e8,
//     lines: { listing, assembly, lineMap } });   // nasm -l, ternc's output, ternc --map
//   machine.step(); machine.back(); machine.registers(); machine.flags();
//   new TextDecoder().decode(machine.output()); machine.free();
//
// A machine lives in the module's memory until free(); any number can live
// in one module.

import { loadLibrary, toBytes } from "./wasmtool.js";

// Why a machine is not running on, by the numbers of MachineStop.
export const STOPS = ["running", "exited", "budget", "divide", "interrupt", "outside", "invalid",
  "dos-call", "halted", "output"];

const REGISTERS = ["ax", "bx", "cx", "dx", "si", "di", "bp", "sp", "ip", "flags", "cs", "ds", "es", "ss"];

export const FLAGS = { CF: 0x0001, PF: 0x0004, AF: 0x0010, ZF: 0x0040, SF: 0x0080, TF: 0x0100,
  IF: 0x0200, DF: 0x0400, OF: 0x0800 };

// The history option of createMachine: record for stepping back.
const MACHINE_HISTORY = 1;

// loadMachineModule({factory, wasm}) -> Promise of the module, which holds
// any number of machines.
//   factory: the module factory (machine.mjs's default export) or its URL
//   wasm:    machine.wasm as a URL, its bytes or a compiled WebAssembly.Module;
//            left out, it is found beside a factory URL
export function loadMachineModule({ factory, wasm } = {}) {
  return loadLibrary({ factory, wasm, name: "machine" });
}

// Copies bytes into the module's memory; the caller frees the pointer.
function copyIn(mod, bytes) {
  const pointer = mod._malloc(Math.max(bytes.length, 1));
  if (pointer === 0)
    throw new Error("the machine's module is out of memory");
  mod.HEAPU8.set(bytes, pointer);
  return pointer;
}

export function withBytes(mod, list, use) {
  const pointers = list.map((bytes) => copyIn(mod, bytes));
  try {
    return use(...pointers);
  } finally {
    for (const pointer of pointers)
      mod._free(pointer);
  }
}

// createMachine(mod, program, options) -> machine; throws an Error with the
// loader's message when the program cannot be loaded.
//   program:  the .COM or .EXE bytes
//   options:  {input: bytes or text, history: true to step back,
//              budget: instructions (0: none),
//              lines: {listing, assembly, lineMap} texts or bytes}
export function createMachine(mod, program, { input, history = false, budget = 0, lines } = {}) {
  const programBytes = toBytes(program);
  const inputBytes = toBytes(input);
  const handle = withBytes(mod, [programBytes, inputBytes], (p, i) =>
    mod._tern_machine_create(p, programBytes.length, i, inputBytes.length, history ? MACHINE_HISTORY : 0));
  if (handle === 0)
    throw new Error(mod.UTF8ToString(mod._tern_machine_create_error()));
  const machine = new Machine(mod, handle);
  if (budget)
    machine.setBudget(budget);
  if (lines)
    machine.loadLines(lines);
  return machine;
}

class Machine {
  constructor(mod, handle) {
    this.mod = mod;
    this.handle = handle;
  }

  free() {
    if (this.handle !== 0)
      this.mod._tern_machine_free(this.handle);
    this.handle = 0;
  }

  // The most bytes of output (as DOS writes them) before the machine stops
  // with "output" (0: no limit).
  setOutputLimit(bytes) {
    this.mod._tern_machine_set_output_limit(this.handle, bytes);
  }

  // A run also returns, still running, after about this many repetitions
  // of string instructions (a step of rep makes up to 65,536; 0: never).
  setWorkSlice(repetitions) {
    this.mod._tern_machine_set_work_slice(this.handle, repetitions);
  }

  setBudget(instructions) {
    this.mod._tern_machine_set_budget(this.handle, instructions);
  }

  setHistoryCap(bytes) {
    this.mod._tern_machine_set_history_cap(this.handle, bytes);
  }

  // {listing, assembly, lineMap}: nasm's -l listing, ternc's output and its
  // --map text. Returns whether the listing was understood.
  loadLines({ listing, assembly, lineMap } = {}) {
    const parts = [toBytes(listing), toBytes(assembly), toBytes(lineMap)];
    return withBytes(this.mod, parts, (l, a, m) =>
      this.mod._tern_machine_load_lines(this.handle, l, parts[0].length, a, parts[1].length, m,
        parts[2].length)) === 1;
  }

  // Each returns the stop name after the run ("running" when it can go on).
  run(count) {
    return STOPS[this.mod._tern_machine_run(this.handle, count)];
  }

  step() {
    return this.run(1);
  }

  // A call runs as one step (for at most COUNT instructions).
  stepOver(count = 1e15) {
    return STOPS[this.mod._tern_machine_run_over_for(this.handle, count)];
  }

  // To the next instruction that begins a source statement.
  nextStatement(count = 1e12) {
    return STOPS[this.mod._tern_machine_run_to_statement(this.handle, count)];
  }

  // Back one instruction / back to an earlier count; false when there is
  // nothing to go back to.
  back() {
    return this.mod._tern_machine_back(this.handle) === 1;
  }

  backTo(count) {
    return this.mod._tern_machine_back_to(this.handle, count) === 1;
  }

  get stop() {
    return STOPS[this.mod._tern_machine_stop(this.handle)];
  }

  get message() {
    return this.mod.UTF8ToString(this.mod._tern_machine_stop_message(this.handle));
  }

  get exitCode() {
    return this.mod._tern_machine_exit_code(this.handle);
  }

  get count() {
    return this.mod._tern_machine_count(this.handle);
  }

  // {ax, bx, cx, dx, si, di, bp, sp, ip, flags, cs, ds, es, ss}, unsigned.
  registers() {
    const values = {};
    REGISTERS.forEach((name, k) => {
      values[name] = this.mod._tern_machine_register(this.handle, k);
    });
    return values;
  }

  // The FLAGS bits the instructions have left undefined (followed only with
  // the history option).
  get undefinedFlags() {
    return this.mod._tern_machine_undefined_flags(this.handle);
  }

  // {CF, PF, AF, ZF, SF, OF, ...}: 0 or 1, or null where undefined.
  flags() {
    const word = this.mod._tern_machine_register(this.handle, 9);
    const undefinedBits = this.undefinedFlags;
    const result = {};
    for (const [name, bit] of Object.entries(FLAGS))
      result[name] = undefinedBits & bit ? null : (word & bit ? 1 : 0);
    return result;
  }

  // The whole memory as a view; valid until the next call into the module.
  memory() {
    const start = this.mod._tern_machine_memory(this.handle);
    return this.mod.HEAPU8.subarray(start, start + this.mod._tern_machine_memory_size());
  }

  readByte(segment, offset) {
    return this.memory()[((segment & 0xffff) * 16 + (offset & 0xffff))];
  }

  readWord(segment, offset) {
    return this.mod._tern_machine_read_word(this.handle, segment, offset);
  }

  // The bytes written to standard output so far (a copy; CR LF as DOS writes).
  output() {
    const start = this.mod._tern_machine_output(this.handle);
    const size = this.mod._tern_machine_output_size(this.handle);
    return this.mod.HEAPU8.slice(start, start + size);
  }

  get inputConsumed() {
    return this.mod._tern_machine_input_consumed(this.handle);
  }

  get historyLimited() {
    return this.mod._tern_machine_history_limited(this.handle) === 1;
  }

  get historyMessage() {
    return this.mod.UTF8ToString(this.mod._tern_machine_history_message(this.handle));
  }

  // Lines of the instruction at segment:offset (default CS:IP): the line of
  // ternc's assembly and the source line, 0 where there is none.
  asmLine(segment, offset) {
    [segment, offset] = this.at(segment, offset);
    return this.mod._tern_machine_asm_line(this.handle, segment, offset);
  }

  sourceLine(segment, offset) {
    [segment, offset] = this.at(segment, offset);
    return this.mod._tern_machine_source_line(this.handle, segment, offset);
  }

  // The instruction's text: ternc's line, or the listing's for the library.
  instructionText(segment, offset) {
    [segment, offset] = this.at(segment, offset);
    return this.mod.UTF8ToString(this.mod._tern_machine_instruction_text(this.handle, segment, offset));
  }

  // Whether the instruction at segment:offset (default CS:IP) begins a
  // source statement, where nextStatement stops.
  isStatementStart(segment, offset) {
    [segment, offset] = this.at(segment, offset);
    return this.mod._tern_machine_statement_start(this.handle, segment, offset) === 1;
  }

  // The linear address of the first instruction of source line LINE's
  // statement (for a breakpoint on that line), or -1.
  lineAddress(line) {
    return this.mod._tern_machine_line_address(this.handle, line);
  }

  // What the machine's debug information (src/debug) knows of the program
  // besides the lines above; nothing before loadLines.

  // The line of the listing whose instruction starts at segment:offset
  // (default CS:IP), 0 for none.
  listingLine(segment, offset) {
    [segment, offset] = this.at(segment, offset);
    return this.mod._tern_debug_listing_line(this.debugInfo(), (segment & 0xffff) * 16 + (offset & 0xffff));
  }

  // The listing's nasm source: line k of the text is the listing's line k.
  listingSource() {
    return this.mod.UTF8ToString(this.mod._tern_debug_listing_source(this.debugInfo()));
  }

  // The program's variables in the order the compiler declares them:
  // [{name: as the source spells it, spelling: as the listing does, address: linear}].
  variables() {
    const info = this.debugInfo();
    const list = [];
    const count = this.mod._tern_debug_variable_count(info);
    for (let k = 0; k < count; k++) {
      list.push({
        name: this.mod.UTF8ToString(this.mod._tern_debug_variable_name(info, k)),
        spelling: this.mod.UTF8ToString(this.mod._tern_debug_variable_spelling(info, k)),
        address: this.mod._tern_debug_variable_address(info, k),
      });
    }
    return list;
  }

  debugInfo() {
    return this.mod._tern_machine_debug_info(this.handle);
  }

  // The linear address of a name of the program ("a", a label), or -1.
  symbol(name) {
    const bytes = new TextEncoder().encode(`${name}\0`);
    return withBytes(this.mod, [bytes], (p) => this.mod._tern_machine_symbol(this.handle, p));
  }

  // Breakpoints at linear addresses (segment * 16 + offset).
  setBreakpoint(address, on = true) {
    this.mod._tern_machine_set_breakpoint(this.handle, address, on ? 1 : 0);
  }

  clearBreakpoints() {
    this.mod._tern_machine_clear_breakpoints(this.handle);
  }

  at(segment, offset) {
    if (segment === undefined) {
      const registers = this.registers();
      return [registers.cs, registers.ip];
    }
    return [segment, offset];
  }
}
