// The playground: wires the editor, the compiler, the runner and the share
// links to the page. Everything the user or a link supplies is shown through
// text properties (textContent, value, the editors' documents), never as
// markup.

import { createSourceView, createAssemblyView, setText, updateText, getText, markLinkedLines } from "./editor/editor.js";
import { EditorView, keymap } from "@codemirror/view";
import { Prec } from "@codemirror/state";
import { compileSource } from "./compile/compile.js";
import { showDiagnostics, renderMessages } from "./compile/diagnostics.js";
import { createLineLinks } from "./compile/linemap.js";
import { buildProgram } from "./compile/build.js";
import { runInDos, OUTPUT_LIMIT } from "./run/dosrun.js";
import { runInWorker } from "./run/runner.js";
import { shareFragment, readFragment, LINK_LIMIT, sizeText } from "./keep/share.js";
import { draftField, draftChanged, saveDraft, keptDraft, currentDraft, showDraft, putAside, asideList, dropAside,
         onDraftFromOtherTab,
         sameDraft, onDraftProblem } from "./keep/drafts.js";
import { createNotice } from "./keep/notice.js";
import { elementsById } from "./elements.js";
import { readLimit, showLimitProblem } from "./run/limit.js";
import { EXAMPLES } from "./keep/examples.js";
import { preloadTools, preloadMachine, toolRuns, casesModule } from "./wasm/tools.js";
import { createStepper, STEPPER_ELEMENTS } from "./step/stepper.js";
import { createWhyPane, whyLineGutter, showWhyLines, WHY_LINE_KEY } from "./step/whypane.js";
import { breakpointGutter, currentLineMarks, setBreakpointLine } from "./step/stepmarks.js";
import { frameFilter, hideFrame } from "./editor/framefilter.js";
import { createTreeView } from "./compile/treeview.js";
import { createCasesPanel, createTaskLine } from "./cases/cases.js";
import { createCheckRunner } from "./cases/checkrunner.js";
import { checkCase } from "./cases/caserun.js";
import { readCasesFile, writeCasesText, hideCase } from "./wasm/casesmodule.js";

const DEFAULT_LIMIT_SECONDS = 10;
// The most steps the page runs a case for, whatever a link or a draft asks:
// a case of billions would hold the page for minutes.
const CASE_STEPS_CAP = 50_000_000;

const $ = (id) => document.getElementById(id);
const decoder = new TextDecoder();
const encoder = new TextEncoder();

const page = {
  compiled: null, // the latest compile: {source, result, links}
  compiling: false,
  compileAgain: false,
  run: null, // the run in progress: {outputOf: {source, input}, stop, stopped, why}
  runMessage: "",
  checkStatus: "", // the latest Check's summary, until the program changes
  checkingSource: null, // the source of the Check in progress
  checkedSource: null, // the source the Check results shown are of
  checking: null, // the runner of the Check running its cases
  loading: false, // the source is being replaced by an example or a link
  loaded: null, // the draft as an example, a file or a link last put it
  outputOf: null, // the source and input the Output was written for
  runMessageSource: null, // the source shown when the run's message was set (null: kept until the next run)
};

let stepper = null; // made once the views exist, below
let whyPane = null; // the why questions' pane, made with the stepper

// A breakpoint from the keyboard: the key sets or clears the one on the
// cursor's line, as a click on the gutter does.
const BREAKPOINT_KEY = "F9";
function toggleBreakpointHere(view) {
  setBreakpointLine(view, view.state.doc.lineAt(view.state.selection.main.head).number);
  return true;
}

