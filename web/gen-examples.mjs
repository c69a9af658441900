// Writes src/keep/examples.js from examples/*.tern, their cases files
// (examples/NAME.cases) and the Examples table of examples/README.md (description and
// sample input of each program), in the table's order. Run by hand when an
// example changes: node gen-examples.mjs
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { readExamplesTable } from "./examples-table.mjs";
import { readCasesText } from "./cases-text.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const repo = join(web, "..");
const rows = readExamplesTable(readFileSync(join(repo, "examples", "README.md"), "utf8"));
const examples = rows.map((row) => ({
  name: row.name,
  description: row.description,
  input: row.input + "\n",
  source: readFileSync(join(repo, "examples", `${row.name}.tern`), "utf8"),
  cases: existsSync(join(repo, "examples", `${row.name}.cases`))
    ? readCasesText(readFileSync(join(repo, "examples", `${row.name}.cases`), "utf8"))
    : [],
}));
const text = `// The example programs, their descriptions and sample inputs, as in the
// README's Examples table, and the cases of each from examples/NAME.cases.
// Written by gen-examples.mjs; a test checks it against examples/ and the
// README.
export const EXAMPLES = ${JSON.stringify(examples, null, 2)};
`;
writeFileSync(join(web, "src", "keep", "examples.js"), text);
