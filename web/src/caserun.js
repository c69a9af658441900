// Runs one case of a built program for the Cases panel: the program's
// input in, its output (LF line ends) out, and a message when it did not end
// on its own (a divide error, the budget, a failure of the runner).

import { runInDos } from "./dosrun.js";

const decoder = new TextDecoder();
const encoder = new TextEncoder();
// DOSBox has no step count; a case that runs longer than this is stopped.
const CASE_SECONDS = 5;

// com: the .COM image; -> Promise<{output, message}>
export async function runCaseInput(com, input) {
  const ended = await runInDos(com, encoder.encode(input), CASE_SECONDS).done;
  const output = ended.output === null ? "" : decoder.decode(ended.output);
  switch (ended.ended) {
    case "exit":
      return { output, message: "" };
    case "limit":
      return { output, message: `stopped after ${CASE_SECONDS} s: the program did not end` };
    case "capped":
      return { output, message: "the output was cut: the program wrote too much" };
    default:
      return { output, message: `DOS failed: ${ended.message ?? ended.ended}` };
  }
}
