// The playground: wires the editor, the compiler, the runner and the share
// links to the page. Everything the user or a link supplies is shown through
// text properties (textContent, value, the editors' documents), never as
// markup.

import { createSourceView, createAssemblyView, setText, getText, markLinkedLines } from "./editor/editor.js";
import { compileSource, SOURCE_NAME } from "./compile/compile.js";
import { showDiagnostics, renderMessages } from "./compile/diagnostics.js";
import { createLineLinks } from "./compile/linemap.js";
import { assembleProgram } from "./compile/assemble.js";
import { runInDos, OUTPUT_LIMIT } from "./run/dosrun.js";
import { runOnMachine, preloadMachine } from "./run/machinerun.js";
import { shareFragment, readFragment, LINK_LIMIT, sizeText } from "./keep/share.js";
import { draftField, draftChanged, saveDraft, keptDraft, currentDraft, showDraft, putAside, asideDraft,
         sameDraft, onDraftProblem } from "./keep/drafts.js";
import { showNotice, hideNotice, setupNotice } from "./keep/notice.js";
import { readLimit, showLimitProblem } from "./run/limit.js";
import { EXAMPLES } from "./keep/examples.js";
import { preloadTools } from "./wasm/tools.js";
import { createStepper } from "./step/stepper.js";
import { breakpointGutter, currentLineMarks } from "./step/stepmarks.js";
import { createTreeView } from "./compile/treeview.js";
import { createCasesPanel, createTaskLine } from "./cases/cases.js";
import { runCaseInput } from "./cases/caserun.js";

// Short enough that a recompile lands well within 50 ms of the last
// keystroke; a compile itself takes a few milliseconds.
const RECOMPILE_DELAY_MS = 20;
const DEFAULT_LIMIT_SECONDS = 10;

const $ = (id) => document.getElementById(id);
const decoder = new TextDecoder();
const encoder = new TextEncoder();

const page = {
  compiled: null, // the latest compile: {source, result, links}
  compiling: false,
  compileAgain: false,
  timer: 0,
  run: null, // the run in progress: {outputOf: {source, input}, stop, stopped, why}
  runMessage: "",
  loading: false, // the source is being replaced by an example or a link
  loaded: null, // the draft as an example, a file or a link last put it
  outputOf: null, // the source and input the Output was written for
  runMessageSource: null, // the source shown when the run's message was set (null: kept until the next run)
};

let stepper = null; // made once the views exist, below
const sourceView = createSourceView($("source"), {
  onChange: sourceChanged,
  onLine: (line) => linkFromSource(line),
  onRun: startRun,
  extensions: [breakpointGutter(() => {}), currentLineMarks],
});
const assemblyView = createAssemblyView($("assembly"), {
  onLine: (line) => linkFromAssembly(line),
  extensions: [currentLineMarks],
});

const treeView = createTreeView({ button: $("tree-toggle"), container: $("tree"), onLine: linkFromTree });

// The Cases panel and the task line above the editor; they are fields of
// the draft, and travel in links with the program.
const casesPanel = createCasesPanel($("cases"), {
  inputBox: $("input"),
  addButton: $("add-case"),
  checkButton: $("check"),
  summary: $("check-summary"),
  prepare: prepareCheck,
  onCheck: () => {
    document.body.dataset.checked = String(performance.now());
  },
});
const taskLine = createTaskLine($("task"));

// For the browser console and the page tests: the two editor views, the
// source of the compile shown, the cases and the task.
window.ternPlayground = { sourceView, assemblyView, compiledSource: () => page.compiled?.source ?? null,
                          cases: casesPanel, task: taskLine };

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
  clearTimeout(page.timer);
  page.timer = setTimeout(compileNow, RECOMPILE_DELAY_MS);
}

// Output written for another version of the program or its input says so.
function markStaleOutput() {
  const of = page.outputOf;
  let note = "";
  if (of && of.source !== getText(sourceView)) note = "from an earlier version of the program";
  else if (of && of.input !== $("input").value) note = "from an earlier input";
  $("output-note").textContent = note;
  $("output").classList.toggle("stale", note !== "");
}

// One compile at a time; changes made meanwhile compile right after it.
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
    return await compileSource(source, { places: true });
  } catch (error) {
    return { status: null, stdout: new Uint8Array(0), stderr: new Uint8Array(0), placed: new Uint8Array(0), map: null, ms: 0,
             error: `the compiler could not be loaded: ${error.message}` };
  }
}

