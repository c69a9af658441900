// Step through: the program runs on a DOS machine of its own, paused at its
// first instruction with the Input box as its input, and moves one
// instruction, one call, one statement at a time, forwards or back, or on
// to the end, a breakpoint or the budget. The machine, its record and the
// stack's labels live on a Web Worker (stepworker.js, over stepsession.js);
// this side sends each move and shows the answer: the registers, the stack,
// the variables, the output so far, the input read, the instruction count,
// and the lines about to run. A long move reports its count as it goes, and
// Stop ends it at once.

import { buildProgram } from "../compile/build.js";
import { machineCompiled } from "../wasm/tools.js";
import { createStepPanes } from "./steppanes.js";
import { markCurrentLine, breakpointLines } from "./stepmarks.js";

export { STEP_BUDGET } from "./stepsession.js";

const WORKER_URL = "stepworker.js";
// A worker that has not said it ended a session within this long is ended
// as it is (a move that runs no chunks cannot look for a stop).
const END_GRACE_MS = 80;

const decoder = new TextDecoder();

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

// The moves that may run long, shown as "continuing" once they do.
const LONG_MOVES = new Set(["step-line", "step-continue", "step-last", "goto"]);

// The worker, made on first use and kept for the sessions after; requests
// are answered by id, in order.
function createWorkerLink(onProgress) {
  let worker = null;
  let nextId = 1;
  const waiting = new Map(); // id -> resolve
  let ending = null; // {resolve, timer} while an end is unanswered

  function drop() {
    worker?.terminate();
    worker = null;
    for (const resolve of waiting.values()) resolve({ view: null });
    waiting.clear();
    if (ending) {
      clearTimeout(ending.timer);
      ending.resolve(false);
      ending = null;
    }
  }

  function ensure() {
    if (worker) return worker;
    worker = new Worker(new URL(WORKER_URL, document.baseURI), { type: "module" });
    worker.addEventListener("message", (event) => {
      const message = event.data;
      if (message.progress !== undefined) onProgress(message.progress);
      else if (message.ended) {
        if (ending) {
          clearTimeout(ending.timer);
          ending.resolve(true);
          ending = null;
        }
      } else if (waiting.has(message.id)) {
        const resolve = waiting.get(message.id);
        waiting.delete(message.id);
        resolve(message);
      }
    });
    worker.addEventListener("error", (event) => {
      event.preventDefault();
      drop();
    });
    const handed = worker;
    machineCompiled().then((compiled) => handed.postMessage({ compiled }), () => {
      // The worker loads the machine itself (and says so if it cannot).
    });
    return worker;
  }

  return {
    // -> a promise of the worker's answer ({view: null} if it was ended).
    request(message) {
      const w = ensure();
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        w.postMessage({ ...message, id });
      });
    },
    // Ends the session; -> a promise of true once the worker said so, or
    // false when it was too busy and was ended itself.
    end() {
      if (!worker) return Promise.resolve(true);
      if (ending) return ending.promise;
      let resolve;
      const promise = new Promise((r) => (resolve = r));
      ending = { resolve, promise, timer: setTimeout(drop, END_GRACE_MS) };
      worker.postMessage({ end: true });
      return promise;
    },
  };
}

// The ids of the stepper's elements, which it is handed by id.
export const STEPPER_ELEMENTS = [...CONTROLS.map((c) => c.id), "step-through", "stop", "stepper", "step-where",
  "registers", "stack", "variables", "evaluation", "input-read", "step-count", "step-controls", "step-jump"];

