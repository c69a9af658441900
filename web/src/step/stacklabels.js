// What each stack word holds, worked out from the code that pushed it.
//
// The compiled program is a stack machine: every expression pushes its value
// and every statement pops what it pushed, so before each instruction the
// words the current procedure has on the stack are the same on every pass.
// One symbolic pass over a procedure's lines follows the registers and the
// stack as texts ("n", "5", "a * b", "(a < b)", "-x") and records, for every
// line, the labels of the words on the stack before it runs. At a pause the
// words from SP up are then labelled frame by frame: the current
// procedure's words, the return address of its call, the caller's words at
// that call, and so on up to the program's own procedure.

const REGISTERS = ["ax", "bx", "cx", "dx", "si", "di", "bp"];

// How tightly a text binds, for the parentheses of the texts built on it.
const ATOM = 3;
const PRODUCT = 2;
const SUM = 1;

const atom = (text) => ({ text, level: ATOM });
const unknown = atom("?");

// The operand as written by itself: a tighter one as it is, one of the same
// level or looser in parentheses, since Tern groups each level to the right
// and usual notation would read "a - b - c" the other way.
function operand(value, level) {
  return value.level > level ? value.text : `(${value.text})`;
}

function binary(left, op, right, level) {
  return { text: `${operand(left, level)} ${op} ${operand(right, level)}`, level };
}

function negated(value) {
  if (value.level === ATOM && /^-/.test(value.text)) return atom(value.text.slice(1));
  return atom(value.level === ATOM ? `-${value.text}` : `-(${value.text})`);
}

// A conditional jump taken when the comparison fails, after "mov ax,0": the
// comparison the code then pushes as 1 or 0.
const FAILED_TEST = { jge: "<", jle: ">", jg: "<=", jl: ">=", jne: "==", je: "!=" };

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

function isRegister(arg) {
  return REGISTERS.includes(arg.toLowerCase());
}

function isNumber(arg) {
  return /^-?\d+$/.test(arg) || /^-?\d[0-9a-f]*h$/i.test(arg);
}

