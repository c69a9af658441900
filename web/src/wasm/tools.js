// The three WebAssembly tools of the page (compiler, translator, assembler),
// each compiled once on first use and run in a fresh instance per call.

import { loadTool, runTool } from "./wasmtool.js";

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
