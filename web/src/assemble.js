// Turns the compiler's MASM output into a DOS .COM program: the translator
// joins it with the I/O library into one nasm source, and nasm assembles
// that into a flat binary.

import { runWasmTool } from "./tools.js";

const decoder = new TextDecoder();
let library = null;

// runtime/io.asm, served with the site.
async function ioLibrary() {
  if (library === null) {
    const response = await fetch(new URL("runtime/io.asm", document.baseURI));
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

// -> {com: Uint8Array} or {message: text}; with listing, also nasm's source
// (nsm) and its -l listing, which tie each instruction to its address.
export async function assembleProgram(asmBytes, { listing = false } = {}) {
  const translated = await runWasmTool("tern-masm2nasm", {
    args: ["program.asm", "runtime/io.asm"],
    files: { "program.asm": asmBytes, "runtime/io.asm": await ioLibrary() },
  });
  if (translated.status !== 0) return { message: failure("translation", translated) };
  const assembled = await runWasmTool("nasm", {
    args: ["-f", "bin", "program.nsm", "-o", "program.com", ...(listing ? ["-l", "program.lst"] : [])],
    files: { "program.nsm": translated.stdout },
    outputs: listing ? ["program.com", "program.lst"] : ["program.com"],
  });
  const com = assembled.files["program.com"];
  if (assembled.status !== 0 || !com) return { message: failure("nasm", assembled) };
  if (!listing) return { com };
  return { com, nsm: translated.stdout, listing: assembled.files["program.lst"] ?? new Uint8Array(0) };
}
