// The playground: wires the editor, the compiler, the runner and the share
// links to the page. Everything the user or a link supplies is shown through
// text properties (textContent, value, the editors' documents), never as
// markup.

import { createSourceView, createAssemblyView, setText, getText, markErrorLine, markLinkedLines } from "./editor.js";
import { compileSource, messageLine } from "./compile.js";
import { createLineLinks } from "./linemap.js";
import { assembleProgram } from "./assemble.js";
import { runInDos, OUTPUT_LIMIT } from "./dosrun.js";
import { shareFragment, readFragment } from "./share.js";
import { EXAMPLES } from "./examples.js";
import { preloadTools } from "./tools.js";
import { createCasesPanel, createTaskLine } from "./cases.js";
import { runCaseInput, preloadMachine } from "./caserun.js";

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
  run: null, // the run in progress: {stop, stopped}
  runMessage: "",
  loading: false, // the source is being replaced by an example or a link
};

const sourceView = createSourceView($("source"), {
  onChange: sourceChanged,
  onLine: (line) => linkFromSource(line),
  onRun: startRun,
});
const assemblyView = createAssemblyView($("assembly"), {
  onLine: (line) => linkFromAssembly(line),
});

// The Cases panel and the task line; drafts and links read and set them
// through getCases/setCases and getTask/setTask.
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

// For the browser console and the page tests: the two editor views, the cases and the task.
window.ternPlayground = { sourceView, assemblyView, cases: casesPanel, task: taskLine };

// An edit makes the program the user's own: the menu no longer names it.
function sourceChanged() {
  if (!page.loading) $("example").value = "";
  clearTimeout(page.timer);
  page.timer = setTimeout(compileNow, RECOMPILE_DELAY_MS);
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
    return await compileSource(source);
  } catch (error) {
    return { status: null, stdout: new Uint8Array(0), stderr: new Uint8Array(0), map: null, ms: 0,
             error: `the compiler could not be loaded: ${error.message}` };
  }
}

function showCompile(source, result) {
  const links = result.map ? createLineLinks(result.stdout, result.map) : null;
  if (page.compiled === null || page.compiled.source !== source) page.runMessage = "";
  page.compiled = { source, result, links };
  setText(assemblyView, decoder.decode(result.stdout));
  const stderr = decoder.decode(result.stderr);
  markErrorLine(sourceView, messageLine(stderr));
  markLinkedLines(sourceView, [], false);
  markLinkedLines(assemblyView, [], false);
  // While the user types, the line being edited stays tied to its code.
  if (sourceView.hasFocus) linkFromSource(sourceView.state.doc.lineAt(sourceView.state.selection.main.head).number);
  showMessages();
  // When the latest compile was shown and a run ended (ms since the page
  // opened): the tests and the benchmark wait for these.
  document.body.dataset.compiled = String(performance.now());
}

function showMessages() {
  const c = page.compiled;
  const lines = [];
  if (c) {
    const stderr = decoder.decode(c.result.stderr);
    if (stderr !== "") lines.push(stderr.replace(/\n$/, ""));
    if (c.result.error) lines.push(`ternc did not finish: ${c.result.error}`);
    else lines.push(`ternc: status ${c.result.status} (${c.result.ms.toFixed(1)} ms)`);
  }
  if (page.runMessage !== "") lines.push(page.runMessage);
  $("messages").textContent = lines.join("\n");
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

function limitSeconds() {
  const value = Number($("limit").value);
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_LIMIT_SECONDS;
}

function setRunning(running) {
  $("run").disabled = running;
  $("stop").disabled = !running;
  document.body.dataset.running = running ? "yes" : "no";
}

function finishRun(message, output) {
  if (output !== null) $("output").textContent = output;
  page.runMessage = message;
  showMessages();
  page.run = null;
  setRunning(false);
  document.body.dataset.ran = String(performance.now());
}

async function startRun() {
  if (page.run) return;
  page.run = { stop: () => {}, stopped: false };
  setRunning(true);
  $("output").textContent = "";
  page.runMessage = "run: compiling";
  showMessages();
  clearTimeout(page.timer);
  const source = getText(sourceView);
  if (page.compiled?.source !== source) showCompile(source, await compileSafely(source));
  const { result } = page.compiled;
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
    finishRun("stopped: Stop was pressed before the program started", null);
    return;
  }
  const limit = limitSeconds();
  page.runMessage = `run: running (limit ${limit} s)`;
  showMessages();
  const running = runInDos(built.exe, encoder.encode($("input").value), limit);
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
      finishRun(`stopped after ${limit} s: the program did not end`, null);
      break;
    case "stopped":
      finishRun(`stopped: Stop was pressed after ${took}`, null);
      break;
    default:
      finishRun(`run: DOS failed: ${ended.message}`, null);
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
  // A listing, where the assembler gives one, lets a divide error name its line.
  const program = { image: built.exe, listing: built.listing, assembly: result.stdout };
  return { run: (item) => runCaseInput(program, item.input, item.steps) };
}

function stopRun() {
  if (!page.run) return;
  page.run.stopped = true;
  page.run.stop();
}

function loadProgram(source, input) {
  $("input").value = input;
  page.loading = true;
  setText(sourceView, source);
  page.loading = false;
  compileNow();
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
    if (example) {
      loadProgram(example.source, example.input);
      casesPanel.setCases(example.cases);
      taskLine.setTask(example.description);
    }
  });
}

async function share() {
  const fragment = shareFragment(getText(sourceView), $("input").value,
                                 { cases: casesPanel.getCases(), task: taskLine.getTask() });
  history.replaceState(null, "", fragment);
  const link = location.href;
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

function restoreFromFragment() {
  const shared = readFragment(location.hash);
  if (!shared) return false;
  $("example").value = "";
  loadProgram(shared.source, shared.input);
  casesPanel.setCases(shared.cases ?? []);
  taskLine.setTask(shared.task ?? "");
  return true;
}

fillExamples();
$("limit").value = String(DEFAULT_LIMIT_SECONDS);
$("run").addEventListener("click", startRun);
$("stop").addEventListener("click", stopRun);
$("share").addEventListener("click", share);
document.addEventListener("keydown", (event) => {
  if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.defaultPrevented) {
    event.preventDefault();
    startRun();
  }
});
window.addEventListener("hashchange", restoreFromFragment);
setRunning(false);
preloadTools(["ternc", "tern-masm2nasm", "nasm"]);
preloadMachine();
if (!restoreFromFragment()) {
  $("example").value = EXAMPLES[0].name;
  loadProgram(EXAMPLES[0].source, EXAMPLES[0].input);
  casesPanel.setCases(EXAMPLES[0].cases);
  taskLine.setTask(EXAMPLES[0].description);
}

// Offline use once loaded: the service worker keeps the site's files.
if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
