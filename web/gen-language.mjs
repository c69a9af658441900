// The language's tables for the page, as the compiler itself prints them
// (`ternc --language`): the characters the scanner makes a token of, the
// binary operators with their node kinds and levels (loosest first), and the
// keywords. build.mjs writes them to src/editor/language.js before every bundle.
//
// Usage: node gen-language.mjs TERNC [OUT]
//   TERNC: the native ternc, or the WebAssembly build's ternc.mjs (its
//   ternc.wasm beside it); OUT: default src/editor/language.js.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { loadTool, runTool } from "./src/wasm/wasmtool.js";

const web = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  throw new Error(`gen-language: ${message}`);
}

// -> the standard output of `ternc --language`, run natively or in WebAssembly.
async function printedTables(ternc) {
  if (/\.m?js$/.test(ternc)) {
    const tool = await loadTool({
      factory: pathToFileURL(resolve(ternc)).href,
      wasm: readFileSync(ternc.replace(/\.m?js$/, ".wasm")),
      name: "ternc",
    });
    const run = await runTool(tool, { args: ["--language"] });
    if (run.status !== 0) fail(`${ternc} --language failed: ${run.error ?? new TextDecoder().decode(run.stderr)}`);
    return new TextDecoder().decode(run.stdout);
  }
  const run = spawnSync(ternc, ["--language"], { encoding: "utf8" });
  if (run.status !== 0) fail(`${ternc} --language failed: ${run.error?.message ?? run.stderr}`);
  return run.stdout;
}

// -> {operatorCharacters: "()*+...", operators: [{sign, kind, level}, ...], keywords: ["read", ...]}
export async function readLanguage(ternc) {
  const tables = JSON.parse(await printedTables(ternc));
  if (typeof tables.operatorCharacters !== "string" || !Array.isArray(tables.operators) ||
      tables.operators.length === 0 || !Array.isArray(tables.keywords) || tables.keywords.length === 0)
    fail(`${ternc} --language printed no operator characters, operators or keywords`);
  return tables;
}

export async function writeLanguage(ternc, path = join(web, "src", "editor", "language.js")) {
  const { operatorCharacters, operators, keywords } = await readLanguage(ternc);
  const text = `// Written by gen-language.mjs from \`ternc --language\` at each build; not kept in git.

// The bytes the scanner makes a token of their own.
export const OPERATOR_CHARS = ${JSON.stringify(operatorCharacters)};
// The binary operators: sign, node kind, level (0 the loosest).
export const BINARY_OPERATORS = ${JSON.stringify(operators)};
// The keywords: each begins a statement of its own, but "else", which
// follows the block of an "if".
export const KEYWORDS = ${JSON.stringify(keywords)};
`;
  writeFileSync(path, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.length < 3) {
    console.error("usage: node gen-language.mjs TERNC [OUT]");
    process.exit(2);
  }
  await writeLanguage(process.argv[2], process.argv[3]);
}
