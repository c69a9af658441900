// Runs one case of a built program for the Cases panel on the DOS machine
// (WebAssembly, served with the site): the program's input in, its output
// (LF line ends, as the page shows it) out, and the machine's message when
// the program did not end on its own (a divide error, the step budget).

import { createMachine } from "../wasm/machine.js";
import { machineModule } from "../run/machinerun.js";

// The steps a case may run unless it says otherwise, as in tern-test.
export const CASE_STEPS = 1000000;

const decoder = new TextDecoder();
const encoder = new TextEncoder();

// built: {image, listing, assembly, lineMap}: the program as assembled (an
// .EXE) and its lines, which name a divide error's source line (any of them
// may be missing); -> Promise<{output, message}>
export async function runCaseInput(built, input, steps = CASE_STEPS) {
  let mod;
  try {
    mod = await machineModule();
  } catch (error) {
    return { output: "", message: `the machine could not be loaded: ${error.message}` };
  }
  let machine;
  try {
    machine = createMachine(mod, built.image, { input: encoder.encode(input), budget: steps });
  } catch (error) {
    return { output: "", message: `the program could not be loaded: ${error.message}` };
  }
  try {
    const stop = machine.run(steps);
    const output = decoder.decode(machine.output()).replace(/\r\n/g, "\n");
    if (stop === "exited") return { output, message: "" };
    if (stop === "divide" && built.listing) {
      // Only a divide error needs the lines: run again with them, to name its line.
      machine.free();
      machine = createMachine(mod, built.image, { input: encoder.encode(input), budget: steps,
                                                lines: { listing: built.listing, assembly: built.assembly,
                                                         lineMap: built.lineMap } });
      machine.run(steps);
    }
    const message = machine.message || `stopped after ${machine.count} instructions: the program did not end`;
    return { output, message };
  } finally {
    machine.free();
  }
}
