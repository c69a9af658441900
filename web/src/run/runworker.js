// The Web Worker that runs a program for Run, so that however long it runs
// the page's thread never waits on the machine. It is handed the page's
// compiled machine module first (machine.wasm is fetched once).
// Messages in:  {compiled}, then {run: {built, input, limitSeconds}}, {stop: true}
// Messages out: {output: bytes} as the program writes, then {ended}, as
//               runOnMachine gives them.
import { runOnMachine } from "./machinerun.js";
import { useMachineCompiled } from "../wasm/tools.js";

let running = null;

self.addEventListener("message", async (event) => {
  const message = event.data;
  if (message.compiled) {
    useMachineCompiled(message.compiled);
  } else if (message.stop) {
    running?.stop();
  } else if (message.run) {
    const { built, input, limitSeconds } = message.run;
    running = runOnMachine(built, input, limitSeconds, (bytes) => self.postMessage({ output: bytes.slice() }));
    const ended = await running.done;
    running = null;
    self.postMessage({ ended });
  }
});
