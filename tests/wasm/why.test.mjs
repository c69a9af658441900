// The explanations in the WebAssembly machine (web/src/wasm/why.js) answer as
// the native tern-run --why does, on the same build of the program; after the
// machine steps back and records again they answer the same; and on a run of
// over a million instructions each answer takes under 100 ms.
//
//   node why.test.mjs --wasm DIR --tern-run PATH --ternc PATH --repo DIR
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { createMachine, loadMachineModule } from "../../web/src/wasm/machine.js";
import { createWhy } from "../../web/src/wasm/why.js";
import { options, skip } from "./common.mjs";

const opt = options(["wasm", "tern-run", "ternc", "repo"]);
const factory = path.join(opt.wasm, "machine.mjs");
const wasm = path.join(opt.wasm, "machine.wasm");
if (!fs.existsSync(factory) || !fs.existsSync(wasm))
  skip(`${wasm} was not built (the wasm_build test builds it where emscripten is installed)`);
const mod = await loadMachineModule({ factory: pathToFileURL(factory).href, wasm: fs.readFileSync(wasm) });

// Runs the native tern-run with the questions, keeping its work folder:
// -> {answers (the lines from the first "why"), folder}.
function nativeRun(source, input, questions) {
  const args = questions.flatMap((q) => ["--why", q]);
  const env = { ...process.env, TERN_RUN_KEEP: "1", TERNC: opt.ternc };
  const run = spawnSync(opt["tern-run"], [...args, source], { input, env, encoding: "latin1" });
  const folder = run.stderr.split("work folder kept: ")[1].trim();
  const lines = run.stderr.split("\n");
  const first = lines.findIndex((line) => line.startsWith("why "));
  const kept = lines.slice(first).filter((line) => line !== "" && !line.startsWith("tern-run: work folder kept"));
  return { answers: kept.join("\n"), folder };
}

function load(folder, source, input) {
  const read = (name) => fs.readFileSync(path.join(folder, name));
  const machine = createMachine(mod, read("P001.EXE"), {
    input, history: true,
    lines: { listing: read("P001.LST"), assembly: read("P001.asm"), lineMap: read("P001.map") },
  });
  const why = createWhy(machine, {
    source: fs.readFileSync(source), assembly: read("P001.asm"), expressionMap: read("P001.xmap"),
  });
  return { machine, why };
}

const answersOf = (why, questions) => questions.map((q) => why.answer(q)).join("").replace(/\n$/, "");

const temp = fs.mkdtempSync(path.join(os.tmpdir(), "tern-why-"));
try {
  // gcd on 48 18: the evaluations and every kind of answer, as natively.
  const gcd = path.join(opt.repo, "examples", "gcd.tern");
  const questions = ["r", "a", "line:4", "line:7", "output:3", "stop"];
  const native = nativeRun(gcd, "48 18\n", questions);
  const { machine, why } = load(native.folder, gcd, "48 18\n");
  assert.equal(why.record(1e9), "exited");
  const line4 = [];
  for (let k = 0; k < why.statementCount; k++)
    if (why.statement(k).line === 4) line4.push(why.statement(k).evaluation);
  assert.deepEqual(line4, ["r = 48 - (48 / 18) * 18 = 48 - 2 * 18 = 48 - 36 = 12",
    "r = 18 - (18 / 12) * 12 = 18 - 1 * 12 = 18 - 12 = 6", "r = 12 - (12 / 6) * 6 = 12 - 2 * 6 = 12 - 12 = 0"]);
  assert.equal(answersOf(why, questions), native.answers);
  assert.equal(why.answer("x+1"), "");
  assert.equal(why.explain("x+1"), null);
  // The structured answers carry the same texts, each step and line a text names.
  for (const question of questions) {
    const { question: asked, lines } = why.explain(question);
    assert.equal(asked, question);
    assert.equal(lines.map((line) => `${line.text}\n`).join(""), why.answer(question));
    for (const line of lines) {
      if (line.step !== null) assert.match(line.text, new RegExp(`step ${line.step}\\b`), line.text);
      if (line.line !== null) assert.match(line.text, new RegExp(`line ${line.line}\\b`), line.text);
    }
  }
  assert.deepEqual(why.explain("r").lines.map(({ step, line }) => [step > 0, line]), [[true, 4], [true, 5], [true, 6]]);
  // Back to the first pass through line 5, then on again: the record follows.
  const firstLine5 = [...Array(why.statementCount).keys()].map((k) => why.statement(k)).find((s) => s.line === 5);
  // Asked at that step while the record is past it, the answers are those
  // the record gives once cut back there.
  const early = ["r", "a", "output:3", "stop"].map((q) => why.explain(q, firstLine5.step).lines.map((l) => `${l.text}\n`).join(""));
  assert.ok(machine.backTo(firstLine5.step));
  why.rewind();
  assert.deepEqual(["r", "a", "output:3", "stop"].map((q) => why.answer(q)), early);
  assert.equal(early[3], `why stop: it did not stop: the run is paused at step ${firstLine5.step}, line 5\n`);
  assert.match(why.answer("r"), /^why r: r = 12: stored at step \d+, line 4: r = 48 - \(48 \/ 18\) \* 18/);
  assert.equal(why.answer("output:3"), "why output line 3: the output has 2 lines\n");
  assert.equal(why.record(1e9), "exited");
  assert.equal(answersOf(why, questions), native.answers);
  why.free();
  machine.free();
  fs.rmSync(native.folder, { recursive: true, force: true });

  // A long run: each answer well under 100 ms.
  const long = path.join(temp, "long.tern");
  fs.writeFileSync(long, "read n\ni = 0\ns = 0\nwhile i < n {\n  i = i + 1\n  if i - (i / 7) * 7 < 1 {\n" +
    "    s = s + i\n  } else {\n    s = s - 1\n  }\n}\nwrite s\nif s > 30000 {\n  write 0\n}\n");
  const longQuestions = ["s", "i", "line:7", "line:14", "output:2", "stop", "never"];
  const longNative = nativeRun(long, "18000\n", longQuestions);
  const run = load(longNative.folder, long, "18000\n");
  assert.equal(run.why.record(1e9), "exited");
  assert.ok(run.machine.count > 1000000, `${run.machine.count} instructions`);
  const times = [];
  for (const question of longQuestions) {
    const started = performance.now();
    run.why.explain(question);
    times.push(performance.now() - started);
  }
  assert.equal(answersOf(run.why, longQuestions), longNative.answers);
  console.log(`${run.machine.count} instructions; answers in ms: ` +
    longQuestions.map((q, k) => `${q} ${times[k].toFixed(2)}`).join(", "));
  for (const time of times)
    assert.ok(time < 100, `an answer took ${time} ms`);
  run.why.free();
  run.machine.free();
  fs.rmSync(longNative.folder, { recursive: true, force: true });
} finally {
  fs.rmSync(temp, { recursive: true, force: true });
}
console.log("ok");