// On a phone the header and the status bar are fixed over the page: a line
// brought into view (the current step, a message's token) must clear them.
function coveredEdges() {
  if (!window.matchMedia("(max-width: 800px)").matches) return null;
  return { top: $("header").offsetHeight + 4, bottom: $("source-bar").offsetHeight + 4 };
}
const sourceView = createSourceView(elementsById({ parent: "source" }), {
  onChange: sourceChanged,
  onLine: (line) => linkFromSource(line),
  onRun: startRun,
  extensions: [breakpointGutter(() => {}), whyLineGutter((line) => whyPane?.ask(`line:${line}`), (line) => whyPane?.cursorAt(line)), currentLineMarks,
               EditorView.scrollMargins.of(coveredEdges),
               Prec.high(keymap.of([{ key: BREAKPOINT_KEY, run: toggleBreakpointHere }]))],
});
const assemblyView = createAssemblyView(elementsById({ parent: "assembly" }), {
  onLine: (line) => linkFromAssembly(line),
  extensions: [currentLineMarks, frameFilter],
});
$("frame-toggle").addEventListener("click", () => {
  const hidden = $("frame-toggle").getAttribute("aria-pressed") !== "true";
  $("frame-toggle").setAttribute("aria-pressed", String(hidden));
  hideFrame(assemblyView, hidden);
});

const treeView = createTreeView(elementsById({ button: "tree-toggle", container: "tree" }), { onLine: linkFromTree });

// The Cases panel and the task line above the editor; they are fields of
// the draft, and travel in links with the program.
const casesPanel = createCasesPanel(elementsById({ list: "cases" }), {
  inputBox: $("input"),
  addButton: $("add-case"),
  checkButton: $("check"),
  summary: $("check-summary"),
  prepare: prepareCheck,
  onCheck: () => {
    page.checking?.close();
    page.checking = null;
    if (page.run === null && !stepper?.active()) $("stop").disabled = true;
    page.checkedSource = page.checkingSource;
    markStaleCheck();
    page.checkStatus = `Check: ${$("check-summary").textContent}`;
    showStatus();
    document.body.dataset.checked = String(performance.now());
  },
});
const taskLine = createTaskLine(elementsById({ field: "task" }));
const notice = createNotice(elementsById({ box: "notice", text: "notice-text", action: "notice-action",
                                          close: "notice-close" }));

// For the browser console and the page tests: the two editor views, the
// source of the compile shown, the cases, the task and how often each tool ran.
window.ternPlayground = { sourceView, assemblyView, compiledSource: () => page.compiled?.source ?? null,
                          cases: casesPanel, task: taskLine, toolRuns };

// An edit makes the program the user's own: the menu no longer names it, a
// run of the program before the edit stops, the draft is kept, and the
// address bar no longer holds a link to another program.
function sourceChanged() {
  if (!page.loading) {
    $("example").value = "";
    stopRun("the program was edited");
    draftChanged();
    if (location.hash !== "") history.replaceState(null, "", location.pathname + location.search);
  }
  markStaleOutput();
  stepper?.sourceChanged();
  compileNow();
}

// Output written for another version of the program or its input says so.
function markStaleOutput() {
  const of = page.outputOf;
  let note = "";
  if (of && of.source !== getText(sourceView)) note = "from an earlier version of the program";
  else if (of && of.input !== $("input").value) note = "from an earlier input";
  $("output-note").textContent = note;
  $("output").classList.toggle("stale", note !== "");
  markStaleCheck();
}

// Check's results, like Output, say when they are of an earlier program.
function markStaleCheck() {
  const stale = page.checkedSource !== null && page.checkedSource !== getText(sourceView) && $("check-summary").textContent !== "";
  $("check-note").textContent = stale ? "from an earlier version of the program; Check again" : "";
  $("cases").closest("section").classList.toggle("stale", stale);
}

// An edit compiles at once. One compile runs at a time: the edits made
// while it runs are compiled together right after it, and its result is not
// shown, so the page waits only while the keys come faster than the compiler.
async function compileNow() {
  if (page.compiling) {
    page.compileAgain = true;
    return;
  }
  page.compiling = true;
  const source = getText(sourceView);
  const result = await compileSafely(source);
  page.compiling = false;
  if (page.compileAgain) {
    page.compileAgain = false;
    compileNow();
    return;
  }
  if (getText(sourceView) !== source) return;
  showCompile(source, result);
}

// A compile that cannot fail: a compiler that could not be loaded (say,
// offline on the first visit) comes back as a result with an error.
async function compileSafely(source) {
  try {
    return await compileSource(source);
  } catch (error) {
    return { status: null, stdout: new Uint8Array(0), stderr: new Uint8Array(0), diagnostics: [], map: null, ms: 0,
             error: `the compiler could not be loaded: ${error.message}` };
  }
}

