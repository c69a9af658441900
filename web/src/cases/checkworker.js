// The Web Worker that runs Check's cases, so that the page never waits on
// the machine: however long a case runs, typing, scrolling and Stop go on.
// The page hands it the machine's compiled WebAssembly module first, so
// machine.wasm is fetched and compiled once for the whole page.
// Messages in:  {compiled: WebAssembly.Module}, then for each case
//               {id, program: {image, listing, assembly, lineMap}, input: bytes, steps}
// Message out:  {id, output, message, steps}, as runCase gives them.
import { runCase } from "./caserun.js";
import { machineModule, useMachineCompiled } from "../wasm/tools.js";

self.addEventListener("message", async (event) => {
  if (event.data.compiled) {
    useMachineCompiled(event.data.compiled);
    return;
  }
  const { id, program, input, steps } = event.data;
  let result;
  try {
    result = runCase(await machineModule(), program, input, steps);
  } catch (error) {
    result = { output: new Uint8Array(0), message: `the case could not be run: ${error?.message ?? error}`, steps: 0 };
  }
  self.postMessage({ id, ...result });
});
