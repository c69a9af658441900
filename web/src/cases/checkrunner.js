// One Check on a Web Worker (checkworker.js): the program's build, then
// each case's run, is a message to it and its answer. Stop ends the worker at once, whatever the
// case is doing, and the cases after it are not run; the next Check makes
// a runner of its own.

import { machineCompiled, toolCompiled } from "../wasm/tools.js";

// The tools the worker builds the program with.
const BUILD_TOOLS = ["tern-masm2nasm", "nasm"];

const WORKER_URL = "checkworker.js";

// -> {build(result) -> Promise of "" or why there is no program (result: the
// page's compile of the source), run(input, steps) -> Promise<{output,
// message, steps}> (as caserun.js's runCase, on the program built),
// stop(message), close()}.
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
      const tools = {};
      for (const name of BUILD_TOOLS) tools[name] = await toolCompiled(name);
      if (worker === started) worker.postMessage({ compiled, tools });
    } catch {
      // The worker loads the modules itself (and says so if it cannot).
    }
    worker.addEventListener("message", (event) => {
      const resolve = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      resolve?.(event.data);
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

  // Sends MESSAGE with an id of its own -> Promise of the worker's answer.
  async function ask(message) {
    if (!worker && stopped === null) await start();
    if (stopped !== null) return { output: new Uint8Array(0), message: stopped, steps: 0 };
    const id = nextId++;
    return new Promise((resolve) => {
      waiting.set(id, resolve);
      worker.postMessage({ id, ...message });
    });
  }

  return {
    async build(result) {
      const { status, stdout, mapBytes, map } = result;
      return (await ask({ build: { status, stdout, mapBytes, map } })).message;
    },
    async run(input, steps) {
      const { output, message, steps: ran } = await ask({ input, steps });
      return { output, message, steps: ran };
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
