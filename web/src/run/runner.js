// Run on the machine, on a Web Worker (runworker.js): the same interface as
// runOnMachine, {done, stop}. Stop asks the worker to end the run (it looks
// between slices of about 10 ms, and keeps the output so far); a worker that
// does not answer within STOP_GRACE_MS is ended as it is.

import { machineCompiled } from "../wasm/tools.js";

const WORKER_URL = "runworker.js";
const STOP_GRACE_MS = 80;

export function runInWorker(built, input, limitSeconds, onOutput) {
  const worker = new Worker(new URL(WORKER_URL, document.baseURI), { type: "module" });
  const started = performance.now();
  let finish;
  const done = new Promise((resolve) => (finish = resolve));
  const pieces = [];
  let ended = false;
  const end = (result) => {
    if (ended) return;
    ended = true;
    worker.terminate();
    finish(result);
  };
  // The output received so far, for a run ended without the worker's answer.
  const soFar = () => {
    const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const piece of pieces) {
      all.set(piece, at);
      at += piece.length;
    }
    return all;
  };
  worker.addEventListener("message", (event) => {
    if (event.data.output) {
      pieces.push(event.data.output);
      onOutput(event.data.output);
    } else if (event.data.ended) {
      end(event.data.ended);
    }
  });
  worker.addEventListener("error", (event) => {
    event.preventDefault();
    end({ output: soFar(), ended: "error", seconds: (performance.now() - started) / 1000,
          message: event.message || "the worker failed" });
  });
  (async () => {
    try {
      worker.postMessage({ compiled: await machineCompiled() });
    } catch {
      // The worker loads the machine itself (and says so if it cannot).
    }
    if (!ended) worker.postMessage({ run: { built, input, limitSeconds } });
  })();
  return {
    done,
    stop() {
      worker.postMessage({ stop: true });
      setTimeout(() => end({ output: soFar(), ended: "stopped", seconds: (performance.now() - started) / 1000 }), STOP_GRACE_MS);
    },
  };
}
