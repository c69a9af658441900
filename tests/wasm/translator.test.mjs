// The WebAssembly translator gives the native one's nasm source, messages and
// status, byte for byte: for every example and every other program of the
// repository that compiles, and for sources it must refuse.
//
//   node translator.test.mjs --ternc NATIVE_TERNC --translator NATIVE_TRANSLATOR --wasm DIR --repo SOURCE_DIR
import fs from "node:fs";
import path from "node:path";

import { runTool } from "../../web/src/wasm/wasmtool.js";
import { compareRuns, e2ePrograms, loadBuilt, loadCases, options, runNative, runTable, sourceFiles, withFolder, writeFiles } from "./common.mjs";

const opt = options(["ternc", "translator", "wasm", "repo"]);
const tool = await loadBuilt(opt.wasm, "tern-masm2nasm");
const library = fs.readFileSync(path.join(opt.repo, "runtime/io.asm"));

// The assembly of each program, as the native compiler writes it.
function compiled(text) {
  return withFolder((folder) => {
    writeFiles(folder, { "prog.tern": text });
    return runNative(opt.ternc, ["prog.tern"], { cwd: folder });
  });
}

const cases = [];
for (const program of [...sourceFiles(opt.repo), ...e2ePrograms(opt.repo, await loadCases(opt.wasm))]) {
  const run = compiled(program.text);
  if (run.status === 0)
    cases.push({ name: program.name, files: { "P.asm": run.stdout, "runtime/io.asm": library } });
}
// A hand-written program in ternc's frame: the word x, the byte b and the
// label l1, then BODY; DATA declared after them.
function handWritten(body, data = []) {
  return [".model small", ".stack 100h", ".data", "x dw 0", "b db 0", ...data, ".code",
    "extrn printnum:proc", "extrn getdec:proc", "extrn newline:proc", "main proc", "    mov ax,@data",
    "    mov ds,ax", "l1:", ...body, "    mov ax,4C00h", "    int 21h", "main endp", "end main", ""].join("\n");
}

const gcd = compiled(fs.readFileSync(path.join(opt.repo, "examples/gcd.tern"))).stdout;
const gcdText = new TextDecoder().decode(gcd);
cases.push(
  { name: "refused: an instruction outside the subset", files: { "P.asm": gcdText.replace("call newline", "call newline\nrep movsb"), "runtime/io.asm": library } },
  { name: "refused: the frame cut short", files: { "P.asm": gcdText.split("\n").slice(0, -3).join("\n"), "runtime/io.asm": library } },
  { name: "CR LF line ends", files: { "P.asm": gcdText.replaceAll("\n", "\r\n"), "runtime/io.asm": library } },
  { name: "refused: a library without printnum", files: { "P.asm": gcd, "runtime/io.asm": new TextDecoder().decode(library).replaceAll("printnum", "printnumber") } },
  { name: "the subset beyond ternc's lines", files: { "P.asm": handWritten([
    "mov ax, X", "MOV x,-5", "mov b,255", "mov byte ptr [si],45", "add ax,0Fh", "shl ax,cl", "sar x,1",
    "push es", "mov es,ax", "mov bx,@data", "lea si,x", "int 21h", "jcxz l1", "jz l1", "loop l1", "l2: nop"]),
    "runtime/io.asm": library } },
  ...[["shl ax,2"], ["mov al,x"], ["jmp nowhere"], ["mov x,b"], ["x dw 0"]].map((body) => (
    { name: `refused: ${body[0]}`, files: { "P.asm": handWritten(body), "runtime/io.asm": library } })),
  // Two names also in the library: the first in the file is reported, whatever the hash tables' order.
  { name: "refused: names the library has too", files: { "P.asm": handWritten([], ["io_char dw 0", "io_crlf dw 0", "io_digits dw 0"]), "runtime/io.asm": library } },
  { name: "missing library file", files: { "P.asm": gcd } },
  { name: "usage", args: ["P.asm"], files: { "P.asm": gcd } },
  { name: "a nasm driver with the library", args: ["--driver", "tests/e2e/regcheck.nasm", "runtime/io.asm"],
    files: { "tests/e2e/regcheck.nasm": fs.readFileSync(path.join(opt.repo, "tests/e2e/regcheck.nasm")), "runtime/io.asm": library } },
);

if (!cases.some((c) => c.name.startsWith("examples/")))
  console.log("no example compiled: the comparison has nothing to stand on");

await runTable("wasm translator against native translator", cases, async (item) => {
  const args = item.args ?? ["P.asm", "runtime/io.asm"];
  const wasm = await runTool(tool, { args, files: item.files });
  return withFolder((folder) => {
    writeFiles(folder, item.files);
    const native = runNative(opt.translator, args, { cwd: folder, argv0: "tern-masm2nasm" });
    const problems = compareRuns(native, wasm);
    if (item.name.startsWith("refused") && native.status === 0)
      problems.push("the native translator accepted a source it must refuse");
    return problems;
  });
});
