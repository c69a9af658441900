// The DOS machine as the stepper uses it: one machine with its history on
// (for going back) and the program's lines loaded, behind plain methods over
// the WebAssembly build's extern "C" functions (src/machine/machine.h).

// The machine's stops (MachineStop).
export const STOP = { RUNNING: 0, EXITED: 1, BUDGET: 2, DIVIDE: 3 };
const MACHINE_HISTORY = 1;

let compiled = null; // the module's factory and compiled wasm, loaded once

async function loadModule() {
  if (compiled === null) {
    const factoryUrl = new URL("wasm/machine.mjs", document.baseURI).href;
    compiled = (async () => {
      const { default: factory } = await import(/* @vite-ignore */ factoryUrl);
      const response = await fetch(factoryUrl.replace(/\.mjs$/, ".wasm"));
      if (!response.ok) throw new Error(`machine.wasm: HTTP ${response.status}`);
      return { factory, module: await WebAssembly.compile(await response.arrayBuffer()) };
    })();
    compiled.catch(() => {
      compiled = null;
    });
  }
  return compiled;
}

// One instance of the module per machine: its memory is freed with it.
async function instance() {
  const { factory, module } = await loadModule();
  return factory({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((made) => receive(made));
      return {};
    },
  });
}

function copyIn(wasm, bytes) {
  const pointer = wasm._malloc(Math.max(1, bytes.length));
  if (!pointer) throw new Error("the machine is out of memory");
  wasm.HEAPU8.set(bytes, pointer);
  return pointer;
}

// {program, input: bytes, listing: text, assembly: bytes, lineMap: text, budget}
export async function openMachine({ program, input, listing, assembly, lineMap, budget }) {
  const wasm = await instance();
  const encoder = new TextEncoder();
  const programAt = copyIn(wasm, program);
  const inputAt = copyIn(wasm, input);
  const machine = wasm._tern_machine_create(programAt, program.length, inputAt, input.length, MACHINE_HISTORY);
  wasm._free(programAt);
  wasm._free(inputAt);
  if (!machine) throw new Error(wasm.UTF8ToString(wasm._tern_machine_create_error()));
  wasm._tern_machine_set_budget(machine, budget);
  const texts = [encoder.encode(listing), assembly, encoder.encode(lineMap)];
  const pointers = texts.map((bytes) => copyIn(wasm, bytes));
  wasm._tern_machine_load_lines(machine, pointers[0], texts[0].length, pointers[1], texts[1].length, pointers[2], texts[2].length);
  pointers.forEach((p) => wasm._free(p));
  const string = (pointer) => wasm.UTF8ToString(pointer);
  return {
    run: (count) => wasm._tern_machine_run(machine, count),
    runOver: () => wasm._tern_machine_run_over(machine),
    runToStatement: (count) => wasm._tern_machine_run_to_statement(machine, count),
    setBreakpoint: (address, on) => wasm._tern_machine_set_breakpoint(machine, address, on ? 1 : 0),
    clearBreakpoints: () => wasm._tern_machine_clear_breakpoints(machine),
    stop: () => wasm._tern_machine_stop(machine),
    stopMessage: () => string(wasm._tern_machine_stop_message(machine)),
    count: () => wasm._tern_machine_count(machine),
    register: (number) => wasm._tern_machine_register(machine, number) & 0xffff,
    undefinedFlags: () => wasm._tern_machine_undefined_flags(machine),
    readWord: (segment, offset) => wasm._tern_machine_read_word(machine, segment, offset & 0xffff) & 0xffff,
    output: () => {
      const at = wasm._tern_machine_output(machine);
      return wasm.HEAPU8.slice(at, at + wasm._tern_machine_output_size(machine));
    },
    inputConsumed: () => wasm._tern_machine_input_consumed(machine),
    back: () => wasm._tern_machine_back(machine) === 1,
    backTo: (count) => wasm._tern_machine_back_to(machine, count) === 1,
    historyLimited: () => wasm._tern_machine_history_limited(machine) === 1,
    historyMessage: () => string(wasm._tern_machine_history_message(machine)),
    asmLine: (segment, offset) => wasm._tern_machine_asm_line(machine, segment, offset),
    sourceLine: (segment, offset) => wasm._tern_machine_source_line(machine, segment, offset),
    symbol(name) {
      const bytes = encoder.encode(`${name}\0`);
      const at = copyIn(wasm, bytes);
      const address = wasm._tern_machine_symbol(machine, at);
      wasm._free(at);
      return address;
    },
    free: () => wasm._tern_machine_free(machine),
  };
}
