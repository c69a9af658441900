// Writes src/keep/examples.js from examples/*.tern, their cases files
// (examples/NAME.cases) and the Examples table of examples/README.md (description and
// sample input of each program), in the table's order; the cases are read
// by tern-test's reader, the cases module that tools/build-wasm makes. Run
// by hand when an example changes: node gen-examples.mjs [WASMDIR]
// (default: build/wasm).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { readExamplesTable } from "./examples-table.mjs";
import { loadCasesModule, readCases, prepareCase } from "./src/wasm/casesmodule.js";

const web = dirname(fileURLToPath(import.meta.url));
const repo = join(web, "..");
const wasmDir = resolve(process.argv[2] ?? join(repo, "build", "wasm"));
const mod = await loadCasesModule({ factory: pathToFileURL(join(wasmDir, "cases.mjs")).href,
                                    wasm: readFileSync(join(wasmDir, "cases.wasm")) });
const casesOf = (name) => {
  const path = `examples/${name}.cases`;
  if (!existsSync(join(repo, path))) return [];
  const cases = readCases(mod, readFileSync(join(repo, path), "utf8"), path);
  // As the page will check them: a case it could not run (one with its own program) stops here.
  for (const item of cases) {
    try {
      prepareCase(mod, item);
    } catch (error) {
      throw new Error(`${path}: case ${item.name}: ${error.message}`);
    }
  }
  return cases;
};
const rows = readExamplesTable(readFileSync(join(repo, "examples", "README.md"), "utf8"));
const examples = rows.map((row) => ({
  name: row.name,
  description: row.description,
  input: row.input + "\n",
  source: readFileSync(join(repo, "examples", `${row.name}.tern`), "utf8"),
  cases: casesOf(row.name),
}));
const text = `// The example programs, their descriptions and sample inputs, as in the
// Examples table of examples/README.md, and the cases of each from examples/NAME.cases.
// Written by gen-examples.mjs; a test checks it against examples/ and its
// README.
export const EXAMPLES = ${JSON.stringify(examples, null, 2)};
`;
writeFileSync(join(web, "src", "keep", "examples.js"), text);