// Analyses one assembly text: the compiler's output or the I/O library in
// MASM form, where procedures run from "NAME proc" to "NAME endp", or nasm's
// form (byLabels), where every "$" label that no jump names (a call's target,
// the entry point) begins a procedure, a section ends one, and "[$name]" is
// a variable.
// Options: mainProc, the name of the program's own procedure (its registers
// start unknown; other procedures start with their caller's registers, so a
// push of one is labelled "saved AX"); displayName, turning a variable as
// the assembly spells it into the name to show.
// Returns {lines: [{proc, stack, isCall}] (index = 1-based line), mainProc}.
export function analyseAssembly(text, { mainProc = "main", displayName = (name) => name, byLabels = false } = {}) {
  const rows = text.split("\n");
  const lines = new Array(rows.length + 1).fill(null);
  const variables = new Set();
  const jumpTargets = new Set();
  for (const row of rows) {
    const m = /^\s*([A-Za-z_$?@][\w$?@]*)\s+(dw|db)\b/i.exec(stripComment(row));
    if (m) variables.add(m[1]);
    const { op, args } = parseLine(row);
    if (op.startsWith("j") && args[0]) jumpTargets.add(args[0].replace(/^short\s+/i, ""));
  }
  const unwrap = (arg) => (byLabels ? arg.replace(/^\[\$?([\w?@]+)\]$/, "$1").replace(/^\$/, "") : arg);

  let proc = null;
  let regs = null;
  let stack = [];
  let compared = null; // the operands of the last cmp: {left, right}
  let zeroed = false; // ax was just set to 0 after a cmp
  let falls = true; // the previous line lets control fall through to this one
  const atLabel = new Map(); // label -> {regs, stack} from a jump to it
  const pendingTest = new Map(); // label -> the comparison ax holds there

  const valueOf = (arg) => {
    if (isRegister(arg)) return regs[arg.toLowerCase()];
    if (variables.has(arg)) return atom(displayName(arg));
    if (byLabels && /^\[\$[\w?@]+\]$/.test(arg)) return atom(displayName(unwrap(arg)));
    if (isNumber(arg)) return atom(arg);
    return unknown;
  };
  const set = (reg, value) => {
    if (isRegister(reg)) regs[reg.toLowerCase()] = value;
  };
  const snapshot = () => ({ regs: { ...regs }, stack: stack.slice() });

  rows.forEach((row, index) => {
    const lineNumber = index + 1;
    const { label, op, args } = parseLine(row);
    // nasm's form: the translator's names begin with "$"; its own labels
    // (an .EXE's header, a relocation) are no procedures.
    const procStart = byLabels ? (label !== null && label.startsWith("$") && !jumpTargets.has(label) ? [row, unwrap(label)] : null)
                               : /^\s*([A-Za-z_$?@][\w$?@]*)\s+proc\b/i.exec(row);
    if (procStart) {
      proc = procStart[1];
      const entry = proc === mainProc ? () => unknown : (r) => atom(`saved ${r.toUpperCase()}`);
      regs = Object.fromEntries(REGISTERS.map((r) => [r, entry(r)]));
      stack = [];
      falls = true;
      atLabel.clear();
      pendingTest.clear();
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
      if (pendingTest.has(label)) regs.ax = pendingTest.get(label);
      falls = true;
    }
    if (op === "") return;
    lines[lineNumber] = { proc, stack: stack.map((v) => v.text), isCall: op === "call" };
    const [a, b] = args;
    let keepCompare = op.startsWith("j") && op !== "jmp";
    switch (op) {
      case "mov":
        if (isRegister(a)) {
          set(a, valueOf(b));
          if (a.toLowerCase() === "ax" && compared && b === "0") {
            zeroed = true;
            keepCompare = true;
          }
        }
        break;
      case "push":
        stack.push(valueOf(a));
        break;
      case "pop": {
        const value = stack.pop() ?? unknown;
        set(a, value);
        break;
      }
      case "add":
        set(a, binary(valueOf(a), "+", valueOf(b), SUM));
        break;
      case "sub":
        set(a, binary(valueOf(a), "-", valueOf(b), SUM));
        break;
      case "imul":
      case "mul":
        // One operand: AX times it, the low word in AX; DX changes too.
        // The compiler's "pop ax" then "pop cx" leaves the left operand in CX.
        regs.ax = binary(valueOf(a), "*", regs.ax, PRODUCT);
        regs.dx = unknown;
        break;
      case "idiv":
      case "div":
        regs.ax = binary(regs.ax, "/", valueOf(a), PRODUCT);
        regs.dx = unknown;
        break;
      case "neg":
        set(a, negated(valueOf(a)));
        break;
      case "cwd":
        regs.dx = unknown;
        break;
      case "xor":
        if (isRegister(a) && b !== undefined && a.toLowerCase() === b.toLowerCase()) set(a, atom("0"));
        else set(a, unknown);
        break;
      case "cmp":
        compared = { left: valueOf(a), right: valueOf(b) };
        zeroed = false;
        keepCompare = true;
        break;
      case "call":
        // The library keeps every register but AX.
        regs.ax = atom(`${args[0] ?? "?"} result`);
        break;
      case "jmp":
        if (a) atLabel.set(a.replace(/^short\s+/i, ""), snapshot());
        break;
      case "ret":
      case "iret":
        break;
      case "int":
        regs.ax = unknown;
        break;
      default:
        if (op.startsWith("j")) {
          const target = a?.replace(/^short\s+/i, "");
          if (target) {
            if (!atLabel.has(target)) atLabel.set(target, snapshot());
            const test = FAILED_TEST[op];
            if (test && zeroed && compared) {
              pendingTest.set(target, atom(`(${compared.left.text} ${test} ${compared.right.text})`));
            }
          }
          break;
        }
        // Anything else that names a register as its first operand is taken
        // to change it; a byte register changes its word.
        if (a) {
          const word = a.toLowerCase().replace(/^([abcd])[lh]$/, "$1x");
          if (isRegister(word)) set(word, unknown);
        }
    }
    if (!keepCompare) {
      compared = null;
      zeroed = false;
    }
    falls = op !== "jmp" && op !== "ret" && op !== "iret";
  });
  return { lines, mainProc };
}

// Labels the words from SP to the top of the stack (words[0] is at SP).
// where: {unit, line, ip} of the instruction about to run; units: {name:
// analysis}; locate(address): {unit, line, ip} of the instruction at that
// address, or null; a near call is 3 bytes, so a return address minus 3 is
// its call. Returns {labels: one per word, "" where nothing is known;
// frames: where, then each call on the way out to the program's own code}.
// topKnown: words ends where the program's stack began, so the program's
// frame must hold exactly the words left.
export function labelStack(words, where, units, locate, { topKnown = false } = {}) {
  const labels = new Array(words.length).fill("");
  const frames = where ? [where] : [];
  let at = 0;
  let here = where;
  while (here) {
    const shape = units[here.unit]?.lines[here.line];
    if (!shape) break;
    const isMain = shape.proc === units[here.unit].mainProc;
    // The program's own words are the rest of the stack: where their count
    // is not what the code pushed, nothing is guessed.
    if (isMain && topKnown && words.length - at !== shape.stack.length) break;
    for (let k = shape.stack.length - 1; k >= 0 && at < words.length; k--) labels[at++] = shape.stack[k];
    if (isMain || at >= words.length) break;
    const call = locate((words[at] - 3) & 0xffff);
    const callShape = call ? units[call.unit]?.lines[call.line] : null;
    if (!callShape || !callShape.isCall) break;
    labels[at++] = `return to ${callShape.proc}`;
    frames.push(call);
    here = call;
  }
  return { labels, frames };
}
