// The WebAssembly machine's speed in node and in headless Chromium (run by
// hand, after tools/build-wasm and a native build):
//   node bench/machine-web.mjs [WASM_DIR] [BUILD_DIR]
// (BUILD_DIR: the native ternc and translator that build the program; default build/)
// Builds the loop of bench/machine.py (about 50 million instructions) with the
// native tools, then runs it through web/src/wasm/machine.js with and without the
// step history, in node and in a Chromium page (served from memory), and
// prints instructions per second (medians of 5). Also times Step and Back.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const wasmDir = process.argv[2] ?? join(repo, "build", "wasm");
const buildDir = process.argv[3] ?? join(repo, "build");
const REPEATS = 5;
const LOOP = "n = 0\nwhile n < 20000 {\n  i = 0\n  while i < 100 { i = i + 1 }\n  n = n + 1\n}\nwrite n\n";

// The program, built natively.
const work = mkdtempSync(join(tmpdir(), "tern-bench-web-"));
writeFileSync(join(work, "loop.tern"), LOOP);
writeFileSync(join(work, "P.asm"), execFileSync(join(buildDir, "ternc"), [join(work, "loop.tern")]));
writeFileSync(join(work, "P.NSM"),
  execFileSync(join(buildDir, "tern-masm2nasm"), [join(work, "P.asm"), join(repo, "runtime", "io.asm")]));
execFileSync("nasm", ["-f", "bin", "-o", join(work, "P.EXE"), join(work, "P.NSM")]);
const program = readFileSync(join(work, "P.EXE"));
rmSync(work, { recursive: true, force: true });

// The measurement, the same text in node and in the page.
async function measure(machineJs, factory, wasm, programBytes, repeats) {
  const { createMachine, loadMachineModule } = machineJs;
  const mod = await loadMachineModule({ factory, wasm });
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const result = {};
  for (const [label, history] of [["plain", false], ["history", true]]) {
    const times = [];
    let count = 0;
    for (let k = 0; k < repeats; k++) {
      const machine = createMachine(mod, programBytes, { history });
      const started = performance.now();
      machine.run(1e12);
      times.push(performance.now() - started);
      count = machine.count;
      machine.free();
    }
    result[label] = { count, ms: median(times) };
  }
  // Step and Back one instruction at a time, as the page does.
  const machine = createMachine(mod, programBytes, { history: true });
  machine.run(1000000);
  let started = performance.now();
  for (let k = 0; k < 10000; k++) machine.step();
  result.stepUs = ((performance.now() - started) / 10000) * 1000;
  started = performance.now();
  for (let k = 0; k < 10000; k++) machine.back();
  result.backUs = ((performance.now() - started) / 10000) * 1000;
  machine.free();
  return result;
}

function report(where, result) {
  for (const label of ["plain", "history"]) {
    const { count, ms } = result[label];
    console.log(`${where.padEnd(9)} ${label.padEnd(8)} ${String(count).padStart(11)} instructions ` +
      `${(ms / 1000).toFixed(3).padStart(7)} s ${(count / ms / 1000).toFixed(1).padStart(6)} M instr/s`);
  }
  console.log(`${where.padEnd(9)} Step ${result.stepUs.toFixed(2)} us, Back ${result.backUs.toFixed(2)} us (each, the mean of 10,000)`);
}

const machineJs = await import(join(repo, "web", "src", "wasm", "machine.js"));
const wasmBytes = readFileSync(join(wasmDir, "machine.wasm"));
report("node", await measure(machineJs, pathToFileURL(join(wasmDir, "machine.mjs")).href, wasmBytes,
  program, REPEATS));

const { chromium } = await import(join(repo, "web", "node_modules", "playwright-core", "index.mjs"));
const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-gpu"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.TERN_CHROMIUM ?? "/usr/bin/chromium", args });
const page = await browser.newPage();
const origin = "http://bench.invalid";
const files = {
  "/machine.js": [readFileSync(join(repo, "web", "src", "wasm", "machine.js")), "text/javascript"],
  "/wasmtool.js": [readFileSync(join(repo, "web", "src", "wasm", "wasmtool.js")), "text/javascript"],
  "/machine.mjs": [readFileSync(join(wasmDir, "machine.mjs")), "text/javascript"],
  "/machine.wasm": [wasmBytes, "application/wasm"],
  "/P.EXE": [program, "application/octet-stream"],
  "/": ["<!doctype html><title>machine bench</title>", "text/html"],
};
await page.route(`${origin}/**`, (route) => {
  const file = files[new URL(route.request().url()).pathname];
  if (!file) return route.fulfill({ status: 404 });
  return route.fulfill({ status: 200, body: file[0], contentType: file[1] });
});
await page.goto(`${origin}/`);
const inPage = await page.evaluate(async ([measureText, repeats]) => {
  const measureIn = new Function(`return (${measureText})`)();
  const machineJs = await import("/machine.js");
  const programBytes = new Uint8Array(await (await fetch("/P.EXE")).arrayBuffer());
  return measureIn(machineJs, "/machine.mjs", "/machine.wasm", programBytes, repeats);
}, [measure.toString(), REPEATS]);
report("chromium", inPage);
await browser.close();
