// The DOS machine as the stepper uses it: the page's one machine module,
// then one machine per stepping, with its history on (for going back)
// and the program's lines loaded.

import { createMachine } from "../wasm/machine.js";
import { machineModule } from "../wasm/tools.js";

// {program, input: bytes, listing, assembly, lineMap, budget} -> a machine
// (web/src/wasm/machine.js) paused at the program's first instruction.
export async function openMachine({ program, input, listing, assembly, lineMap, budget }) {
  const mod = await machineModule();
  return createMachine(mod, program, { input, history: true, budget, lines: { listing, assembly, lineMap } });
}
