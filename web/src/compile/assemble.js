// Turns the compiler's MASM output into a DOS .EXE program: the translator
// joins it with the I/O library into one nasm source laid out as the small
// model, and nasm assembles that, header and all, as a flat binary.

import { runWasmTool } from "../wasm/tools.js";

const decoder = new TextDecoder();
let library = null;

// runtime/io.asm, served with the site (beside the page, and beside the
// worker scripts, which have no document).
async function ioLibrary() {
  if (library === null) {
    const response = await fetch(new URL("runtime/io.asm", globalThis.document?.baseURI ?? globalThis.location.href));
    if (!response.ok) throw new Error(`runtime/io.asm: HTTP ${response.status}`);
    library = new Uint8Array(await response.arrayBuffer());
  }
  return library;
}

function failure(step, run) {
  const text = decoder.decode(run.stderr) + decoder.decode(run.stdout);
  const why = run.error ? `${run.error}\n` : "";
  return `${step} failed (status ${run.status ?? "none"}):\n${why}${text}`.trimEnd();
}

// The start of nasm's message for a program past the small model's segments
// (TOO_LARGE in the translator).
const TOO_LARGE = "program too large: ";

// -> {exe: Uint8Array, listing: Uint8Array} or {message: text}
export async function assembleProgram(asmBytes) {
  const translated = await runWasmTool("tern-masm2nasm", {
    args: ["program.asm", "runtime/io.asm"],
    files: { "program.asm": asmBytes, "runtime/io.asm": await ioLibrary() },
  });
  if (translated.status !== 0) return { message: failure("translation", translated) };
  const assembled = await runWasmTool("nasm", {
    args: ["-f", "bin", "-l", "program.lst", "program.nsm", "-o", "program.exe"],
    files: { "program.nsm": translated.stdout },
    outputs: ["program.exe", "program.lst"],
  });
  const exe = assembled.files["program.exe"];
  const tooLarge = decoder.decode(assembled.stderr).split("\n").find((line) => line.includes(`error: ${TOO_LARGE}`));
  if (assembled.status !== 0 && tooLarge) return { message: `run: not started: ${tooLarge.slice(tooLarge.indexOf(TOO_LARGE))}` };
  if (assembled.status !== 0 || !exe) return { message: failure("nasm", assembled) };
  // The listing ties each instruction's offset to its line, for the machine.
  return { exe, listing: assembled.files["program.lst"] ?? new Uint8Array(0) };
}
