// The one way from a compile to a program the machine can run: Run, Check
// and stepping each hand it the page's compile of the source and get back
// the assembled program with everything that names its lines, or the
// sentence that says why there is none.

import { assembleProgram } from "./assemble.js";

// RESULT: compileSource's result. WORDS: how the caller's messages begin
// (prefix, as "run: ") and the sentence for a program that did not compile.
// -> {program: {exe, listing, assembly, lineMap, map}} or {message}
//   exe, listing: nasm's bytes; assembly: ternc's output; lineMap: ternc's
//   map bytes; map: its entries, [byte, line] pairs
export async function buildProgram(result, { prefix = "", notCompiled }) {
  if (result.status !== 0) return { message: notCompiled };
  let built;
  try {
    built = await assembleProgram(result.stdout);
  } catch (error) {
    return { message: `${prefix}the assembler could not be loaded: ${error.message}` };
  }
  if (built.message) return { message: built.message };
  return {
    program: { exe: built.exe, listing: built.listing, assembly: result.stdout, lineMap: result.mapBytes,
               map: result.map ?? [] },
  };
}
