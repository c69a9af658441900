// Step through: the program runs on the page's own DOS machine, paused at
// its first instruction with the Input box as its input, and moves one
// instruction, one call, one statement at a time, forwards or back, or on
// to the end, a breakpoint or the budget. After every move the panes show
// the registers, the stack, the variables, the output so far, the input
// read, the instruction count, and the lines about to run.

import { buildProgram } from "../compile/build.js";
import { openMachine, openRecorder } from "./stepmachine.js";
import { analyseAssembly, labelStack } from "./stacklabels.js";
import { createStepPanes, REGISTER_NAMES } from "./steppanes.js";
import { markCurrentLine, breakpointLines } from "./stepmarks.js";

// Instructions a stepped program may run before it is stopped.
export const STEP_BUDGET = 10_000_000;
// The stack pane shows at most this many words from SP up.
const STACK_WORDS_SHOWN = 256;
// Continue runs in chunks of about this long, so the page stays responsive.
const CHUNK_MS = 30;

const decoder = new TextDecoder();
const encoder = new TextEncoder();

// A prompt way back to the event loop, without setTimeout's clamping.
function yieldToPage() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// The names and the keys of the controls; each button's title shows its key.
export const CONTROLS = [
  { id: "step-one", name: "Step", what: "one instruction", key: "Alt+S", test: (e) => e.altKey && !e.shiftKey && e.code === "KeyS" },
  { id: "step-over", name: "Step over", what: "a call into the library runs as one step", key: "Alt+O", test: (e) => e.altKey && !e.shiftKey && e.code === "KeyO" },
  { id: "step-line", name: "Next line", what: "to the next source statement", key: "Alt+N", test: (e) => e.altKey && !e.shiftKey && e.code === "KeyN" },
  { id: "step-back", name: "Back", what: "one instruction back", key: "Alt+B", test: (e) => e.altKey && !e.shiftKey && e.code === "KeyB" },
  { id: "step-back-line", name: "Back line", what: "back to the statement before", key: "Alt+Shift+B", test: (e) => e.altKey && e.shiftKey && e.code === "KeyB" },
  { id: "step-continue", name: "Continue", what: "to the end, a breakpoint or the budget", key: "Alt+C", test: (e) => e.altKey && !e.shiftKey && e.code === "KeyC" },
  { id: "step-first", name: "First", what: "back to the first instruction", key: "Alt+PageUp", test: (e) => e.altKey && e.code === "PageUp" },
  { id: "step-last", name: "Last", what: "to the end, past any breakpoint", key: "Alt+PageDown", test: (e) => e.altKey && e.code === "PageDown" },
];
export const START_KEY = { key: "Ctrl+Shift+Enter", test: (e) => (e.ctrlKey || e.metaKey) && e.shiftKey && e.key === "Enter" };
export const STOP_KEY = { key: "Escape", test: (e) => e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.metaKey };

// The ids of the stepper's elements, which it is handed by id.
export const STEPPER_ELEMENTS = [...CONTROLS.map((c) => c.id), "step-through", "stop", "stepper", "step-where",
  "registers", "stack", "variables", "evaluation", "input-read", "step-count", "step-controls", "step-jump"];

