// Compiles a source with the WebAssembly build of ternc, once: with
// --diagnostics=json its standard error is one JSON document that holds
// every message with its place and the warnings, while its standard output
// and status are those of the plain CLI.

import { runWasmTool } from "../wasm/tools.js";
import { parseMap } from "./linemap.js";

const SOURCE_PATH = "prog.tern";
const MAP_PATH = "/tern.map";
const EXPRESSION_MAP_PATH = "/tern.exprmap";
const decoder = new TextDecoder();
const encoder = new TextEncoder();

// -> {status, stdout: Uint8Array, stderr: Uint8Array, error, map, mapBytes, expressionMap, ms, diagnostics}
// (expressionMap: the bytes of ternc's expression map)
// stderr is the plain CLI's standard error, byte for byte; diagnostics are the
// document's entries: {kind: "error" | "fatal" | "warning", text, plain,
// line, column, span} (see ternc(1)), the messages first.
export async function compileSource(source) {
  const started = performance.now();
  const run = await runWasmTool("ternc", {
    args: ["--diagnostics=json", SOURCE_PATH],
    files: { [SOURCE_PATH]: source },
    outputs: [MAP_PATH, EXPRESSION_MAP_PATH],
  });
  const ms = performance.now() - started;
  const { diagnostics, stderr } = readDiagnostics(run.stderr);
  const mapBytes = run.files[MAP_PATH];
  return {
    status: run.status,
    stdout: run.stdout,
    stderr,
    error: run.error,
    map: mapBytes ? parseMap(decoder.decode(mapBytes)) : null,
    mapBytes: mapBytes ?? new Uint8Array(0),
    expressionMap: run.files[EXPRESSION_MAP_PATH] ?? new Uint8Array(0),
    ms,
    diagnostics,
  };
}

// The document on ternc's standard error -> {diagnostics, stderr}: stderr is
// what the plain CLI writes, each message's plain line. Standard error that
// holds no document (a run that did not finish) is kept as it is, and has no
// diagnostics.
export function readDiagnostics(bytes) {
  let document = null;
  try {
    document = JSON.parse(decoder.decode(bytes));
  } catch {
    // not a document: shown as it is below
  }
  if (!Array.isArray(document?.diagnostics)) return { diagnostics: [], stderr: bytes };
  const plain = document.diagnostics.filter((d) => d.plain !== null).map((d) => `${d.plain}\n`).join("");
  return { diagnostics: document.diagnostics, stderr: encoder.encode(plain) };
}
