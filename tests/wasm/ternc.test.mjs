// The WebAssembly ternc gives the native ternc's standard output, messages
// and status, byte for byte, for every program of the repository and for the
// messages' own cases.
//
//   node ternc.test.mjs --ternc NATIVE_TERNC --wasm DIR --repo SOURCE_DIR
import { runTool } from "../../web/src/wasm/wasmtool.js";
import { readMessageCases } from "../messages.mjs";
import { e2ePrograms, loadBuilt, loadCases, options, runNative, runTable, sourceFiles, withFolder, writeFiles, compareRuns } from "./common.mjs";

const opt = options(["ternc", "wasm", "repo"]);
const tool = await loadBuilt(opt.wasm, "ternc");

// The wasm compile has no thread with a deep stack, so it runs with the
// nesting limit of a compile on the process's own stack. The native ternc
// takes that path too when it cannot reserve a thread stack: under an
// address-space limit that refuses the smallest (32 MiB) but leaves room to run.
const NO_THREAD_STACK_KIB = 24 * 1024;

const nested = (depth, open, middle, close, separator = "") =>
  Array(depth).fill(open).join(separator) + separator + middle + separator + Array(depth).fill(close).join(separator);

// The message cases the CLI tests check too (tests/messages.cases), then the
// runs that only this runner can make: no file, odd files, large and deep programs.
const messageCases = [
  ...readMessageCases().map((c) => ({ name: c.name, text: c.source })),
  { name: "no file named", args: [], files: {} },
  { name: "file that does not exist", args: ["missing.tern"], files: {} },
  { name: "directory as the file", args: ["folder"], files: { "folder/inside.tern": "write 1\n" } },
  { name: "large output", text: "read n\n" + "write n * 2 - n / 3\n".repeat(20000) },
  { name: "many variables", text: Array.from({ length: 3000 }, (_, i) => `v${i} = ${i}`).join("\n") },
  // Nesting at the limit of a compile without its own thread, and one past it;
  // the message names the line of the opening bracket that goes too deep.
  { name: "1000 nested parentheses", text: "write " + nested(1000, "(", "1", ")"), noThreadStack: true },
  { name: "1001 nested parentheses", text: "write " + nested(1001, "(", "1", ")", "\n"), noThreadStack: true },
  { name: "1000 nested blocks", text: nested(1000, "{", "write 1", "}"), noThreadStack: true },
  { name: "1001 nested blocks", text: nested(1001, "{", "write 1", "}", "\n"), noThreadStack: true },
  { name: "1000 levels of while, if and parentheses", text: nested(250, "while 1 { if 0 {", "x = " + nested(500, "(", "1", ")"), "} }"), noThreadStack: true },
  { name: "1001 levels of blocks and parentheses", text: nested(500, "{", "write " + nested(501, "(", "x", ")"), "}", "\n"), noThreadStack: true },
];

// Messages on their tokens and the warnings: with -W, and as the page
// compiles, with --diagnostics=json.
const warningTexts = [
  "read a\nif a == 3 { write 1 }\n",
  "x = 1\r\n\tz 3\r\n",
  "read x\nif x > 0 { write 1 } else if x < 0 { write 2 }\nwrite cuont & 2\n",
  Buffer.from("x = 1 \u00e9 write x } !\n"),
  "x = 70000 +\n\n",
  "read 5 x = 70000 +",
];
const warningCases = ["-W", "--diagnostics=json"].flatMap((option) => warningTexts.map((text, i) =>
  ({ name: `${option} ${i + 1}`, args: [option, "prog.tern"], files: { "prog.tern": text } })));

// The parse tree that the page's Tree view shows, for the examples and the
// message cases.
const treeCases = [...sourceFiles(opt.repo).filter((c) => c.name.startsWith("examples/")), ...messageCases]
  .filter((c) => c.text !== undefined && !c.noThreadStack)
  .map((c) => ({ name: `--tree ${c.name}`, args: ["--tree", "prog.tern"], files: { "prog.tern": c.text } }));

const cases = [
  ...sourceFiles(opt.repo).map((c) => ({ name: c.name, text: c.text })),
  ...warningCases,
  ...e2ePrograms(opt.repo, await loadCases(opt.wasm)).map((c) => ({ name: c.name, text: c.text })),
  ...messageCases,
  ...treeCases,
];

function inputs(item) {
  if (item.args)
    return { args: item.args, files: item.files };
  return { args: ["prog.tern"], files: { "prog.tern": item.text } };
}

await runTable("wasm ternc against native ternc", cases, async (item) => {
  const { args, files } = inputs(item);
  const wasm = await runTool(tool, { args, files });
  const problems = [];
  withFolder((folder) => {
    writeFiles(folder, files);
    const limits = item.noThreadStack ? [undefined, NO_THREAD_STACK_KIB] : [undefined];
    for (const addressSpaceKiB of limits) {
      const native = runNative(opt.ternc, args, { cwd: folder, argv0: "ternc", addressSpaceKiB });
      // Past the wasm's nesting limit only a native compile without a thread
      // stack is comparable; with one it goes far deeper.
      const beyondLimit = /^1001 /.test(item.name);
      if (beyondLimit && addressSpaceKiB === undefined) {
        if (native.status !== 0)
          problems.push(`the native ternc with its thread stack should compile this (status ${native.status})`);
        continue;
      }
      const where = addressSpaceKiB === undefined ? "" : ` (native without a thread stack)`;
      for (const p of compareRuns(native, wasm))
        problems.push(p + where);
    }
  });
  // The deep cases must really reach the limit: those past it fail with the message.
  if (/^1001 /.test(item.name) && !new TextDecoder().decode(wasm.stderr).includes("nesting too deep"))
    problems.push("the wasm run did not report the nesting limit");
  return problems;
});

// Time per compile with the module compiled once, a fresh instance each time.
{
  const source = (await import("node:fs")).readFileSync(`${opt.repo}/examples/collatz.tern`);
  const runs = 200;
  const start = performance.now();
  for (let i = 0; i < runs; i++)
    await runTool(tool, { args: ["collatz.tern"], files: { "collatz.tern": source } });
  console.log(`measured: ${((performance.now() - start) / runs).toFixed(2)} ms per compile of examples/collatz.tern (fresh instance, module compiled once)`);
}