// elements: {id: element} for STEPPER_ELEMENTS.
// hooks: {sourceView, assemblyView, compiled(source) -> the compile result
// for the source (compiling it when needed), source(), input(), busy()
// (a plain run is on), message(text), output(text), stepping(on),
// viewed(view) after every step shown (null when the session ends), ask(question)
// for a why button of the panes}
export function createStepper(elements, hooks) {
  const $ = (id) => elements[id];
  const panes = createStepPanes({
    registers: $("registers"),
    stack: $("stack"),
    variables: $("variables"),
    inputRead: $("input-read"),
    count: $("step-count"),
    ask: (question) => hooks.ask?.(question),
  });
  let session = null;
  let starting = false;

  for (const control of CONTROLS) {
    const button = $(control.id);
    button.title = `${control.name}: ${control.what} (${control.key})`;
    button.addEventListener("click", () => act(control.id));
  }
  $("step-through").title = `Step through: run the program paused at its first instruction (${START_KEY.key})`;
  $("step-through").addEventListener("click", () => start());
  $("stop").title = `Stop (${STOP_KEY.key} while stepping)`;
  const stopPressed = () => stop(`step through: ended by Stop at step ${session?.machine.count}`);
  $("stop").addEventListener("click", stopPressed);
  // The slider goes to any step: back through the history, or forward.
  $("step-jump").addEventListener("input", () => {
    const s = session;
    if (!s || s.continuing) return;
    goTo(s, Number($("step-jump").value));
    show();
  });

  // Shortcuts, before the editors see the keys.
  window.addEventListener("keydown", (event) => {
    if (START_KEY.test(event)) {
      event.preventDefault();
      event.stopPropagation();
      start();
      return;
    }
    if (!session) return;
    if (STOP_KEY.test(event)) {
      event.preventDefault();
      event.stopPropagation();
      stopPressed();
      return;
    }
    const control = CONTROLS.find((c) => c.test(event));
    if (!control) return;
    event.preventDefault();
    event.stopPropagation();
    act(control.id);
  }, true);

  function setControls() {
    const on = session !== null;
    const s = session;
    const continuing = on && s.continuing;
    const canGoOn = on && !continuing && s.machine.stop === "running";
    const canGoBack = on && !continuing && s.machine.count > 0;
    $("step-one").disabled = !canGoOn;
    $("step-over").disabled = !canGoOn;
    $("step-line").disabled = !canGoOn;
    $("step-continue").disabled = !canGoOn;
    $("step-back").disabled = !canGoBack;
    $("step-back-line").disabled = !canGoBack;
    $("step-first").disabled = !canGoBack;
    $("step-last").disabled = !canGoOn && !(on && !continuing && s.end !== null && s.machine.count < s.end);
    $("step-jump").disabled = !on || continuing;
    $("step-controls").hidden = !on && !starting;
    $("step-through").disabled = starting || hooks.busy();
    if (on) $("stop").disabled = false;
    $("stepper").hidden = !on && !starting;
    document.body.dataset.stepping = on ? (continuing ? "continuing" : "paused") : "no";
  }

  async function start() {
    if (starting || hooks.busy()) return;
    stop(null);
    starting = true;
    setControls();
    hooks.message("step through: compiling");
    try {
      const source = hooks.source();
      const result = await hooks.compiled(source);
      if (result.status === 0) hooks.message("step through: assembling");
      const built = await buildProgram(result, {
        prefix: "step through: ", notCompiled: "step through: not started; the compiler reported an error" });
      if (built.message) {
        hooks.message(built.message);
        return;
      }
      if (hooks.source() !== source) {
        hooks.message("step through: not started; the source changed meanwhile");
        return;
      }
      const input = hooks.input();
      const mapText = (result.map ?? []).map(([byte, line]) => `${byte} ${line}`).join("\n");
      const listingText = decoder.decode(built.program.listing);
      let machine;
      try {
        machine = await openMachine({
          program: built.program.exe,
          input: encoder.encode(input),
          listing: listingText,
          assembly: result.stdout,
          lineMap: mapText,
          budget: STEP_BUDGET,
        });
      } catch (error) {
        hooks.message(`step through: the machine did not start: ${error.message}`);
        return;
      }
      if (hooks.source() !== source) {
        machine.free();
        hooks.message("step through: not started; the source changed meanwhile");
        return;
      }
      try {
        session = createSession(machine, { input, source });
        // Without its record the stepper still steps; the Evaluation pane stays empty.
        session.recorder = await openRecorder({
          program: built.program.exe, input: encoder.encode(input), listing: listingText, assembly: result.stdout,
          lineMap: mapText, budget: STEP_BUDGET, source, expressionMap: result.expressionMap,
        }).catch(() => null);
      } catch (error) {
        machine.free();
        hooks.message(`step through: the program's lines could not be read: ${error.message}`);
        return;
      }
      panes.reset();
      hooks.stepping(true);
      show();
    } finally {
      starting = false;
      setControls();
    }
  }

  // What the machine's debug information says of the program: the
  // listing's lines, the variables under the source's names, where the
  // statements begin.
  function createSession(machine, { input, source }) {
    const listingText = machine.listingSource();
    const declared = machine.variables();
    const names = new Map(declared.map((v) => [v.spelling, v.name]));
    const analysis = analyseAssembly(listingText, { byLabels: true, displayName: (spelling) => names.get(spelling) ?? spelling });
    const first = machine.registers();
    const cs = first.cs;
    const topOfStack = first.sp;
    // The compiler declares the variables last used first; the pane lists
    // them as the program first uses them.
    const variables = declared.map(({ name, address }) => ({ name, address })).reverse();
    return {
      machine,
      source,
      listingRows: listingText.split("\n"),
      input,
      cs,
      topOfStack,
      analysis,
      variables,
      continuing: false,
      outputShown: -1,
      end: null, // the count at the run's end, once reached
      furthest: 0,
      locate: (ip) => {
        const line = machine.listingLine(cs, ip);
        return line > 0 ? { unit: "program", line, ip } : null;
      },
    };
  }

  // A breakpoint stops where its line's first statement begins, so a loop's
  // line stops once a turn, at its test.
  function setBreakpoints(s) {
    s.machine.clearBreakpoints();
    s.breakpoints = new Map(); // linear address -> source line
    for (const line of breakpointLines(hooks.sourceView)) {
      const first = s.machine.lineAddress(line);
      if (first < 0 || !s.machine.isStatementStart(first >> 4, first & 15)) continue;
      s.machine.setBreakpoint(first, true);
      s.breakpoints.set(first, line);
    }
  }

  // What the panes show, read from the machine.
  function readState(s) {
    const m = s.machine;
    const all = m.registers();
    const registers = {};
    for (const name of REGISTER_NAMES) registers[name] = all[name.toLowerCase()];
    const ss = all.ss;
    const sp = registers.SP;
    // From SP to the top: the words pushed since the program started (the
    // 0 that DOS leaves at FFFEh in a .COM is above them).
    const values = [];
    for (let a = sp; a < s.topOfStack && values.length < STACK_WORDS_SHOWN; a += 2) values.push(m.readWord(ss, a));
    const ip = registers.IP;
    const where = s.locate(ip);
    const { labels, frames } = labelStack(values, where, { program: s.analysis }, s.locate,
                                          { topKnown: values.length < STACK_WORDS_SHOWN });
    const stack = values.map((value, i) => ({ address: sp + 2 * i, value, label: labels[i] }));
    const variables = s.variables.map((v) => ({
      name: v.name,
      value: m.readWord(v.address >> 4, v.address & 15),
    }));
    const consumed = m.inputConsumed;
    return {
      registerLabels: s.recorder ? recorded(s, m.count).registerLabels(m.count) : {},
      count: m.count,
      registers,
      flags: all.flags,
      undefinedFlags: m.undefinedFlags,
      stack,
      variables,
      input: s.input,
      inputRead: decoder.decode(encoder.encode(s.input).slice(0, consumed)).length,
      frames,
      ip,
    };
  }

  function show() {
    const s = session;
    if (!s) return;
    const state = readState(s);
    panes.show(state);
    showEvaluation(s, state.count);
    // The lines about to run; inside the library, the program's call.
    const here = state.frames.at(-1);
    const ip = here ? here.ip : state.ip;
    markCurrentLine(hooks.assemblyView, s.machine.asmLine(s.cs, ip));
    markCurrentLine(hooks.sourceView, s.machine.sourceLine(s.cs, ip));
    // Inside the library: the routine and its instruction, as nasm has it.
    const shape = state.frames[0] ? s.analysis.lines[state.frames[0].line] : null;
    const instruction = shape ? s.listingRows[state.frames[0].line - 1].trim() : "";
    $("step-where").textContent = shape && shape.proc !== s.analysis.mainProc ? `in ${shape.proc}: ${instruction}` : "";
    // Output only grows or, going back, shrinks: redrawn when its size changes.
    const output = s.machine.output();
    if (output.length !== s.outputShown) {
      s.outputShown = output.length;
      hooks.output(decoder.decode(output).replace(/\r\n/g, "\n"));
    }
    const stopName = s.machine.stop;
    // The run's end is known once it has been reached; the count then reads
    // "Step N of M" and the slider spans the whole run.
    if (stopName !== "running") s.end = Math.max(s.end ?? 0, state.count);
    s.furthest = Math.max(s.furthest ?? 0, state.count);
    $("step-count").textContent = s.end !== null ? `Step ${state.count} of ${s.end}` : `Step ${state.count}`;
    const jump = $("step-jump");
    jump.max = String(s.end ?? Math.max(s.furthest, 1));
    jump.value = String(state.count);
    if (stopName !== "running") $("step-where").textContent = "";
    let note;
    if (stopName === "exited") note = `step through: the program ended after ${state.count} instructions`;
    else if (stopName !== "running") note = `step through: ${s.machine.message}`;
    else note = `step through: paused at step ${state.count}`;
    const breakpoint = s.breakpoints?.get(s.cs * 16 + state.ip);
    if (stopName === "running" && breakpoint !== undefined) note += `, at the breakpoint on line ${breakpoint}`;
    if (s.machine.historyLimited) note += `\n${s.machine.historyMessage}`;
    hooks.message(note);
    setControls();
    hooks.viewed?.({
      count: state.count,
      end: s.end,
      stop: stopName,
      line: s.machine.sourceLine(s.cs, ip),
      variables: state.variables.map(({ name, value }) => ({ name, value })),
      output: decoder.decode(output).replace(/\r\n/g, "\n"),
    });
    document.body.dataset.stepped = String(performance.now());
  }

  // The record, gone forward to the stepper's count when it is behind.
  function recorded(s, count) {
    const { why } = s.recorder;
    if (why.count < count) why.record(count - why.count);
    return why;
  }

  // The statement being run, each value computed so far in its place.
  function showEvaluation(s, count) {
    if (!s.recorder) return;
    const { line, evaluation } = recorded(s, count).at(count);
    $("evaluation").textContent = line > 0 ? `line ${line}: ${evaluation}` : "";
  }

  // One move, then the panes.
  function act(id) {
    const s = session;
    if (!s || s.continuing) return;
    const m = s.machine;
    const running = m.stop === "running";
    switch (id) {
      case "step-one":
        if (!running) return;
        m.run(1);
        break;
      case "step-over":
        if (!running) return;
        setBreakpoints(s);
        m.stepOver();
        break;
      case "step-line":
        if (running) runChunked(s, true);
        return;
      case "step-back":
        m.back();
        break;
      case "step-back-line":
        backLine(s);
        break;
      case "step-continue":
        if (running) runChunked(s, false);
        return;
      case "step-first":
        m.backTo(0);
        break;
      case "step-last":
        if (s.end !== null) goTo(s, s.end);
        else if (running) runChunked(s, false, { pastBreakpoints: true });
        else return;
        break;
      default:
        return;
    }
    show();
  }

  // To step COUNT: back through the history, or forward past any breakpoint.
  function goTo(s, count) {
    const m = s.machine;
    if (count < m.count) m.backTo(count);
    else if (count > m.count && m.stop === "running") {
      m.clearBreakpoints();
      m.run(count - m.count);
    }
  }

  // Back to the latest instruction before this one that begins a statement.
  function backLine(s) {
    const m = s.machine;
    while (m.count > 0) {
      if (!m.back()) break;
      if (m.isStatementStart()) break;
    }
  }

  // Continue, or Next line, in chunks of about CHUNK_MS, with the page
  // drawn between them. A chunk that ends early has met the end, a stop, a
  // breakpoint or (Next line) the next statement.
  async function runChunked(s, toStatement, { pastBreakpoints = false } = {}) {
    if (pastBreakpoints) {
      s.machine.clearBreakpoints();
      s.breakpoints = new Map();
    } else {
      setBreakpoints(s);
    }
    s.continuing = true;
    setControls();
    if (!toStatement) hooks.message("step through: continuing");
    let chunk = toStatement ? 5000 : 20000;
    const m = s.machine;
    while (session === s && s.continuing) {
      const before = m.count;
      const started = performance.now();
      const stopName = toStatement ? m.nextStatement(chunk) : m.run(chunk);
      const took = performance.now() - started;
      if (stopName !== "running" || m.count - before < chunk) break;
      // A statement met right at the chunk's end.
      if (toStatement && m.isStatementStart()) break;
      if (took < CHUNK_MS / 2) chunk *= 2;
      else if (took > CHUNK_MS * 2) chunk = Math.max(1000, Math.floor(chunk / 2));
      $("step-count").textContent = `Step ${m.count}`;
      await yieldToPage();
    }
    if (session !== s) return;
    s.continuing = false;
    show();
  }

  // Ends the session (MESSAGE for the Messages pane, or null to say nothing).
  function stop(message) {
    const s = session;
    if (!s) return;
    session = null;
    s.continuing = false;
    s.machine.free();
    s.recorder?.why.free();
    s.recorder?.machine.free();
    $("evaluation").textContent = "";
    markCurrentLine(hooks.sourceView, 0);
    markCurrentLine(hooks.assemblyView, 0);
    $("step-where").textContent = "";
    hooks.viewed?.(null);
    hooks.stepping(false);
    if (message !== null) hooks.message(message);
    setControls();
  }

  setControls();
  return {
    start,
    stop,
    active: () => session !== null,
    // The why layer's answer to NAME, "line:N", "output:K" or "stop" at the
    // session's step ({question, lines: [{text, step, line}]}; null with no
    // session or no record).
    async ask(question) {
      const s = session;
      if (!s || !s.recorder || s.continuing) return null;
      return recorded(s, s.machine.count).explain(question, s.machine.count);
    },
    // To that step of the session (back through the history, or forward), shown.
    async goTo(step) {
      const s = session;
      if (!s || s.continuing) return;
      goTo(s, step);
      show();
    },
    // An edit ends the session: the program it runs is no longer the source.
    sourceChanged() {
      if (session && hooks.source() !== session.source) stop("step through: ended; the source was edited");
    },
  };
}
