// The stack's frames, worked out from the code: which words are the I/O
// library's (the registers a routine saves, the return addresses of the
// calls) and where the program's own words begin. What the program's words
// hold is the run's record's to say (web/src/wasm/why.js, stackLabels); this
// pass only follows the library's saves and the calls.
//
// Every routine pops what it pushed, so before each of its instructions the
// words it has on the stack are the same on every pass. One pass over a
// routine's lines follows its registers ("saved BX" until changed) and its
// stack, and records, for every line, the labels of the words on the stack
// before it runs. At a pause the words from SP up are then labelled frame by
// frame: the current routine's words, the return address of its call, the
// caller's words at that call, and so on up to the program's own procedure,
// whose words take the record's labels.

const REGISTERS = ["ax", "bx", "cx", "dx", "si", "di", "bp"];

function stripComment(line) {
  const semicolon = line.indexOf(";");
  return (semicolon < 0 ? line : line.slice(0, semicolon)).trim();
}

// -> {label, op, args} for one line; label without its colon, op in lower case.
export function parseLine(raw) {
  let text = stripComment(raw);
  let label = null;
  const labelled = /^([A-Za-z_$?@][\w$?@]*):\s*(.*)$/.exec(text);
  if (labelled) {
    label = labelled[1];
    text = labelled[2];
  }
  if (text === "") return { label, op: "", args: [] };
  const m = /^(\S+)\s*(.*)$/.exec(text);
  const op = m[1].toLowerCase();
  const args = m[2] === "" ? [] : m[2].split(",").map((a) => a.trim());
  return { label, op, args };
}

// Analyses one assembly text: the compiler's output or the I/O library in
// MASM form, where procedures run from "NAME proc" to "NAME endp", or nasm's
// form (byLabels), where every "$" label that no jump names (a call's target,
// the entry point) begins a procedure and a section ends one.
// mainProc: the name of the program's own procedure, whose stack is left to
// the record (its lines' stack is empty); the others start with their
// caller's registers, so a push of one is labelled "saved AX".
// Returns {lines: [{proc, stack, isCall}] (index = 1-based line), mainProc}.
export function analyseAssembly(text, { mainProc = "main", byLabels = false } = {}) {
  const rows = text.split("\n");
  const lines = new Array(rows.length + 1).fill(null);
  const jumpTargets = new Set();
  for (const row of rows) {
    const { op, args } = parseLine(row);
    if (op.startsWith("j") && args[0]) jumpTargets.add(jumpTarget(args[0]));
  }

  let proc = null;
  let regs = null;
  let stack = [];
  let falls = true; // the previous line lets control fall through to this one
  const atLabel = new Map(); // label -> {regs, stack} from a jump to it
  const snapshot = () => ({ regs: { ...regs }, stack: stack.slice() });

  rows.forEach((row, index) => {
    const { label, op, args } = parseLine(row);
    // nasm's form: the translator's names begin with "$"; its own labels
    // (an .EXE's header, a relocation) are no procedures.
    const procStart = byLabels ? (label !== null && label.startsWith("$") && !jumpTargets.has(label) ? [row, label.slice(1)] : null)
                               : /^\s*([A-Za-z_$?@][\w$?@]*)\s+proc\b/i.exec(row);
    if (procStart) {
      proc = procStart[1];
      regs = Object.fromEntries(REGISTERS.map((r) => [r, `saved ${r.toUpperCase()}`]));
      stack = [];
      falls = true;
      atLabel.clear();
      if (!byLabels || op === "") return;
    }
    if (byLabels && /^section\b/i.test(stripComment(row))) {
      proc = null;
      return;
    }
    if (proc === null) return;
    if (/^\s*[A-Za-z_$?@][\w$?@]*\s+endp\b/i.test(row)) {
      proc = null;
      return;
    }
    if (label !== null && !procStart) {
      const jumped = atLabel.get(label);
      if (!falls && jumped) {
        regs = { ...jumped.regs };
        stack = jumped.stack.slice();
      }
      falls = true;
    }
    if (op === "") return;
    const isMain = proc === mainProc;
    lines[index + 1] = { proc, stack: isMain ? [] : stack.slice(), isCall: op === "call" };
    if (isMain) return;
    const [a] = args;
    const register = (arg) => arg?.toLowerCase().replace(/^([abcd])[lh]$/, "$1x");
    switch (op) {
      case "push":
        stack.push(REGISTERS.includes(register(a)) ? regs[register(a)] : "");
        break;
      case "pop": {
        const value = stack.pop() ?? "";
        if (REGISTERS.includes(register(a))) regs[register(a)] = value;
        break;
      }
      case "call":
        // A routine keeps every register but AX.
        regs.ax = "";
        break;
      case "mul": case "imul": case "div": case "idiv": case "cwd":
        regs.ax = "";
        regs.dx = "";
        break;
      case "int":
        regs.ax = "";
        break;
      case "jmp":
        if (a) atLabel.set(jumpTarget(a), snapshot());
        break;
      case "ret": case "iret": case "cmp": case "test":
        break;
      default:
        if (op.startsWith("j")) {
          if (a && !atLabel.has(jumpTarget(a))) atLabel.set(jumpTarget(a), snapshot());
        } else if (REGISTERS.includes(register(a))) {
          // Anything else that names a register first changes it.
          regs[register(a)] = "";
        }
    }
    falls = op !== "jmp" && op !== "ret" && op !== "iret";
  });
  return { lines, mainProc };
}

function jumpTarget(arg) {
  return arg.replace(/^short\s+/i, "");
}

// Labels the words from SP to the top of the stack (words[0] is at SP).
// where: {unit, line, ip} of the instruction about to run; units: {name:
// analysis}; locate(address): {unit, line, ip} of the instruction at that
// address, or null; a near call is 3 bytes, so a return address minus 3 is
// its call. programLabels: the record's label of each word (index as
// words), taken for the program's own frame. Returns {labels: one per word,
// "" where nothing is known; frames: where, then each call on the way out to
// the program's own code}.
export function labelStack(words, where, units, locate, programLabels = []) {
  const labels = new Array(words.length).fill("");
  const frames = where ? [where] : [];
  let at = 0;
  let here = where;
  while (here) {
    const shape = units[here.unit]?.lines[here.line];
    if (!shape) break;
    if (shape.proc === units[here.unit].mainProc) {
      for (; at < words.length; at++) labels[at] = programLabels[at] ?? "";
      break;
    }
    for (let k = shape.stack.length - 1; k >= 0 && at < words.length; k--) labels[at++] = shape.stack[k];
    if (at >= words.length) break;
    const call = locate((words[at] - 3) & 0xffff);
    const callShape = call ? units[call.unit]?.lines[call.line] : null;
    if (!callShape || !callShape.isCall) break;
    labels[at++] = `return to ${callShape.proc}`;
    frames.push(call);
    here = call;
  }
  return { labels, frames };
}