// The compile of SOURCE: the one shown if it is of SOURCE, else a fresh one,
// shown if the editor still holds SOURCE. -> {source, result}
async function latestCompile(source) {
  if (page.compiled?.source === source) return page.compiled;
  const result = await compileSafely(source);
  if (getText(sourceView) === source) showCompile(source, result);
  return { source, result };
}

function showCompile(source, result) {
  const links = result.map ? createLineLinks(result.stdout, result.map) : null;
  // A run's message stays until the program changes after it; one that says
  // the run was stopped because its program was replaced stays until the
  // next run (Output says that it is from an earlier version).
  if (page.run === null && page.runMessageSource !== null && page.runMessageSource !== source) page.runMessage = "";
  if (page.compiled && page.compiled.source !== source) page.checkStatus = "";
  page.compiled = { source, result, links };
  updateText(assemblyView, decoder.decode(result.stdout));
  showDiagnostics(sourceView, decoder.decode(result.stderr), result.diagnostics);
  markLinkedLines(sourceView, [], false);
  markLinkedLines(assemblyView, [], false);
  // While the user types, the line being edited stays tied to its code.
  if (sourceView.hasFocus) linkFromSource(sourceView.state.doc.lineAt(sourceView.state.selection.main.head).number);
  showMessages();
  treeView.update(source);
  // When the latest compile was shown and a run ended (ms since the page
  // opened): the tests and the benchmark wait for these.
  document.body.dataset.compiled = String(performance.now());
}

function showMessages() {
  const c = page.compiled;
  const lines = [];
  const stderr = c ? decoder.decode(c.result.stderr) : "";
  if (c) {
    if (c.result.error) lines.push(`ternc did not finish: ${c.result.error}`);
    else lines.push(`ternc: status ${c.result.status} (${c.result.ms.toFixed(1)} ms)`);
  }
  if (page.runMessage !== "") lines.push(page.runMessage);
  renderMessages($("messages"), stderr, c ? c.result.diagnostics : [], lines, sourceView);
  showStatus();
}

// The status line at the top of the Source pane (at the bottom of a phone's
// screen): the latest run, step or Check, else whether the program compiles.
function showStatus() {
  const c = page.compiled;
  let text = page.runMessage;
  if (text === "" && page.checkStatus) text = page.checkStatus;
  if (text === "" && c) {
    if (c.result.error) text = "ternc did not finish (see Messages)";
    else if (c.result.status !== 0) {
      // The first error, by its place, as Messages shows it.
      const first = (c.result.diagnostics ?? []).find((d) => d.plain !== null && d.line !== null && typeof d.text === "string");
      text = first ? `${first.line}:${first.column} error: ${first.text} (see Messages)` : "the program does not compile (see Messages)";
    }
  }
  $("status").textContent = text;
}

// Hover or cursor on a source line: its assembly lines light up.
function linkFromSource(line) {
  const links = page.compiled?.links;
  if (!links) return;
  const asmLines = line === null ? [] : links.asmLinesOf(line);
  markLinkedLines(assemblyView, asmLines, true);
  markLinkedLines(sourceView, asmLines.length > 0 ? [line] : [], false);
}

// Hover or cursor on an assembly line: its source line lights up, with the
// other assembly lines that belong to it.
function linkFromAssembly(line) {
  const links = page.compiled?.links;
  if (!links) return;
  const sourceLine = line === null ? 0 : links.sourceLineOf(line);
  markLinkedLines(sourceView, sourceLine > 0 ? [sourceLine] : [], true);
  markLinkedLines(assemblyView, sourceLine > 0 ? links.asmLinesOf(sourceLine) : [], false);
}

// Pointing at a node of the Tree view: its source line and that line's
// assembly light up.
function linkFromTree(line) {
  const asmLines = line === null ? [] : page.compiled?.links?.asmLinesOf(line) ?? [];
  markLinkedLines(sourceView, line === null ? [] : [line], true);
  markLinkedLines(assemblyView, asmLines, true);
}

