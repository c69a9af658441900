// Syntax colours for the compiler's output: the MASM lines ternc writes
// (directives, labels, instructions, registers, numbers).

import { StreamLanguage } from "@codemirror/language";

const DIRECTIVES = new Set([".model", ".stack", ".data", ".code", "proc", "endp", "end", "extrn", "dw", "small"]);
const REGISTERS = new Set(["ax", "bx", "cx", "dx", "si", "di", "bp", "sp", "ds", "es", "cs", "ss", "al", "ah", "bl", "bh", "cl", "ch", "dl", "dh"]);

export const asmLanguage = StreamLanguage.define({
  name: "tern-asm",
  startState: () => ({ first: true }),
  copyState: (state) => ({ ...state }),
  token(stream, state) {
    if (stream.sol()) state.first = true;
    if (stream.eatSpace()) return null;
    if (stream.match(/^[0-9][0-9A-Fa-f]*[hH]?/)) return "number";
    if (stream.match(/^@?[.A-Za-z_][A-Za-z0-9_]*/)) {
      const word = stream.current();
      const wasFirst = state.first;
      state.first = false;
      if (wasFirst && stream.peek() === ":") {
        stream.next();
        return "labelName";
      }
      if (DIRECTIVES.has(word.toLowerCase()) || word.startsWith("@")) return "meta";
      if (REGISTERS.has(word.toLowerCase())) return "atom";
      // The first word of a line is an instruction, unless a declaration
      // ("x dw 0", "main proc") follows it.
      if (wasFirst && !stream.match(/^\s+(dw|proc|endp)\b/, false)) return "keyword";
      return "variableName";
    }
    stream.next();
    state.first = false;
    return "punctuation";
  },
});
