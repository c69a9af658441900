// A stepping session, where the machine is (the step worker, stepworker.js):
// the machine with its history, the record of the run for the Evaluation
// pane and the stack labeller's analysis of the listing. Every move goes
// through move(), which answers with view(): all that the panes show, as
// plain data for the page to render. Long moves (Continue, Next line, Last,
// a jump forward) run in chunks of about CHUNK_MS, telling progress() the
// count between them and giving ended() a chance to end them.

import { openMachine, openRecorder } from "./stepmachine.js";
import { analyseAssembly, labelStack } from "./stacklabels.js";
import { REGISTER_NAMES } from "./steppanes.js";

// Instructions a stepped program may run before it is stopped.
export const STEP_BUDGET = 10_000_000;
// The stack pane shows at most this many words from SP up.
const STACK_WORDS_SHOWN = 256;
// A long move runs in chunks of about this long, between which a stop is seen.
const CHUNK_MS = 15;

const decoder = new TextDecoder();
const encoder = new TextEncoder();

// {program, input (text), listing, assembly, lineMap (texts), source,
// expressionMap} -> a session paused at the program's first instruction.
// Throws {kind: "machine" | "lines", message} when it cannot start.
export async function openSession({ program, input, listing, assembly, lineMap, source, expressionMap }) {
  const inputBytes = encoder.encode(input);
  let machine;
  try {
    machine = await openMachine({ program, input: inputBytes, listing, assembly, lineMap, budget: STEP_BUDGET });
  } catch (error) {
    throw { kind: "machine", message: error?.message ?? String(error) };
  }
  let session;
  try {
    session = createSession(machine, input);
  } catch (error) {
    machine.free();
    throw { kind: "lines", message: error?.message ?? String(error) };
  }
  // Without its record the session still steps; the Evaluation pane stays empty.
  session.recorder = await openRecorder({
    program, input: inputBytes, listing, assembly, lineMap, budget: STEP_BUDGET, source, expressionMap,
  }).catch(() => null);
  return session;
}

// What the machine's debug information says of the program: the listing's
// lines, the variables under the source's names, where the statements begin.
function createSession(machine, input) {
  const listingText = machine.listingSource();
  const declared = machine.variables();
  const names = new Map(declared.map((v) => [v.spelling, v.name]));
  const analysis = analyseAssembly(listingText, { byLabels: true, displayName: (spelling) => names.get(spelling) ?? spelling });
  const first = machine.registers();
  const cs = first.cs;
  return {
    machine,
    recorder: null,
    listingRows: listingText.split("\n"),
    input,
    cs,
    topOfStack: first.sp,
    analysis,
    // The compiler declares the variables last used first; the pane lists
    // them as the program first uses them.
    variables: declared.map(({ name, address }) => ({ name, address })).reverse(),
    breakpoints: new Map(), // linear address -> source line
    outputSent: -1,
    end: null, // the count at the run's end, once reached
    furthest: 0,
    ended: false,
    locate: (ip) => {
      const line = machine.listingLine(cs, ip);
      return line > 0 ? { unit: "program", line, ip } : null;
    },
  };
}

export function closeSession(s) {
  s.ended = true;
  s.machine.free();
  s.recorder?.why.free();
  s.recorder?.machine.free();
}

// A breakpoint stops where its line's first statement begins, so a loop's
// line stops once a turn, at its test. LINES: the source lines marked.
function setBreakpoints(s, lines) {
  s.machine.clearBreakpoints();
  s.breakpoints = new Map();
  for (const line of lines) {
    const first = s.machine.lineAddress(line);
    if (first < 0 || !s.machine.isStatementStart(first >> 4, first & 15)) continue;
    s.machine.setBreakpoint(first, true);
    s.breakpoints.set(first, line);
  }
}

function clearBreakpoints(s) {
  s.machine.clearBreakpoints();
  s.breakpoints = new Map();
}

// The record goes forward to the machine's count when it is behind.
function catchUpRecord(s) {
  const why = s.recorder?.why;
  if (why && why.count < s.machine.count) why.record(s.machine.count - why.count);
}

