// The page judges cases as tern-test does: every cases file of the examples
// and of the end-to-end suites, and the fixtures of tests/wasm/cases (every
// comparison, failing outputs, runs that do not end), goes through tern-test
// and through the page's route: the cases module reads the file, each
// program runs on the WebAssembly machine with the input and budget the
// module gives (web/src/cases/caserun.js, as the Cases panel's worker runs
// it), and the module compares the output. Each case must get the same verdict, the same
// diff or message, and take the same number of instructions.
//
// The programs are built with the native tools for both; building is not
// what is compared here.
//
//   node cases.test.mjs --tern-test PATH --ternc PATH --translator PATH --nasm PATH --wasm DIR --repo DIR
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { readCases } from "../../web/src/wasm/casesmodule.js";
import { loadMachineModule } from "../../web/src/wasm/machine.js";
import { checkCase, runCase } from "../../web/src/cases/caserun.js";
import { loadCases, options, skip, runNative, runTable, withFolder } from "./common.mjs";

const opt = options(["tern-test", "ternc", "translator", "nasm", "wasm", "repo"]);
const machineFactory = path.join(opt.wasm, "machine.mjs");
const machineWasm = path.join(opt.wasm, "machine.wasm");
if (!fs.existsSync(machineFactory) || !fs.existsSync(machineWasm))
  skip(`${machineWasm} was not built (the wasm_build test builds it where emscripten is installed)`);
const modules = {
  cases: await loadCases(opt.wasm),
  machine: await loadMachineModule({ factory: pathToFileURL(machineFactory).href, wasm: fs.readFileSync(machineWasm) }),
};
const library = path.join(opt.repo, "runtime", "io.asm");
const decoder = new TextDecoder();

// [cases file, the program under test or null], paths from the repository.
const files = [];
for (const entry of fs.readdirSync(path.join(opt.repo, "examples")).sort())
  if (entry.endsWith(".cases"))
    files.push([`examples/${entry}`, `examples/${entry.replace(/\.cases$/, ".tern")}`]);
for (const folder of ["tests/e2e", "tests/wasm/cases"])
  for (const entry of fs.readdirSync(path.join(opt.repo, folder)).sort())
    if (entry.endsWith(".cases"))
      files.push([`${folder}/${entry}`, null]);

function toolFailure(step, run) {
  return new Error(`${step} failed (${run.status}): ${decoder.decode(run.stderr)}${decoder.decode(run.stdout)}`);
}

// Builds a Tern file, or (driver) a nasm driver with the runtime alone, as
// tern-test does; -> {image, listing, assembly, lineMap}.
function build(source, driver) {
  return withFolder((folder) => {
    let first = source;
    const program = { assembly: new Uint8Array(0), lineMap: new Uint8Array(0) };
    if (!driver) {
      const compiled = runNative(opt.ternc, ["--map", path.join(folder, "prog.map"), source]);
      if (compiled.status !== 0)
        throw toolFailure("ternc", compiled);
      first = path.join(folder, "prog.asm");
      fs.writeFileSync(first, compiled.stdout);
      program.assembly = compiled.stdout;
      program.lineMap = fs.readFileSync(path.join(folder, "prog.map"));
    }
    const translated = runNative(opt.translator, [...(driver ? ["--driver"] : []), first, library]);
    if (translated.status !== 0)
      throw toolFailure("tern-masm2nasm", translated);
    fs.writeFileSync(path.join(folder, "prog.nsm"), translated.stdout);
    const assembled = runNative(opt.nasm, ["-f", "bin", "-o", "prog.bin", "-l", "prog.lst", "prog.nsm"], { cwd: folder });
    if (assembled.status !== 0)
      throw toolFailure("nasm", assembled);
    return { ...program, image: fs.readFileSync(path.join(folder, "prog.bin")),
             listing: fs.readFileSync(path.join(folder, "prog.lst")) };
  });
}

// tern-test's results for one file: {case name: {result, reason, output, steps}}.
function ternTest(casesPath, program) {
  return withFolder((folder) => {
    const report = path.join(folder, "report.json");
    const run = runNative(opt["tern-test"], ["--json", report, ...(program ? [program] : []), casesPath]);
    if (run.status !== 0 && run.status !== 1)
      throw toolFailure("tern-test", run);
    const [row] = JSON.parse(fs.readFileSync(report, "utf8")).programs;
    return Object.fromEntries(row.results.map((result) => [result.case, result]));
  });
}

// The settings that give a case its own program.
const OWN_PROGRAM = ["program", "file", "nasm"];

const table = [];
const builds = new Map();
for (const [casesFile, programFile] of files) {
  const casesPath = path.join(opt.repo, casesFile);
  const native = ternTest(casesPath, programFile && path.join(opt.repo, programFile));
  const cases = readCases(modules.cases, fs.readFileSync(casesPath, "utf8"), casesPath);
  for (const item of cases) {
    table.push({ name: `${casesFile}:${item.name}`, item, native: native[item.name],
                 // The program a case brings, or the one under test.
                 program: () => {
                   const key = item.file ?? item.nasm ?? item.program ?? programFile;
                   if (!builds.has(key)) {
                     if (item.program !== undefined) {
                       builds.set(key, withFolder((folder) => {
                         fs.writeFileSync(path.join(folder, "case.tern"), item.program);
                         return build(path.join(folder, "case.tern"), false);
                       }));
                     } else {
                       builds.set(key, build(item.nasm ?? item.file ?? path.join(opt.repo, programFile), item.nasm !== undefined));
                     }
                   }
                   return builds.get(key);
                 } });
  }
}

const seen = { PASS: 0, FAIL: 0, ERROR: 0 };
await runTable("cases judged alike by tern-test and the page", table, async ({ item, native, program }) => {
  if (native === undefined)
    return ["tern-test reported no such case"];
  // As the page holds a case while it checks the program in the editor.
  const asPage = Object.fromEntries(Object.entries(item).filter(([key]) => !OWN_PROGRAM.includes(key)));
  const built = program();
  const judged = await checkCase(modules.cases, asPage, async (input, steps) => runCase(modules.machine, built, input, steps));
  seen[judged.verdict] = (seen[judged.verdict] ?? 0) + 1;
  const problems = [];
  if (judged.verdict !== native.result)
    problems.push(`verdict: tern-test ${native.result}, the page ${judged.verdict}`);
  // tern-test also names the line a run stopped by its budget was at; the
  // page's run does not (yet), and is held to the rest of the reason.
  const nativeReason = native.reason.replace(/ \(it was at line \d+\)$/, "");
  if (judged.reason !== nativeReason)
    problems.push(`reason: tern-test ${JSON.stringify(native.reason)}, the page ${JSON.stringify(judged.reason)}`);
  if (decoder.decode(judged.output) !== native.output)
    problems.push(`output: tern-test ${JSON.stringify(native.output)}, the page ${JSON.stringify(decoder.decode(judged.output))}`);
  if (judged.steps !== native.steps)
    problems.push(`instructions: tern-test ${native.steps}, the page ${judged.steps}`);
  return problems;
});
console.log(`verdicts: ${seen.PASS} PASS, ${seen.FAIL} FAIL, ${seen.ERROR} ERROR`);
for (const verdict of ["FAIL", "ERROR"])
  if (!seen[verdict]) {
    console.log(`no case was judged ${verdict}: the fixtures of tests/wasm/cases should hold some`);
    process.exitCode = 1;
  }
