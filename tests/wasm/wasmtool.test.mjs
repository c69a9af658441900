// The runner itself: a run that ends without exit (a stack overflow, a tool
// that cannot start) comes back as a result with status null and a reason,
// never as an exception, and the next run works.
//
//   node wasmtool.test.mjs --wasm DIR
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { loadTool, runTool } from "../../web/src/wasm/wasmtool.js";
import { loadBuilt, options, runTable } from "./common.mjs";

// 1,000 nested loops: the deepest nesting a compile without its own thread
// takes, and among the constructs the one that needs the most stack a level.
const deepLoops = "while 1 {".repeat(1000) + "write 1" + "}".repeat(1000);

// In a child node with a small JavaScript stack, the 1,000 nested loops
// overflow it: print the deep run's result and that of a small run after it.
if (process.argv[2] === "--child") {
  const tool = await loadBuilt(process.argv[3], "ternc");
  const deep = await runTool(tool, { args: ["deep.tern"], files: { "deep.tern": deepLoops } });
  const next = await runTool(tool, { args: ["next.tern"], files: { "next.tern": "write 1" } });
  console.log(JSON.stringify({ deep: { status: deep.status, error: deep.error }, next: { status: next.status, stdout: next.stdout.length } }));
  process.exit(0);
}

const opt = options(["wasm"]);
const here = fileURLToPath(import.meta.url);
const ternc = await loadBuilt(opt.wasm, "ternc");
const nasmBytes = fs.readFileSync(path.join(opt.wasm, "nasm.wasm"));

const cases = [
  { name: "1,000 nested loops fit the default stack of node", check: async () => {
    const r = await runTool(ternc, { args: ["deep.tern"], files: { "deep.tern": deepLoops } });
    return r.status === 0 && r.error === null && r.stdout.length > 0 ? [] : [`status ${r.status}, error ${r.error}`];
  } },
  ...[150, 100].map((kib) => ({ name: `a stack overflow (node --stack-size=${kib}) is a result, and the next run works`, check: async () => {
    const child = spawnSync(process.execPath, [`--stack-size=${kib}`, here, "--child", opt.wasm], { encoding: "utf8" });
    if (child.status !== 0)
      return [`the child ended with ${child.status}: ${child.stderr}`];
    const r = JSON.parse(child.stdout.trim().split("\n").pop());
    const problems = [];
    if (r.deep.status !== null || !/stack overflow/.test(r.deep.error ?? ""))
      problems.push(`deep run: status ${r.deep.status}, error ${r.deep.error}`);
    if (r.next.status !== 0 || r.next.stdout === 0)
      problems.push(`next run: status ${r.next.status}, ${r.next.stdout} bytes of output`);
    return problems;
  } })),
  { name: "a module that does not fit the factory: a result, not a hang or a throw", check: async () => {
    const wrong = await loadTool({ factory: pathToFileURL(path.join(opt.wasm, "ternc.mjs")).href, wasm: nasmBytes, name: "ternc" });
    const r = await runTool(wrong, { args: ["a.tern"], files: { "a.tern": "write 1" } });
    return r.status === null && /did not start/.test(r.error ?? "") ? [] : [`status ${r.status}, error ${r.error}`];
  } },
  { name: "input files in new folders, outputs that exist and that do not", check: async () => {
    const r = await runTool(ternc, { args: ["a/b/c.tern"], files: { "a/b/c.tern": "write 7" }, outputs: ["a/b/c.tern", "nothing.here"] });
    const problems = [];
    if (r.status !== 0)
      problems.push(`status ${r.status}: ${new TextDecoder().decode(r.stderr)}`);
    if (new TextDecoder().decode(r.files["a/b/c.tern"] ?? new Uint8Array()) !== "write 7")
      problems.push("the input file did not come back as written");
    if ("nothing.here" in r.files)
      problems.push("a file that was never written came back");
    return problems;
  } },
];

await runTable("wasmtool runner", cases, (item) => item.check());
