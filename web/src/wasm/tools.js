// The page's WebAssembly modules, each fetched and compiled once, on first
// use, and shared by every pane: the three tools (compiler, translator,
// assembler), run in a fresh instance per call, and the DOS machine, one
// instance that holds any number of machines (Run, Check and stepping), and
// the cases module, with which Check reads and judges cases.

import { loadOnce, loadTool, runTool } from "./wasmtool.js";
import { loadMachineModule } from "./machine.js";
import { loadCasesModule } from "./casesmodule.js";

// The site's root: the page's address, or in a worker (which has no
// document) the worker script's, which is served beside the page.
const siteBase = () => globalThis.document?.baseURI ?? globalThis.location.href;

// wasm/names.json, written by the build: each tool's file (NAME.mjs,
// NAME.wasm) and its name on the site, which holds a hash of its bytes so
// that browsers may keep it for good.
const siteNames = loadOnce(async () => {
  const url = new URL("wasm/names.json", siteBase());
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url.pathname}: HTTP ${response.status}`);
  return response.json();
});

// The URL of FILE (as "machine.wasm") on the site.
async function siteFile(file) {
  const name = (await siteNames())[file];
  if (!name) throw new Error(`wasm/names.json names no ${file}`);
  return new URL(`wasm/${name}`, siteBase()).href;
}

// loadTool's options for tool NAME, and WASM if given (a compiled module).
async function toolFiles(name, wasm) {
  return { factory: await siteFile(`${name}.mjs`), wasm: wasm ?? await siteFile(`${name}.wasm`), name };
}

const loaded = new Map();

// How many times each tool has run, for the page tests.
export const toolRuns = {};

function tool(name) {
  if (!loaded.has(name)) {
    const promise = toolFiles(name).then(loadTool);
    // A failed load (say, offline before the first visit) may succeed later.
    promise.catch(() => loaded.delete(name));
    loaded.set(name, promise);
  }
  return loaded.get(name);
}

// A tool's compiled WebAssembly.Module, to hand to a worker (which then
// need not fetch it again).
export async function toolCompiled(name) {
  return (await tool(name)).module;
}

// In a worker: the compiled module of tool NAME, as the page hands it.
export function useToolCompiled(name, compiled) {
  const promise = toolFiles(name, compiled).then(loadTool);
  promise.catch(() => loaded.delete(name));
  loaded.set(name, promise);
}

export async function runWasmTool(name, options) {
  toolRuns[name] = (toolRuns[name] ?? 0) + 1;
  return runTool(await tool(name), options);
}

// Starts compiling the modules early, so the first use does not wait.
export function preloadTools(names) {
  for (const name of names) tool(name).catch(() => {});
}

let machine = null;
let machineWasm = null; // the compiled machine.wasm, which a worker may be handed

// The machine's compiled WebAssembly.Module: fetched and compiled once, and
// handed to Check's worker rather than fetched there again.
export function machineCompiled() {
  if (machineWasm === null) {
    machineWasm = toolFiles("machine").then(loadTool).then((t) => t.module);
    machineWasm.catch(() => (machineWasm = null));
  }
  return machineWasm;
}

// In a worker: the compiled module the page hands it.
export function useMachineCompiled(compiled) {
  machineWasm = Promise.resolve(compiled);
}

// The DOS machine's module (machine.js), instantiated once from it.
export function machineModule() {
  if (machine === null) {
    machine = machineCompiled().then((compiled) => toolFiles("machine", compiled)).then(loadMachineModule);
    // A failed load (say, offline before the first visit) may succeed later.
    machine.catch(() => (machine = null));
  }
  return machine;
}

export function preloadMachine() {
  machineModule().catch(() => {});
}

// The cases module (casesmodule.js), instantiated once, on first use.
export const casesModule = loadOnce(() => toolFiles("cases").then(loadCasesModule));
