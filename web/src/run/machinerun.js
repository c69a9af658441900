// Runs a program on the page's own DOS machine (machine.js) in slices of a
// few milliseconds, so that its output shows as it is written, Stop and a
// replaced program end it at once, and the time limit is kept to within a
// slice. A divide error or another stop of the machine ends the run with
// the machine's message; the output before any stop is kept.

import { createMachine } from "../wasm/machine.js";
import { machineModule } from "../wasm/tools.js";
import { OUTPUT_LIMIT, toLf } from "./dosrun.js";

// Each slice runs about this long before the page gets its turn.
const SLICE_MS = 10;
// How often the output shown is brought up to date while the program runs.
const SHOW_MS = 50;

// A turn for the page (input, painting) without the 4 ms clamp of timers.
function yieldToPage() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}

// The program's output with LF line ends, converted as it grows: only the
// bytes added since the last call are looked at (a CR at the very end waits
// to see whether an LF follows).
function lfOutput() {
  let converted = 0;
  let out = new Uint8Array(64 * 1024);
  let length = 0;
  return {
    // RAW: all the output so far, as DOS wrote it. Returns the bytes added.
    update(raw, final = false) {
      let end = raw.length;
      if (!final && end > converted && raw[end - 1] === 13) end--;
      if (length + (end - converted) > out.length) {
        const larger = new Uint8Array(Math.max(out.length * 2, length + (end - converted)));
        larger.set(out.subarray(0, length));
        out = larger;
      }
      const from = length;
      for (let i = converted; i < end; i++) {
        if (raw[i] === 13 && raw[i + 1] === 10) continue;
        out[length++] = raw[i];
      }
      converted = end;
      return out.subarray(from, length);
    },
    bytes: () => out.subarray(0, length),
  };
}

// Starts a run of BUILT ({exe, listing, assembly, lineMap}: the program, nasm's
// listing, ternc's assembly and its line map) with INPUT; onOutput(bytes) is
// called with each piece of output (LF line ends) as it is written, at most
// every SHOW_MS. Returns {done, stop}; done resolves to {output, ended:
// "exit"|"limit"|"stopped"|"capped"|"machine"|"error", seconds, message}, with
// all the output (up to OUTPUT_LIMIT bytes).
export function runOnMachine(built, input, limitSeconds, onOutput) {
  let stopRequested = false;
  const stop = () => {
    stopRequested = true;
  };
  const done = (async () => {
    // The limit is the program's: the clock starts once the machine is loaded.
    let started = performance.now();
    const seconds = () => (performance.now() - started) / 1000;
    let machine = null;
    const converted = lfOutput();
    let shown = 0;
    let shownAt = 0;
    const output = (final = true) => {
      converted.update(machine.output(), final);
      return converted.bytes().subarray(0, OUTPUT_LIMIT);
    };
    try {
      machine = createMachine(await machineModule(), built.exe, {
        input,
        lines: { listing: built.listing, assembly: built.assembly, lineMap: built.lineMap },
      });
      // A safety net under the page's own cut: even with every line end CR
      // LF, past it the output is longer than OUTPUT_LIMIT, so the cut comes
      // first; a printer cannot fill the module's memory within a slice.
      machine.setOutputLimit(2 * OUTPUT_LIMIT + 2);
      // A slice of steps of rep could take seconds: the slices end on time.
      machine.setWorkSlice(1e6);
      started = performance.now();
      // Instructions per slice, tuned as the run goes to take SLICE_MS.
      let count = 20000;
      for (;;) {
        if (stopRequested) return { output: output(), ended: "stopped", seconds: seconds() };
        const left = limitSeconds * 1000 - (performance.now() - started);
        if (left <= 0) return { output: output(), ended: "limit", seconds: seconds() };
        const slice = Math.min(SLICE_MS, left);
        const before = performance.now();
        const ran = machine.run(Math.max(1, Math.round(count * (slice / SLICE_MS))));
        const took = performance.now() - before;
        if (slice === SLICE_MS) count = took > 0.5 ? Math.max(1000, Math.min(5e6, Math.round((count * SLICE_MS) / took))) : Math.min(5e6, count * 2);
        converted.update(machine.output(), ran !== "running");
        const all = converted.bytes();
        if (all.length > OUTPUT_LIMIT) return { output: all.subarray(0, OUTPUT_LIMIT), ended: "capped", seconds: seconds() };
        if (ran === "exited") return { output: all, ended: "exit", seconds: seconds() };
        if (ran !== "running") return { output: all, ended: "machine", seconds: seconds(), message: machine.message };
        if (all.length > shown && performance.now() - shownAt >= SHOW_MS) {
          onOutput(all.subarray(shown));
          shown = all.length;
          shownAt = performance.now();
        }
        await yieldToPage();
      }
    } catch (error) {
      return { output: machine ? output() : null, ended: "error", seconds: seconds(), message: String(error?.message ?? error) };
    } finally {
      machine?.free();
    }
  })();
  return { done, stop };
}