// Everything the panes show at the machine's count. The output is sent only
// when its size changed since the view before (it grows or, going back,
// shrinks), else it is undefined.
export function view(s) {
  const m = s.machine;
  const all = m.registers();
  const registers = {};
  for (const name of REGISTER_NAMES) registers[name] = all[name.toLowerCase()];
  const ss = all.ss;
  const sp = registers.SP;
  // From SP to the top: the words pushed since the program started (the 0
  // that DOS leaves at FFFEh in a .COM is above them).
  const values = [];
  for (let a = sp; a < s.topOfStack && values.length < STACK_WORDS_SHOWN; a += 2) values.push(m.readWord(ss, a));
  const ip = registers.IP;
  const { labels, frames } = labelStack(values, s.locate(ip), { program: s.analysis }, s.locate,
                                        { topKnown: values.length < STACK_WORDS_SHOWN });
  const stack = values.map((value, i) => ({ address: sp + 2 * i, value, label: labels[i] }));
  const variables = s.variables.map((v) => ({ name: v.name, value: m.readWord(v.address >> 4, v.address & 15) }));
  const count = m.count;
  const stop = m.stop;
  // The run's end is known once it has been reached; the count then reads
  // "Step N of M" and the slider spans the whole run.
  if (stop !== "running") s.end = Math.max(s.end ?? 0, count);
  s.furthest = Math.max(s.furthest, count);
  // The lines about to run; inside the library, the program's call.
  const here = frames.at(-1);
  const lineIp = here ? here.ip : ip;
  // Inside the library: the routine and its instruction, as nasm has it.
  const shape = frames[0] ? s.analysis.lines[frames[0].line] : null;
  const where = stop === "running" && shape && shape.proc !== s.analysis.mainProc
    ? `in ${shape.proc}: ${s.listingRows[frames[0].line - 1].trim()}` : "";
  let output;
  const bytes = m.output();
  if (bytes.length !== s.outputSent) {
    s.outputSent = bytes.length;
    output = decoder.decode(bytes).replace(/\r\n/g, "\n");
  }
  let evaluation = "";
  let registerLabels = {};
  if (s.recorder) {
    catchUpRecord(s);
    const { line, evaluation: text } = s.recorder.why.at(count);
    if (line > 0) evaluation = `line ${line}: ${text}`;
    // What AX to DX hold, by the expressions whose values they are.
    registerLabels = s.recorder.why.registerLabels(count);
  }
  return {
    count,
    end: s.end,
    furthest: s.furthest,
    registers,
    registerLabels,
    flags: all.flags,
    undefinedFlags: m.undefinedFlags,
    stack,
    variables,
    input: s.input,
    inputRead: decoder.decode(encoder.encode(s.input).slice(0, m.inputConsumed)).length,
    stop,
    stopMessage: stop === "running" ? "" : m.message,
    breakpoint: stop === "running" ? s.breakpoints.get(s.cs * 16 + ip) ?? null : null,
    historyMessage: m.historyLimited ? m.historyMessage : null,
    asmLine: m.asmLine(s.cs, lineIp),
    sourceLine: m.sourceLine(s.cs, lineIp),
    where,
    output,
    evaluation,
  };
}

// One move: {move, breakpoints (source lines), count (for "goto")}.
// hooks: {progress(count), pause() -> a promise that lets messages in}.
// Resolves once the move is done (or the session ended meanwhile).
export async function move(s, { move: name, breakpoints = [], count }, hooks) {
  const m = s.machine;
  const running = m.stop === "running";
  switch (name) {
    case "step-one":
      if (running) m.run(1);
      break;
    case "step-over":
      if (!running) break;
      setBreakpoints(s, breakpoints);
      m.stepOver();
      break;
    case "step-line":
      if (!running) break;
      setBreakpoints(s, breakpoints);
      await runChunked(s, { toStatement: true }, hooks);
      break;
    case "step-continue":
      if (!running) break;
      setBreakpoints(s, breakpoints);
      await runChunked(s, {}, hooks);
      break;
    case "step-back":
      m.back();
      break;
    case "step-back-line":
      // Back to the latest instruction before this one that begins a statement.
      while (m.count > 0) {
        if (!m.back()) break;
        if (m.isStatementStart()) break;
      }
      break;
    case "step-first":
      m.backTo(0);
      break;
    case "step-last":
      clearBreakpoints(s);
      if (s.end !== null) await goTo(s, s.end, hooks);
      else if (running) await runChunked(s, {}, hooks);
      break;
    case "goto":
      await goTo(s, count, hooks);
      break;
    default:
      break;
  }
}

// To step COUNT: back through the history, or forward past any breakpoint.
async function goTo(s, count, hooks) {
  const m = s.machine;
  if (count < m.count) m.backTo(count);
  else if (count > m.count && m.stop === "running") {
    clearBreakpoints(s);
    await runChunked(s, { until: count }, hooks);
  }
}

// Continue, Next line (toStatement) or forward to the count UNTIL, in
// chunks of about CHUNK_MS, the record following; between chunks the count
// goes to hooks.progress and messages come in. A chunk that ends early has
// met the end, a stop, a breakpoint or (Next line) the next statement.
async function runChunked(s, { toStatement = false, until = Infinity }, hooks) {
  const m = s.machine;
  let chunk = toStatement ? 5000 : 20000;
  while (!s.ended) {
    const size = Math.min(chunk, until - m.count);
    if (size <= 0) break;
    const before = m.count;
    const started = performance.now();
    const stopName = toStatement ? m.nextStatement(size) : m.run(size);
    catchUpRecord(s);
    const took = performance.now() - started;
    if (stopName !== "running" || m.count - before < size) break;
    // A statement met right at the chunk's end.
    if (toStatement && m.isStatementStart()) break;
    if (took < CHUNK_MS / 2) chunk *= 2;
    else if (took > CHUNK_MS * 2) chunk = Math.max(1000, Math.floor(chunk / 2));
    hooks.progress(m.count);
    await hooks.pause();
  }
}