function showCompile(source, result) {
  const links = result.map ? createLineLinks(result.stdout, result.map) : null;
  // A run's message stays until the program changes after it; one that says
  // the run was stopped because its program was replaced stays until the
  // next run (Output says that it is from an earlier version).
  if (page.run === null && page.runMessageSource !== null && page.runMessageSource !== source) page.runMessage = "";
  page.compiled = { source, result, links };
  setText(assemblyView, decoder.decode(result.stdout));
  showDiagnostics(sourceView, decoder.decode(result.stderr), decoder.decode(result.placed), SOURCE_NAME);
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
  const placed = c ? decoder.decode(c.result.placed) : "";
  if (c) {
    if (c.result.error) lines.push(`ternc did not finish: ${c.result.error}`);
    else lines.push(`ternc: status ${c.result.status} (${c.result.ms.toFixed(1)} ms)`);
  }
  if (page.runMessage !== "") lines.push(page.runMessage);
  renderMessages($("messages"), stderr, placed, SOURCE_NAME, lines, sourceView);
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
  // On a phone the Output is far below Run: bring it into view.
  if (window.matchMedia("(max-width: 800px)").matches) $("output").closest("section").scrollIntoView({ block: "nearest" });
  page.runMessage = "run: compiling";
  showMessages();
  clearTimeout(page.timer);
  let result = page.compiled?.source === source ? page.compiled.result : null;
  if (result === null) {
    result = await compileSafely(source);
    if (getText(sourceView) === source) showCompile(source, result);
  }
  if (page.run.stopped) {
    finishRun(`stopped: ${page.run.why} before the program started`, null);
    return;
  }
  if (result.status !== 0) {
    finishRun("run: not started; the compiler reported an error", null);
    return;
  }
  page.runMessage = "run: assembling";
  showMessages();
  let built;
  try {
    built = await assembleProgram(result.stdout);
  } catch (error) {
    built = { message: `run: the assembler could not be loaded: ${error.message}` };
  }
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
  const running = inDosbox ? runInDos(built.exe, input, limit.seconds)
                           : runOnMachine({ ...built, assembly: result.stdout, lineMap: result.mapBytes }, input,
                                          limit.seconds, showSoFar);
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

// Check builds the program once, then runs it on every case.
async function prepareCheck() {
  clearTimeout(page.timer);
  const source = getText(sourceView);
  if (page.compiled?.source !== source) showCompile(source, await compileSafely(source));
  const { result } = page.compiled;
  if (result.status !== 0) return { message: "the program did not compile" };
  let built;
  try {
    built = await assembleProgram(result.stdout);
  } catch (error) {
    return { message: `the assembler could not be loaded: ${error.message}` };
  }
  if (built.message) return { message: built.message };
  // The listing and the line map let a divide error name its source line.
  const program = { image: built.exe, listing: built.listing, assembly: result.stdout, lineMap: result.mapBytes };
  return { run: (item) => runCaseInput(program, item.input, item.steps) };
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
function keepBeforeReplacing() {
  if (!draftEdited()) return false;
  putAside(currentDraft());
  return true;
}

function offerAside(text, button) {
  showNotice(text, button, bringBackAside);
}

// The work put aside comes back, and what it replaces goes aside in turn.
function bringBackAside() {
  const aside = asideDraft();
  if (!aside) {
    showNotice("Nothing was put aside.");
    return;
  }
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
    if (kept) offerAside(`The example ${example.name} replaced your program; it is put aside.`, "Bring back my program");
    else hideNotice();
  });
}

async function share() {
  const fragment = shareFragment(getText(sourceView), $("input").value,
                                 { cases: casesPanel.getCases(), task: taskLine.getTask() });
  const link = location.href.replace(/#.*$/, "") + fragment;
  if (link.length > LINK_LIMIT) {
    $("share-link").value = "";
    $("share-note").textContent = `no link: it would be ${sizeText(link.length)}, and browsers open links of up to ` +
      `${sizeText(LINK_LIMIT)}; use Save to keep the program in a file`;
    return;
  }
  history.replaceState(null, "", fragment);
  $("share-link").value = link;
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
    showNotice(`This link could not be read (${shared.problem}); ${what}.`);
    return true;
  }
  $("example").value = "";
  const exercise = { cases: shared.cases, task: shared.task };
  loadProgram(shared.source, shared.input ?? "", "a link was opened", exercise);
  const notes = [];
  if (shared.input === null) notes.push(`This link's input could not be read (${shared.problem}); its program is shown with an empty input.`);
  else if (shared.problem) notes.push(`This link's program is shown, but ${shared.problem}.`);
  // A plain program link is held against the kept source and input; an
  // exercise link against its cases and task too.
  const linked = { ...kept, source: shared.source, input: shared.input ?? "" };
  if (shared.cases !== undefined || shared.task !== undefined) Object.assign(linked, exerciseDraft(exercise));
  if (kept && !sameDraft(kept, linked)) {
    putAside(kept);
    notes.push("This is the link's program; a different draft was kept in this browser.");
    showNotice(notes.join(" "), "Restore my draft", bringBackAside);
  } else if (notes.length > 0) {
    showNotice(notes.join(" "));
  } else {
    hideNotice();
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
function saveFile() {
  const name = `${$("example").value || "program"}.tern`;
  const url = URL.createObjectURL(new Blob([getText(sourceView)], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  $("share-note").textContent = `saved as ${name}`;
}

async function openFile(file) {
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
  } catch {
    showNotice(`${file.name} could not be read as UTF-8 text; your program is left as it was.`);
    return;
  }
  const kept = keepBeforeReplacing();
  $("example").value = "";
  if (location.hash !== "") history.replaceState(null, "", location.pathname + location.search);
  loadProgram(text, $("input").value, "a file was opened");
  saveDraft();
  if (kept) offerAside(`Opened ${file.name}; the program it replaced is put aside.`, "Bring back my program");
  else showNotice(`Opened ${file.name}.`);
}

// Step through: the stepper's own module, with the page's compile, input,
// Messages and Output.
stepper = createStepper({
  sourceView,
  assemblyView,
  source: () => getText(sourceView),
  input: () => $("input").value,
  busy: () => page.run !== null,
  async compiled(source) {
    clearTimeout(page.timer);
    if (page.compiled?.source !== source) showCompile(source, await compileSafely(source));
    return page.compiled.result;
  },
  message(text) {
    page.runMessage = text;
    showMessages();
  },
  output(text) {
    $("output").textContent = text;
  },
  stepping(on) {
    $("run").disabled = on || page.run !== null;
    if (!on) $("stop").disabled = page.run === null;
  },
});

fillExamples();
setupNotice();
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
  if (problem !== "") showNotice(`Your draft could not be kept: ${problem}. Use Save to keep it in a file.`);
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
$("stop").addEventListener("click", () => stopRun("Stop was pressed"));
$("share").addEventListener("click", share);
$("save").addEventListener("click", saveFile);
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