function setRunning(running) {
  $("run").disabled = running;
  $("stop").disabled = !running;
  document.body.dataset.running = running ? "yes" : "no";
}

function finishRun(message, output) {
  if (output !== null) $("output").textContent = output;
  page.outputOf = page.run.outputOf;
  markStaleOutput();
  page.runMessage = message;
  const replaced = page.run.stopped && page.run.why !== "Stop was pressed";
  page.runMessageSource = replaced ? null : getText(sourceView);
  showMessages();
  page.run = null;
  setRunning(false);
  document.body.dataset.ran = String(performance.now());
}

async function startRun() {
  if (page.run || stepper?.active()) return;
  const limit = readLimit($("limit").value);
  showLimitProblem($("limit"), limit);
  if (limit.problem) {
    page.runMessage = `run: not started; ${limit.problem}`;
    showMessages();
    $("limit").focus();
    return;
  }
  const source = getText(sourceView);
  page.run = { stop: () => {}, stopped: false, why: "", outputOf: { source, input: $("input").value } };
  setRunning(true);
  $("output").textContent = "";
  page.outputOf = page.run.outputOf;
  markStaleOutput();
  // On a phone the Output may be below the screen: bring its first lines
  // into view, above the status bar.
  if (window.matchMedia("(max-width: 800px)").matches) {
    const top = $("output").getBoundingClientRect().top;
    if (top < 0 || top + 40 > innerHeight - $("source-bar").offsetHeight) $("output").closest("section").scrollIntoView({ block: "nearest" });
  }
  page.runMessage = "run: compiling";
  showMessages();
  const { result } = await latestCompile(source);
  if (page.run.stopped) {
    finishRun(`stopped: ${page.run.why} before the program started`, null);
    return;
  }
  if (result.status === 0) {
    page.runMessage = "run: assembling";
    showMessages();
  }
  const built = await buildProgram(result, { prefix: "run: ",
                                             notCompiled: "run: not started; the compiler reported an error" });
  if (built.message) {
    finishRun(built.message, null);
    return;
  }
  if (page.run.stopped) {
    finishRun(`stopped: ${page.run.why} before the program started`, null);
    return;
  }
  const inDosbox = $("run-dosbox").checked;
  page.runMessage = `run: running${inDosbox ? " in DOSBox" : ""} (limit ${limit.seconds} s)`;
  showMessages();
  const input = encoder.encode(page.run.outputOf.input);
  // On the machine, output appears as it is written, in whole lines; each
  // piece is a block of its own, so that adding one lays out only it.
  const pieces = new TextDecoder();
  let partLine = "";
  const showSoFar = (bytes) => {
    const text = partLine + pieces.decode(bytes, { stream: true });
    const end = text.lastIndexOf("\n") + 1;
    partLine = text.slice(end);
    if (end === 0) return;
    const block = document.createElement("div");
    block.textContent = text.slice(0, end);
    $("output").append(block);
  };
  const running = inDosbox ? runInDos(built.program.exe, input, limit.seconds)
                           : runInWorker(built.program, input, limit.seconds, showSoFar);
  page.run.stop = running.stop;
  const ended = await running.done;
  const output = ended.output === null ? null : decoder.decode(ended.output);
  const took = `${ended.seconds.toFixed(2)} s`;
  switch (ended.ended) {
    case "exit":
      finishRun(`run: the program ended after ${took}`, output);
      break;
    case "capped":
      finishRun(`run: output cut at ${OUTPUT_LIMIT / (1024 * 1024)} MB (after ${took})`, output);
      break;
    case "limit":
      finishRun(`stopped after ${limit.seconds} s: the program did not end`, output);
      break;
    case "stopped":
      finishRun(`stopped: ${page.run.why} after ${took}`, output);
      break;
    case "machine":
      // The machine's own stop: a divide error, the budget, an unknown call.
      finishRun(ended.message, output);
      break;
    default:
      finishRun(`run: ${inDosbox ? "DOS" : "the machine"} failed: ${ended.message}`, output);
  }
}

