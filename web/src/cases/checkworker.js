// The Web Worker that runs Check's cases, so that the page never waits on
// the machine: however long a case runs, typing, scrolling and Stop go on.
// The page hands it the machine's compiled WebAssembly module first, so
// machine.wasm is fetched and compiled once for the whole page.
// Messages in:  {compiled: WebAssembly.Module}, then for each case
//               {id, program: {image, listing, assembly, lineMap}, input, steps}
// Message out:  {id, output, message}, as runCaseInput gives them.
import { runCaseInput } from "./caserun.js";
import { useMachineCompiled } from "../wasm/tools.js";

self.addEventListener("message", async (event) => {
  if (event.data.compiled) {
    useMachineCompiled(event.data.compiled);
    return;
  }
  const { id, program, input, steps } = event.data;
  let result;
  try {
    result = await runCaseInput(program, input, steps);
  } catch (error) {
    result = { output: "", message: `the case could not be run: ${error?.message ?? error}` };
  }
  self.postMessage({ id, ...result });
});
