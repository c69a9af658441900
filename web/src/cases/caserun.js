// One case of a built program for the Cases panel, judged as tern-test
// judges it: the case's input and step budget, and the comparison of its
// output, come from the cases module (C++, as tern-test has them); a run
// that does not end on its own (a divide error, the step budget) is an
// ERROR with the machine's message. The run itself is on the DOS machine,
// on Check's worker in the page (checkworker.js).

import { createMachine } from "../wasm/machine.js";
import { prepareCase, compareCase } from "../wasm/casesmodule.js";

// Runs the program on the machine module mod to its end or its budget.
// built: {image, listing, assembly, lineMap}: the program as assembled (an
// .EXE) and its lines, which name a divide error's source line (any of them
// may be missing); input: the bytes the program reads.
// -> {output: bytes as DOS wrote them, message: why it did not end on its
// own, or "", steps: the instructions it ran}
export function runCase(mod, built, input, steps) {
  let machine;
  try {
    machine = createMachine(mod, built.image, { input, budget: steps });
  } catch (error) {
    return { output: new Uint8Array(0), message: `the program could not be loaded: ${error.message}`, steps: 0 };
  }
  try {
    const stop = machine.run(steps);
    const output = machine.output().slice();
    if (stop === "exited") return { output, message: "", steps: machine.count };
    if (stop === "divide" && built.listing) {
      // Only a divide error needs the lines: run again with them, to name its line.
      machine.free();
      machine = createMachine(mod, built.image, { input, budget: steps,
                                                lines: { listing: built.listing, assembly: built.assembly,
                                                         lineMap: built.lineMap } });
      machine.run(steps);
    }
    const message = machine.message || `stopped after ${machine.count} instructions: the program did not end`;
    return { output, message, steps: machine.count };
  } finally {
    machine.free();
  }
}

// casesMod: the cases module; item: the case as the panel keeps it;
// run(input, steps) -> Promise of runCase's result (on a worker, or here).
// -> Promise<{verdict: "PASS" | "FAIL" | "ERROR", reason: the diff or why it
// did not run or end, output: the bytes the program wrote, steps}>
export async function checkCase(casesMod, item, run) {
  let prepared;
  try {
    prepared = prepareCase(casesMod, item);
  } catch (error) {
    return { verdict: "ERROR", reason: error.message, output: new Uint8Array(0), steps: 0 };
  }
  const ran = await run(prepared.input, prepared.steps);
  if (ran.message) return { verdict: "ERROR", reason: ran.message, output: ran.output, steps: ran.steps };
  const judged = compareCase(casesMod, item, ran.output);
  return { verdict: judged.verdict, reason: judged.diff ?? "", output: ran.output, steps: ran.steps };
}
