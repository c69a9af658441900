// The page's WebAssembly modules, each fetched and compiled once, on first
// use, and shared by every pane: the three tools (compiler, translator,
// assembler), run in a fresh instance per call, and the DOS machine, one
// instance that holds any number of machines (Run, Check and stepping).

import { loadTool, runTool } from "./wasmtool.js";
import { loadMachineModule } from "./machine.js";

const loaded = new Map();

function tool(name) {
  if (!loaded.has(name)) {
    const url = new URL(`wasm/${name}.mjs`, document.baseURI).href;
    const promise = loadTool({ factory: url, name });
    // A failed load (say, offline before the first visit) may succeed later.
    promise.catch(() => loaded.delete(name));
    loaded.set(name, promise);
  }
  return loaded.get(name);
}

export async function runWasmTool(name, options) {
  return runTool(await tool(name), options);
}

// Starts compiling the modules early, so the first use does not wait.
export function preloadTools(names) {
  for (const name of names) tool(name).catch(() => {});
}

let machine = null;

// The DOS machine's module (machine.js), loaded once.
export function machineModule() {
  if (machine === null) {
    machine = loadMachineModule({ factory: new URL("wasm/machine.mjs", document.baseURI).href });
    // A failed load (say, offline before the first visit) may succeed later.
    machine.catch(() => (machine = null));
  }
  return machine;
}

export function preloadMachine() {
  machineModule().catch(() => {});
}
