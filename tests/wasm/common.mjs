// Shared by the node tests of the WebAssembly tools: options, loading a tool
// from the build folder, running the native program, and comparing results.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { loadTool } from "../../web/src/wasm/wasmtool.js";
import { loadCasesModule, readCases } from "../../web/src/wasm/casesmodule.js";

export const SKIP = 77;

// --name value pairs from the command line.
export function options(names) {
  const result = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, "");
    if (!names.includes(name) || i + 1 >= argv.length) {
      console.error(`usage: ${path.basename(process.argv[1])} ${names.map((n) => `--${n} VALUE`).join(" ")}`);
      process.exit(2);
    }
    // Paths, resolved here since the native runs change folder.
    result[name] = path.resolve(argv[i + 1]);
  }
  for (const name of names) {
    if (result[name] === undefined) {
      console.error(`missing --${name}`);
      process.exit(2);
    }
  }
  return result;
}

export function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP);
}

// Loads DIR/NAME.mjs + NAME.wasm; skips the test when they were not built.
export async function loadBuilt(dir, name) {
  const factory = path.join(dir, `${name}.mjs`);
  const wasm = path.join(dir, `${name}.wasm`);
  if (!fs.existsSync(factory) || !fs.existsSync(wasm))
    skip(`${wasm} was not built (the wasm_build test builds it where emscripten is installed)`);
  return loadTool({ factory: pathToFileURL(factory).href, wasm: fs.readFileSync(wasm), name });
}

// The cases module from the build folder; skips the test when it was not built.
export async function loadCases(dir) {
  const factory = path.join(dir, "cases.mjs");
  const wasm = path.join(dir, "cases.wasm");
  if (!fs.existsSync(factory) || !fs.existsSync(wasm))
    skip(`${wasm} was not built (the wasm_build test builds it where emscripten is installed)`);
  return loadCasesModule({ factory: pathToFileURL(factory).href, wasm: fs.readFileSync(wasm) });
}

// A fresh folder for one native run, removed afterwards.
export function withFolder(work) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "tern-wasm-"));
  try {
    return work(folder);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// Writes {path: bytes or string} below folder.
export function writeFiles(folder, files) {
  for (const [name, data] of Object.entries(files)) {
    const full = path.join(folder, name);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, data);
  }
}

// Runs a native program in folder, as the name argv0, optionally with the
// address space limited (KiB, through the shell's ulimit -v).
export function runNative(program, args, { cwd, argv0, addressSpaceKiB } = {}) {
  let r;
  if (addressSpaceKiB === undefined) {
    r = spawnSync(program, args, { cwd, argv0, maxBuffer: 1 << 30 });
  } else {
    r = spawnSync("bash", ["-c", `ulimit -v ${addressSpaceKiB} && exec -a "$1" "$0" "\${@:2}"`, program, argv0 ?? program, ...args],
      { cwd, maxBuffer: 1 << 30 });
  }
  if (r.error)
    throw r.error;
  return { status: r.status, signal: r.signal, stdout: new Uint8Array(r.stdout), stderr: new Uint8Array(r.stderr) };
}

function sameBytes(a, b) {
  if (a.length !== b.length)
    return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i])
      return false;
  }
  return true;
}

// Where two byte strings part, with a little text around it.
function firstDifference(want, got) {
  let i = 0;
  while (i < want.length && i < got.length && want[i] === got[i])
    i++;
  const show = (bytes) => JSON.stringify(new TextDecoder().decode(bytes.subarray(Math.max(0, i - 30), i + 30)));
  return `at byte ${i} of ${want.length} (native) / ${got.length} (wasm): native ${show(want)}, wasm ${show(got)}`;
}

// Compares the named byte fields and the status of a native and a wasm run;
// returns the list of differences (empty when they agree).
export function compareRuns(native, wasm, fields = ["stdout", "stderr"]) {
  const problems = [];
  if (wasm.error)
    problems.push(`the wasm run failed: ${wasm.error}`);
  if (native.status !== wasm.status)
    problems.push(`status: native ${native.status}${native.signal ? ` (${native.signal})` : ""}, wasm ${wasm.status}`);
  for (const field of fields) {
    if (!sameBytes(native[field], wasm[field]))
      problems.push(`${field} differs ${firstDifference(native[field], wasm[field])}`);
  }
  return problems;
}

// Runs every case of a table through check(case) -> list of problems, prints
// one line per case and a summary, and sets the exit status.
export async function runTable(title, cases, check) {
  let failed = 0;
  for (const item of cases) {
    let problems;
    try {
      problems = await check(item);
    } catch (error) {
      problems = [`threw ${error}`];
    }
    if (problems.length === 0) {
      console.log(`ok   ${item.name}`);
    } else {
      failed++;
      console.log(`FAIL ${item.name}`);
      for (const problem of problems)
        console.log(`     ${problem}`);
    }
  }
  console.log(`${title}: ${cases.length - failed} of ${cases.length} cases pass`);
  if (cases.length === 0) {
    console.log(`${title}: no cases found`);
    process.exitCode = 1;
  } else if (failed > 0) {
    process.exitCode = 1;
  }
}

// The repository's programs, as {name, text} (bytes as stored).
export function sourceFiles(repo) {
  const list = [];
  const add = (folder, filter) => {
    const full = path.join(repo, folder);
    for (const entry of fs.readdirSync(full).sort()) {
      if (filter(entry))
        list.push({ name: `${folder}/${entry}`, text: fs.readFileSync(path.join(full, entry)) });
    }
  };
  add("examples", (f) => f.endsWith(".tern"));
  add("tests/golden", (f) => f.endsWith(".tern"));
  add("tests/fuzz/corpus", () => true);
  return list;
}

// The programs of the DOS test cases (tests/e2e/*.cases), as tern-test
// reads them (casesMod: the cases module, loadCases): a case's own text, or
// the file its file= names; nasm= cases hold no Tern program.
export function e2ePrograms(repo, casesMod) {
  const folder = path.join(repo, "tests/e2e");
  const list = [];
  for (const entry of fs.readdirSync(folder).sort()) {
    if (!entry.endsWith(".cases"))
      continue;
    const file = path.join(folder, entry);
    for (const item of readCases(casesMod, fs.readFileSync(file, "utf8"), file)) {
      const name = `${entry}:${item.name}`;
      if (item.file !== undefined)
        list.push({ name, text: fs.readFileSync(item.file) });
      else if (item.program !== undefined)
        list.push({ name, text: item.program });
    }
  }
  return list;
}