// Check builds the program once, then runs it on every case, both on a
// worker: the page never waits for the assembler or a case.
async function prepareCheck() {
  page.checkingSource = getText(sourceView);
  const { result } = await latestCompile(page.checkingSource);
  if (result.status !== 0) return { message: "the program did not compile" };
  let cases;
  try {
    cases = await casesModule();
  } catch (error) {
    return { message: `the cases module could not be loaded: ${error.message}` };
  }
  // Stop ends the Check until its last case is shown.
  const runner = createCheckRunner();
  page.checking = runner;
  $("stop").disabled = false;
  const message = await runner.build(result);
  if (message) return { message };
  return { run: (item) => checkCase(cases, item, (input, steps) => runner.run(input, Math.min(steps, CASE_STEPS_CAP))) };
}

// Ends the run in progress; WHY ends "stopped: ..." in Messages.
function stopRun(why) {
  if (!page.run || page.run.stopped) return;
  page.run.stopped = true;
  page.run.why = why;
  page.run.stop();
}

// Shows a program the page did not get from typing: an example, a file, a
// link or a kept draft. A run of the program it replaces stops. EXERCISE
// ({cases, task}), when given, replaces the cases and the task too.
function loadProgram(source, input, why, exercise = null) {
  stopRun(why);
  page.loading = true;
  showDraft(exercise ? { source, input, ...exerciseDraft(exercise) } : { source, input });
  page.loading = false;
  page.loaded = currentDraft();
  markStaleOutput();
  compileNow();
}

// The draft fields of an exercise's cases and task.
function exerciseDraft({ cases, task }) {
  return { cases: JSON.stringify(cases ?? []), task: task ?? "" };
}

// Whether the user changed the draft since the page last put a program in.
function draftEdited() {
  return page.loaded === null || !sameDraft(currentDraft(), page.loaded);
}

// Before an example or a file replaces the user's own work, that work is
// put aside, one click from coming back.
// -> false (nothing to keep), "kept" or "memory" (this tab only).
function keepBeforeReplacing() {
  if (!draftEdited()) return false;
  return putAside(currentDraft());
}

// TEXT says what was put aside; KEPT ("memory" where the browser keeps
// nothing) says where.
function offerAside(text, button, kept = "kept") {
  showAsideList();
  const where = kept === "memory" ? " It is kept in this tab only (this browser keeps nothing for the page): use Save to keep it." : "";
  notice.show(text + where, button, () => bringBackAside(0));
}

