// Compiles a source with the WebAssembly build of ternc: the same bytes on
// standard output and standard error, and the same status, as the CLI.

import { runWasmTool } from "../wasm/tools.js";
import { parseMap } from "./linemap.js";

const SOURCE_PATH = "prog.tern";
const MAP_PATH = "/tern.map";
const decoder = new TextDecoder();

// The name the compiler's -W messages give the source.
export const SOURCE_NAME = SOURCE_PATH;

// -> {status, stdout: Uint8Array, stderr: Uint8Array, error, map, mapBytes, ms,
//     placed: Uint8Array}   (ms: the plain run's time)
// The result is the plain run's, as the CLI gives it. With places, ternc runs
// a second time with -W: placed is that run's standard error, which puts each
// message on its token and adds the warnings (its standard output and status
// are the plain run's).
export async function compileSource(source, { places = false } = {}) {
  const started = performance.now();
  const run = await runWasmTool("ternc", {
    args: [SOURCE_PATH],
    files: { [SOURCE_PATH]: source },
    outputs: [MAP_PATH],
  });
  const ms = performance.now() - started;
  let placed = new Uint8Array(0);
  if (places && !run.error) {
    const warned = await runWasmTool("ternc", { args: ["-W", SOURCE_PATH], files: { [SOURCE_PATH]: source } });
    if (!warned.error) placed = warned.stderr;
  }
  const mapBytes = run.files[MAP_PATH];
  return {
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    error: run.error,
    map: mapBytes ? parseMap(decoder.decode(mapBytes)) : null,
    mapBytes: mapBytes ?? new Uint8Array(0),
    ms,
    placed,
  };
}

// The line a compiler message names: "error(N): ..." or "N: missing
// identifier"; the first one found, or 0.
export function messageLine(stderrText) {
  const m = /^(?:error\((\d+)\)|(\d+)):/m.exec(stderrText);
  if (!m) return 0;
  return Number(m[1] ?? m[2]);
}
