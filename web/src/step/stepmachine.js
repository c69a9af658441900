// The DOS machine as the stepper uses it: the page's one machine module,
// then one machine per stepping, with its history on (for going back)
// and the program's lines loaded.

import { createMachine } from "../wasm/machine.js";
import { machineModule } from "../wasm/tools.js";
import { createWhy } from "../wasm/why.js";

// {program, input: bytes, listing, assembly, lineMap, budget} -> a machine
// (web/src/wasm/machine.js) paused at the program's first instruction.
export async function openMachine({ program, input, listing, assembly, lineMap, budget }) {
  const mod = await machineModule();
  return createMachine(mod, program, { input, history: true, budget, lines: { listing, assembly, lineMap } });
}

// The record of the same run for the Evaluation pane: a machine of its own,
// without history, that only goes forward and records (web/src/wasm/why.js);
// the stepper's machine may go back, and the record is read up to its count.
// -> {machine, why}; free both.
export async function openRecorder({ program, input, listing, assembly, lineMap, budget, source, expressionMap }) {
  const mod = await machineModule();
  const machine = createMachine(mod, program, { input, budget, lines: { listing, assembly, lineMap } });
  return { machine, why: createWhy(machine, { source, assembly, expressionMap }) };
}
