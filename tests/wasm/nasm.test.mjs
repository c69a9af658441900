// The WebAssembly nasm makes the native nasm's .EXE file (the .COM file for
// the register check driver), byte for byte, for every example (compiled and
// translated by the native tools), and gives the same messages and status for
// sources it refuses, a program past the small model among them.
//
//   node nasm.test.mjs --ternc NATIVE_TERNC --translator NATIVE_TRANSLATOR --nasm NATIVE_NASM --wasm DIR --repo SOURCE_DIR
import fs from "node:fs";
import path from "node:path";

import { runTool } from "../../web/src/wasm/wasmtool.js";
import { compareRuns, loadBuilt, options, runNative, runTable, withFolder, writeFiles } from "./common.mjs";

const opt = options(["ternc", "translator", "nasm", "wasm", "repo"]);
const tool = await loadBuilt(opt.wasm, "nasm");
const library = fs.readFileSync(path.join(opt.repo, "runtime/io.asm"));

// The nasm source of a Tern program: native ternc, then the native translator.
function nasmSourceOf(ternText, name) {
  return withFolder((folder) => {
    writeFiles(folder, { "P.tern": ternText, "runtime/io.asm": library });
    const asm = runNative(opt.ternc, ["P.tern"], { cwd: folder });
    if (asm.status !== 0)
      throw new Error(`ternc failed on ${name}`);
    writeFiles(folder, { "P.asm": asm.stdout });
    const nasm = runNative(opt.translator, ["P.asm", "runtime/io.asm"], { cwd: folder });
    if (nasm.status !== 0)
      throw new Error(`the translator failed on ${name}: ${new TextDecoder().decode(nasm.stderr)}`);
    return nasm.stdout;
  });
}

const nasmSource = (ternPath) => nasmSourceOf(fs.readFileSync(ternPath), ternPath);

// N statements with two new variables each: 8 bytes of code apiece.
function copies(n) {
  const lines = [];
  for (let k = 1; k <= n; k++) lines.push(`a${k} = b${k}`);
  return lines.join("\n") + "\n";
}

const examples = fs.readdirSync(path.join(opt.repo, "examples")).filter((f) => f.endsWith(".tern")).sort();
const cases = examples.map((f) => ({ name: `examples/${f}`, source: nasmSource(path.join(opt.repo, "examples", f)), made: true }));
const gcd = new TextDecoder().decode(cases.find((c) => c.name === "examples/gcd.tern")?.source ?? new Uint8Array());
cases.push(
  { name: "the runtime's register check driver", made: true, output: "P.COM", source: withFolder((folder) => {
    writeFiles(folder, { "d.nasm": fs.readFileSync(path.join(opt.repo, "tests/e2e/regcheck.nasm")), "runtime/io.asm": library });
    return runNative(opt.translator, ["--driver", "d.nasm", "runtime/io.asm"], { cwd: folder }).stdout;
  }) },
  { name: "refused: an unknown instruction", source: gcd + "\nfrobnicate ax\n" },
  { name: "refused: an undefined label", source: gcd + "\njmp nowhere\n" },
  { name: "a byte out of range: a warning, still assembled", made: true, source: gcd + "\ndb 300\n" },
  { name: "6,000 statements: past 64 KB, within the small model", made: true, source: nasmSourceOf(copies(6000), "6,000 statements") },
  { name: "refused: 9,000 statements, past the small model's code segment", source: nasmSourceOf(copies(9000), "9,000 statements") },
);

await runTable("wasm nasm against native nasm", cases, async (item) => {
  const output = item.output ?? "P.EXE";
  const args = ["-f", "bin", "-o", output, "P.NSM"];
  const wasm = await runTool(tool, { args, files: { "P.NSM": item.source }, outputs: [output] });
  return withFolder((folder) => {
    writeFiles(folder, { "P.NSM": item.source });
    const native = runNative(opt.nasm, args, { cwd: folder, argv0: "nasm" });
    const problems = compareRuns(native, wasm);
    const madePath = path.join(folder, output);
    const nativeMade = fs.existsSync(madePath) ? new Uint8Array(fs.readFileSync(madePath)) : null;
    const wasmMade = wasm.files[output] ?? null;
    if (item.made && nativeMade === null)
      problems.push(`the native nasm made no ${output}`);
    if ((nativeMade === null) !== (wasmMade === null))
      problems.push(`${output}: native ${nativeMade ? "made one" : "made none"}, wasm ${wasmMade ? "made one" : "made none"}`);
    else if (nativeMade !== null)
      problems.push(...compareRuns({ status: 0, made: nativeMade }, { status: 0, made: wasmMade }, ["made"]));
    if (item.name.startsWith("refused") && native.status === 0)
      problems.push("the native nasm accepted a source it must refuse");
    return problems;
  });
});

// Built with flat binary output alone: other formats are refused.
await runTable("wasm nasm output formats", [
  { name: "-f bin accepted", format: "bin", accepted: true },
  ...["elf32", "obj", "win32"].map((format) => ({ name: `-f ${format} refused`, format, accepted: false })),
], async (item) => {
  const r = await runTool(tool, { args: ["-f", item.format, "-o", "P.OUT", "P.NSM"], files: { "P.NSM": cases[0].source }, outputs: ["P.OUT"] });
  const accepted = r.status === 0 && "P.OUT" in r.files;
  return accepted === item.accepted ? [] : [`status ${r.status}, ${new TextDecoder().decode(r.stderr).trim()}`];
});

// Time per assembly with the module compiled once, a fresh instance each time.
{
  const source = cases[0].source;
  const runs = 50;
  const start = performance.now();
  for (let i = 0; i < runs; i++)
    await runTool(tool, { args: ["-f", "bin", "-o", "P.EXE", "P.NSM"], files: { "P.NSM": source }, outputs: ["P.EXE"] });
  console.log(`measured: ${((performance.now() - start) / runs).toFixed(2)} ms per assembly of ${cases[0].name} (fresh instance, module compiled once)`);
}
