// The Web Worker that builds the program of a Check and runs its cases, so
// that the page never waits on the assembler or the machine: however long
// a case runs, typing, scrolling and Stop go on. The page hands it the
// compiled WebAssembly modules of the machine and the assembler's tools
// first, so each .wasm is fetched and compiled once for the whole page.
// Messages in:  {compiled: WebAssembly.Module, tools: {name: WebAssembly.Module}};
//               {id, build: the page's compile of the source}, answered with
//               {id, message} ("" once the program is built);
//               then for each case {id, input: bytes, steps}
// Message out:  {id, output, message, steps}, as runCase gives them.
import { runCase } from "./caserun.js";
import { buildProgram } from "../compile/build.js";
import { machineModule, useMachineCompiled, useToolCompiled } from "../wasm/tools.js";

let program = null; // the program built: {image, listing, assembly, lineMap}

async function build(result) {
  const built = await buildProgram(result, { notCompiled: "the program did not compile" });
  if (built.message) return built.message;
  // The listing and the line map let a divide error name its source line.
  const { exe, listing, assembly, lineMap } = built.program;
  program = { image: exe, listing, assembly, lineMap };
  return "";
}

self.addEventListener("message", async (event) => {
  if (event.data.compiled) {
    useMachineCompiled(event.data.compiled);
    for (const [name, compiled] of Object.entries(event.data.tools ?? {})) useToolCompiled(name, compiled);
    return;
  }
  const { id, input, steps } = event.data;
  if (event.data.build) {
    let message;
    try {
      message = await build(event.data.build);
    } catch (error) {
      message = `the program could not be built: ${error?.message ?? error}`;
    }
    self.postMessage({ id, message });
    return;
  }
  let result;
  try {
    if (program === null) throw new Error("no program was built");
    result = runCase(await machineModule(), program, input, steps);
  } catch (error) {
    result = { output: new Uint8Array(0), message: `the case could not be run: ${error?.message ?? error}`, steps: 0 };
  }
  self.postMessage({ id, ...result });
});
