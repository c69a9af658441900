// Compiles a source with the WebAssembly build of ternc: the same bytes on
// standard output and standard error, and the same status, as the CLI.

import { runWasmTool } from "./tools.js";
import { parseMap } from "./linemap.js";

const SOURCE_PATH = "prog.tern";
const MAP_PATH = "/tern.map";
const decoder = new TextDecoder();

// The name the compiler's -W messages give the source.
export const SOURCE_NAME = SOURCE_PATH;

// -> {status, stdout: Uint8Array, stderr: Uint8Array, error, map, mapBytes, ms}
// With warnings, ternc runs with -W: each message on its token, and the warnings.
export async function compileSource(source, { warnings = false } = {}) {
  const started = performance.now();
  const run = await runWasmTool("ternc", {
    args: warnings ? ["-W", SOURCE_PATH] : [SOURCE_PATH],
    files: { [SOURCE_PATH]: source },
    outputs: [MAP_PATH],
  });
  const mapBytes = run.files[MAP_PATH];
  return {
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    error: run.error,
    map: mapBytes ? parseMap(decoder.decode(mapBytes)) : null,
    mapBytes: mapBytes ?? new Uint8Array(0),
    ms: performance.now() - started,
  };
}

// The line a compiler message names: "error(N): ..." or "N: missing
// identifier"; the first one found, or 0.
export function messageLine(stderrText) {
  const m = /^(?:error\((\d+)\)|(\d+)):/m.exec(stderrText);
  if (!m) return 0;
  return Number(m[1] ?? m[2]);
}