// elements: {id: element} for STEPPER_ELEMENTS.
// hooks: {sourceView, assemblyView, compiled(source) -> the compile result
// for the source (compiling it when needed), source(), input(), busy()
// (a plain run is on), message(text), output(text), stepping(on),
// viewed(view) after each step shown, viewed(null) when the session ends,
// ask(question) for the Variables pane's why buttons}
// -> {start, stop, active, sourceChanged, ask(question), goTo(step)}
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
  let lastEnd = Promise.resolve(); // the end of the session before, until the worker has it
  const link = createWorkerLink((count) => progressed(count));

  for (const control of CONTROLS) {
    const button = $(control.id);
    button.title = `${control.name}: ${control.what} (${control.key})`;
    button.addEventListener("click", () => act(control.id));
  }
  $("step-through").title = `Step through: run the program paused at its first instruction (${START_KEY.key})`;
  $("step-through").addEventListener("click", () => start());
  $("stop").title = `Stop (${STOP_KEY.key} while stepping)`;
  const stopPressed = () => stop(`step through: ended by Stop at step ${session?.count}`);
  $("stop").addEventListener("click", stopPressed);
  // The slider goes to any step: back through the history, or forward.
  // While one jump is on its way only the latest position waits for it.
  $("step-jump").addEventListener("input", () => {
    const s = session;
    if (!s || s.continuing) return;
    const waiting = s.jumpTo !== undefined;
    s.jumpTo = Number($("step-jump").value);
    if (!waiting) enqueue(s, () => {
      const count = s.jumpTo;
      s.jumpTo = undefined;
      return moveAndShow(s, { move: "goto", count });
    });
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
    const canGoOn = on && !continuing && s.stop === "running";
    const canGoBack = on && !continuing && s.count > 0;
    $("step-one").disabled = !canGoOn;
    $("step-over").disabled = !canGoOn;
    $("step-line").disabled = !canGoOn;
    $("step-continue").disabled = !canGoOn;
    $("step-back").disabled = !canGoBack;
    $("step-back-line").disabled = !canGoBack;
    $("step-first").disabled = !canGoBack;
    $("step-last").disabled = !canGoOn && !(on && !continuing && s.end !== null && s.count < s.end);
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
      // A worker too busy to end the session before is replaced first.
      await lastEnd;
      const answer = await link.request({
        open: {
          program: built.program.exe,
          input,
          listing: decoder.decode(built.program.listing),
          assembly: result.stdout,
          lineMap: (result.map ?? []).map(([byte, line]) => `${byte} ${line}`).join("\n"),
          source,
          expressionMap: result.expressionMap,
        },
      });
      if (answer.error) {
        const { kind, message } = answer.error;
        hooks.message(kind === "lines" ? `step through: the program's lines could not be read: ${message}`
                                       : `step through: the machine did not start: ${message}`);
        return;
      }
      if (!answer.view) {
        hooks.message("step through: the machine did not start: its worker ended");
        return;
      }
      if (hooks.source() !== source) {
        link.end();
        hooks.message("step through: not started; the source changed meanwhile");
        return;
      }
      session = { source, count: 0, stop: "running", end: null, continuing: false, moving: null,
                  queue: Promise.resolve(), output: "" };
      panes.reset();
      hooks.stepping(true);
      show(session, answer.view);
    } finally {
      starting = false;
      setControls();
    }
  }

  // The panes from a view of the worker (stepsession.js).
  function show(s, view) {
    s.count = view.count;
    s.stop = view.stop;
    s.end = view.end;
    panes.show(view);
    $("evaluation").textContent = view.evaluation;
    markCurrentLine(hooks.assemblyView, view.asmLine);
    markCurrentLine(hooks.sourceView, view.sourceLine);
    $("step-where").textContent = view.where;
    // Output only grows or, going back, shrinks: sent when its size changes.
    if (view.output !== undefined) {
      s.output = view.output;
      hooks.output(view.output);
    }
    $("step-count").textContent = view.end !== null ? `Step ${view.count} of ${view.end}` : `Step ${view.count}`;
    const jump = $("step-jump");
    jump.max = String(view.end ?? Math.max(view.furthest, 1));
    jump.value = String(view.count);
    let note;
    if (view.stop === "exited") note = `step through: the program ended after ${view.count} instructions`;
    else if (view.stop !== "running") note = `step through: ${view.stopMessage}`;
    else note = `step through: paused at step ${view.count}`;
    if (view.breakpoint !== null) note += `, at the breakpoint on line ${view.breakpoint}`;
    if (view.historyMessage !== null) note += `\n${view.historyMessage}`;
    hooks.message(note);
    setControls();
    document.body.dataset.stepped = String(performance.now());
    hooks.viewed?.({
      count: view.count,
      end: view.end,
      stop: view.stop,
      line: view.sourceLine,
      variables: view.variables.map(({ name, value }) => ({ name, value })),
      output: s.output,
    });
  }

  // A long move's count as it goes; once it has taken a chunk, the controls
  // say it is continuing.
  function progressed(count) {
    const s = session;
    if (!s || s.moving === null) return;
    if (!s.continuing) {
      s.continuing = true;
      setControls();
      if (s.moving !== "step-line") hooks.message("step through: continuing");
    }
    s.count = count;
    $("step-count").textContent = `Step ${count}`;
  }

  // Moves of a session run one after the other, each shown before the next.
  function enqueue(s, task) {
    const done = s.queue.then(() => (session === s ? task() : undefined));
    s.queue = done.catch(() => {});
    return done;
  }

  async function moveAndShow(s, message) {
    s.moving = LONG_MOVES.has(message.move) ? message.move : null;
    const answer = await link.request(message);
    s.moving = null;
    if (session !== s) return;
    s.continuing = false;
    if (answer.view) show(s, answer.view);
    else stop("step through: ended; its worker stopped");
  }

  // One move, sent with the breakpoints as they are when it is asked for.
  function act(id) {
    const s = session;
    if (!s || s.continuing) return;
    enqueue(s, () => moveAndShow(s, { move: id, breakpoints: breakpointLines(hooks.sourceView) }));
  }

  // Ends the session (MESSAGE for the Messages pane, or null to say nothing).
  function stop(message) {
    const s = session;
    if (!s) return;
    session = null;
    s.continuing = false;
    // How long the worker took to confirm the end, for the tests.
    const started = performance.now();
    lastEnd = link.end();
    lastEnd.then((answered) => {
      document.body.dataset.stepEnded = JSON.stringify({ ms: performance.now() - started, answered });
    });
    $("evaluation").textContent = "";
    markCurrentLine(hooks.sourceView, 0);
    markCurrentLine(hooks.assemblyView, 0);
    $("step-where").textContent = "";
    hooks.stepping(false);
    if (message !== null) hooks.message(message);
    setControls();
    hooks.viewed?.(null);
  }

  // A request of the session's worker at its current step, after the moves
  // asked for before it; null when no session is on.
  function askWorker(message) {
    const s = session;
    if (!s) return Promise.resolve(null);
    return enqueue(s, async () => (await link.request(message)).answer ?? null).then((answer) => answer ?? null);
  }

  setControls();
  return {
    start,
    stop,
    active: () => session !== null,
    // An edit ends the session: the program it runs is no longer the source.
    sourceChanged() {
      if (session && hooks.source() !== session.source) stop("step through: ended; the source was edited");
    },
    // The why layer's answer to NAME, "line:N", "output:K" or "stop".
    ask: (question) => askWorker({ ask: question }),
    // A method of the session's Why object (web/src/wasm/why.js), with ARGS.
    why: (method, ...args) => askWorker({ why: method, args }),
    // To step COUNT and shown there.
    goTo(count) {
      const s = session;
      if (!s) return Promise.resolve();
      return enqueue(s, () => moveAndShow(s, { move: "goto", count }));
    },
  };
}
