// One Check's cases on a Web Worker (checkworker.js): each case's run is a
// message to it and its answer. Stop ends the worker at once, whatever the
// case is doing, and the cases after it are not run; the next Check makes
// a runner of its own.

import { machineCompiled } from "../wasm/tools.js";

const WORKER_URL = "checkworker.js";

// -> {run(program, input, steps) -> Promise<{output, message, steps}> (as
// caserun.js's runCase), stop(message), close()}.
export function createCheckRunner() {
  let worker = null;
  let stopped = null; // the message of a Stop, once pressed
  let nextId = 1;
  const waiting = new Map(); // id -> resolve

  async function start() {
    worker = new Worker(new URL(WORKER_URL, document.baseURI), { type: "module" });
    const started = worker;
    try {
      const compiled = await machineCompiled();
      if (worker === started) worker.postMessage({ compiled });
    } catch {
      // The worker loads the machine itself (and says so if it cannot).
    }
    worker.addEventListener("message", (event) => {
      const resolve = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      resolve?.({ output: event.data.output, message: event.data.message, steps: event.data.steps });
    });
    worker.addEventListener("error", (event) => {
      event.preventDefault();
      end(`the case could not be run: ${event.message || "the worker failed"}`);
    });
  }

  // Answers every case still waiting with MESSAGE, and ends the worker.
  function end(message) {
    worker?.terminate();
    worker = null;
    for (const resolve of waiting.values()) resolve({ output: new Uint8Array(0), message, steps: 0 });
    waiting.clear();
  }

  return {
    async run(program, input, steps) {
      if (!worker && stopped === null) await start();
      if (stopped !== null) return { output: new Uint8Array(0), message: stopped, steps: 0 };
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        worker.postMessage({ id, program, input, steps });
      });
    },
    stop(message) {
      stopped = message;
      end(message);
    },
    // The Check is over: the worker goes.
    close() {
      end("");
    },
  };
}
