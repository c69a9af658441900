// The DOS machine as the stepper uses it: the module loaded once from the
// site, then one machine per stepping, with its history on (for going back)
// and the program's lines loaded.

import { loadMachineModule, createMachine } from "../wasm/machine.js";

let loading = null;

function machineModule() {
  if (loading === null) {
    loading = loadMachineModule({ factory: new URL("wasm/machine.mjs", document.baseURI).href });
    // A failed load (say, offline before the first visit) may succeed later.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

// {program, input: bytes, listing, assembly, lineMap, budget} -> a machine
// (web/src/wasm/machine.js) paused at the program's first instruction.
export async function openMachine({ program, input, listing, assembly, lineMap, budget }) {
  const mod = await machineModule();
  return createMachine(mod, program, { input, history: true, budget, lines: { listing, assembly, lineMap } });
}