// The header's list of the programs put aside, shown while there are any.
function showAsideList() {
  const menu = $("aside-list");
  const list = asideList();
  menu.hidden = list.length === 0;
  menu.replaceChildren();
  const option = (value, text) => menu.append(Object.assign(document.createElement("option"), { value, textContent: text }));
  option("", `Put aside (${list.length})`);
  list.forEach((entry, i) => {
    const first = (entry.draft.source ?? "").split("\n").find((line) => line.trim() !== "") ?? "(empty)";
    const at = entry.at ? new Date(entry.at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : "";
    option(String(i), `${at} ${first.trim().slice(0, 40)}`.trim());
  });
  option("dismiss", "Dismiss the list");
  menu.value = "";
}

// The work put aside comes back, and what it replaces goes aside in turn.
function bringBackAside(index = 0) {
  const aside = asideList()[index]?.draft ?? null;
  if (!aside) {
    notice.show("Nothing was put aside.");
    return;
  }
  dropAside(index);
  putAside(currentDraft());
  $("example").value = "";
  if (location.hash !== "") history.replaceState(null, "", location.pathname + location.search);
  loadProgram(aside.source ?? "", aside.input ?? "", "another draft was restored");
  showDraft(aside);
  page.loaded = null; // the user's own work again
  saveDraft();
  offerAside("Your draft is back; the program it replaced is put aside.", "Bring back the other program");
}

function menuFor(draft) {
  return EXAMPLES.find((e) => e.source === draft.source && e.input === draft.input)?.name ?? "";
}

function fillExamples() {
  const menu = $("example");
  for (const example of EXAMPLES) {
    const option = document.createElement("option");
    option.value = example.name;
    option.textContent = `${example.name}: ${example.description}`;
    menu.append(option);
  }
  menu.addEventListener("change", () => {
    const example = EXAMPLES.find((e) => e.name === menu.value);
    if (!example) return;
    const kept = keepBeforeReplacing();
    loadProgram(example.source, example.input, "an example was chosen",
                { cases: example.cases, task: example.description });
    saveDraft();
    if (kept) offerAside(`The example ${example.name} replaced your program; it is put aside.`, "Bring back my program", kept);
    else notice.hide();
  });
}

// A salt of its own for each hidden case a link carries.
function freshSalt() {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The cases as an exercise link carries them: every one the exercise's, and
// a hidden one with a salted hash of its expected output in its place.
async function exerciseCases() {
  const cases = casesPanel.getCases();
  if (!cases.some((item) => item.hidden === true && item.hash === undefined)) return cases.map((item) => ({ ...item, teacher: true }));
  const mod = await casesModule();
  return cases.map((item) => {
    if (item.hidden !== true || item.hash !== undefined) return { ...item, teacher: true };
    const { expected, ...rest } = item;
    return { ...rest, ...hideCase(mod, item, freshSalt()), teacher: true };
  });
}

async function share() {
  let cases;
  try {
    cases = await exerciseCases();
  } catch (error) {
    $("share-note").textContent = `no link: ${error.message}`;
    return;
  }
  const fragment = shareFragment(getText(sourceView), $("input").value, { cases, task: taskLine.getTask() });
  const link = location.href.replace(/#.*$/, "") + fragment;
  if (link.length > LINK_LIMIT) {
    $("share-link").value = "";
    $("share-link").hidden = true;
    $("share-note").textContent = `no link: it would be ${sizeText(link.length)}, and browsers open links of up to ` +
      `${sizeText(LINK_LIMIT)}; use Save to keep the program in a file`;
    return;
  }
  history.replaceState(null, "", fragment);
  $("share-link").value = link;
  $("share-link").hidden = false;
  let note = "link in the address bar";
  try {
    await navigator.clipboard.writeText(link);
    note = "link copied and in the address bar";
  } catch {
    // No clipboard permission: the address bar and the link field hold it.
  }
  $("share-note").textContent = note;
}

// Opens the link in the address bar, if any: its program is shown (a draft
// it replaces is kept and offered back); a damaged link says what was kept.
function openLink({ atStart }) {
  const shared = readFragment(location.hash);
  if (!shared) return false;
  const kept = atStart ? keptDraft() : draftEdited() ? currentDraft() : null;
  if (shared.source === null) {
    // Nothing of the program could be read: the page stays as it is (or
    // shows the kept draft), and the address bar drops the damaged link.
    history.replaceState(null, "", location.pathname + location.search);
    const what = atStart ? (kept ? "your kept draft is shown" : "the first example is shown") : "your program is left as it was";
    if (atStart) openStart(kept);
    notice.show(`This link could not be read (${shared.problem}); ${what}.`);
    return true;
  }
  $("example").value = "";
  const exercise = { cases: shared.cases, task: shared.task };
  loadProgram(shared.source, shared.input ?? "", "a link was opened", exercise);
  const notes = [];
  if (shared.input === null) notes.push(`This link's input could not be read (${shared.problem}); its program is shown with an empty input.`);
  else if (shared.problem) notes.push(`This link's program is shown, but ${shared.problem}.`);
  const most = Math.max(0, ...(shared.cases ?? []).map((item) => item.steps ?? 0));
  if (most > CASE_STEPS_CAP)
    notes.push(`A case of this link asks for ${most} steps; the page runs a case for at most ${CASE_STEPS_CAP.toLocaleString("en")}.`);
  // A plain program link is held against the kept source and input; an
  // exercise link against its cases and task too.
  const linked = { ...kept, source: shared.source, input: shared.input ?? "" };
  if (shared.cases !== undefined || shared.task !== undefined) Object.assign(linked, exerciseDraft(exercise));
  if (kept && !sameDraft(kept, linked)) {
    putAside(kept);
    showAsideList();
    notes.push("This is the link's program; a different draft was kept in this browser.");
    notice.show(notes.join(" "), "Restore my draft", () => bringBackAside(0));
  } else if (notes.length > 0) {
    notice.show(notes.join(" "));
  } else {
    notice.hide();
  }
  return true;
}

// No link: the kept draft, or the first example on a first visit.
function openStart(kept) {
  if (kept && typeof kept.source === "string") {
    loadProgram(kept.source, kept.input ?? "", "");
    showDraft(kept);
    // The user's own work, unless it is an example as it stands.
    $("example").value = menuFor(currentDraft());
    page.loaded = $("example").value === "" ? null : currentDraft();
  } else {
    $("example").value = EXAMPLES[0].name;
    loadProgram(EXAMPLES[0].source, EXAMPLES[0].input, "", { cases: EXAMPLES[0].cases, task: EXAMPLES[0].description });
  }
}

// The cases of a draft field; a damaged field holds none.
function casesOf(text) {
  try {
    const cases = JSON.parse(text);
    return Array.isArray(cases) ? cases : [];
  } catch {
    return [];
  }
}

// Save: the source as a .tern file; Open: a .tern file into Source.
// Hands the browser a text to save as a file of that name.
function downloadText(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function saveFile() {
  const name = `${$("example").value || "program"}.tern`;
  downloadText(name, getText(sourceView));
  $("share-note").textContent = `saved as ${name}`;
}

// Save cases: the exercise as a cases file, its task and the program as
// its starting program; hidden cases known only by their hash are the
// teacher's and cannot be written.
async function saveCases() {
  const all = casesPanel.getCases();
  const cases = all.filter((item) => item.hash === undefined);
  let text;
  try {
    text = writeCasesText(await casesModule(), { cases, task: taskLine.getTask(), start: getText(sourceView) });
  } catch (error) {
    $("share-note").textContent = `not saved: ${error.message}`;
    return;
  }
  const name = `${$("example").value || "exercise"}.cases`;
  downloadText(name, text);
  const left = all.length - cases.length;
  $("share-note").textContent = `saved as ${name}` + (left ? `, without ${left} hidden ${left === 1 ? "case" : "cases"} of the exercise` : "");
}

// A cases file opens as an exercise: its cases (the exercise's, read-only),
// its task and its starting program.
async function openCasesFile(file, text) {
  let exercise;
  try {
    exercise = readCasesFile(await casesModule(), text, file.name);
  } catch (error) {
    notice.show(`${file.name} could not be opened: ${error.message}; your program is left as it was.`);
    return;
  }
  const kept = keepBeforeReplacing();
  $("example").value = "";
  if (location.hash !== "") history.replaceState(null, "", location.pathname + location.search);
  const cases = exercise.cases.map((item) => ({ ...item, teacher: true }));
  loadProgram(exercise.start, $("input").value, "a cases file was opened", { cases, task: exercise.task });
  saveDraft();
  const what = `Opened ${file.name}: ${cases.length} ${cases.length === 1 ? "case" : "cases"}`;
  if (kept) offerAside(`${what}; the program it replaced is put aside.`, "Bring back my program", kept);
  else notice.show(`${what}.`);
}

async function openFile(file) {
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
  } catch {
    notice.show(`${file.name} could not be read as UTF-8 text; your program is left as it was.`);
    return;
  }
  if (file.name.endsWith(".cases")) {
    await openCasesFile(file, text);
    return;
  }
  const kept = keepBeforeReplacing();
  $("example").value = "";
  if (location.hash !== "") history.replaceState(null, "", location.pathname + location.search);
  loadProgram(text, $("input").value, "a file was opened");
  saveDraft();
  if (kept) offerAside(`Opened ${file.name}; the program it replaced is put aside.`, "Bring back my program", kept);
  else notice.show(`Opened ${file.name}.`);
}

// The why questions while stepping, answered from the stepper's record.
whyPane = createWhyPane(elementsById({ region: "why", stop: "why-stop", line: "why-line" }), {
  // The structured answer of the session's record, at the step shown.
  ask: (question, count) => stepper.why("explain", question, count),
  goTo: (step) => stepper.goTo(step),
});

// Step through: the stepper's own module, with the page's compile, input,
// Messages and Output.
stepper = createStepper(elementsById(STEPPER_ELEMENTS), {
  sourceView,
  assemblyView,
  source: () => getText(sourceView),
  input: () => $("input").value,
  busy: () => page.run !== null,
  compiled: async (source) => (await latestCompile(source)).result,
  message(text) {
    page.runMessage = text;
    showMessages();
  },
  output(text) {
    $("output").textContent = text;
  },
  // The step last shown (null once the stepping ended), for the console and
  // the tests; the Why pane and the gutter's why buttons follow it.
  viewed(view) {
    window.ternPlayground.stepView = view;
    whyPane.viewed(view, $("output"));
    showWhyLines(sourceView, view !== null);
  },
  ask: (question) => whyPane.ask(question),
  stepping(on) {
    $("run").disabled = on || page.run !== null;
    if (!on) $("stop").disabled = page.run === null;
  },
});
window.ternPlayground.stepper = stepper;

fillExamples();
draftField("source", {
  get: () => getText(sourceView),
  set: (text) => {
    if (text !== getText(sourceView)) setText(sourceView, text);
  },
});
draftField("input", { get: () => $("input").value, set: (text) => ($("input").value = text) });
draftField("cases", { get: () => JSON.stringify(casesPanel.getCases()), set: (text) => casesPanel.setCases(casesOf(text)) });
draftField("task", { get: () => taskLine.getTask(), set: (text) => taskLine.setTask(text) });
casesPanel.onChange(() => draftChanged());
taskLine.onChange(() => draftChanged());
onDraftProblem((problem) => {
  if (problem !== "") notice.show(`Your draft could not be kept: ${problem}. Use Save to keep it in a file.`);
});
// For the page's other panes (each registers its own field) and the tests.
window.ternPlayground.drafts = { draftField, draftChanged };
$("input").addEventListener("input", () => {
  draftChanged();
  markStaleOutput();
});
$("limit").value = String(DEFAULT_LIMIT_SECONDS);
$("limit").addEventListener("input", () => showLimitProblem($("limit"), readLimit($("limit").value)));
$("run").addEventListener("click", startRun);
$("aside-list").addEventListener("change", () => {
  const chosen = $("aside-list").value;
  if (chosen === "dismiss") dropAside();
  else if (chosen !== "") bringBackAside(Number(chosen));
  showAsideList();
});
// Two tabs share the kept draft: what one would write over is put aside.
onDraftFromOtherTab(() => {
  showAsideList();
  notice.show("Another tab of this page kept a different program; it is put aside here, so neither is lost.",
              "Bring it back", () => bringBackAside(0));
});
window.addEventListener("storage", (event) => {
  if (event.key === "tern-draft-aside") showAsideList();
});
$("stop").addEventListener("click", () => {
  if (page.checking) page.checking.stop("stopped: Stop was pressed");
  stopRun("Stop was pressed");
});
$("share").addEventListener("click", share);
$("save").addEventListener("click", saveFile);
$("save-cases").addEventListener("click", saveCases);
$("open").addEventListener("click", () => $("open-file").click());
$("open-file").addEventListener("change", () => {
  const file = $("open-file").files[0];
  $("open-file").value = "";
  if (file) openFile(file);
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.defaultPrevented) {
    event.preventDefault();
    startRun();
  }
});
window.addEventListener("hashchange", () => openLink({ atStart: false }));
setRunning(false);
preloadTools(["ternc", "tern-masm2nasm", "nasm"]);
preloadMachine();
if (!openLink({ atStart: true })) openStart(keptDraft());

// Offline use once loaded: the service worker keeps the site's files.
if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
showAsideList();
document.querySelector("#source .cm-tern-breakpoints")?.setAttribute("title",
  `Breakpoints: click beside a line, or press ${BREAKPOINT_KEY} on the cursor's line`);
document.querySelector("#source .cm-tern-why")?.setAttribute("title",
  `Why line N? While stepping: click the ? beside a line, or press ${WHY_LINE_KEY.key} on the cursor's line`);
