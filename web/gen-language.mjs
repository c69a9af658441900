// The language's operators for the page, read from the compiler's own
// sources so that the two cannot differ: the characters the scanner makes a
// token of (OPERATOR_CHARACTERS in src/front/scanner.h) and the signs of the
// operator table (binaryOperators in src/front/tree.h), loosest level first.
// build.mjs writes them to src/editor/language.js before every bundle.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = dirname(fileURLToPath(import.meta.url));
const repo = join(web, "..");

function fail(message) {
  throw new Error(`gen-language: ${message}`);
}

// -> {operatorChars: "()*+...", binaryOperators: [{sign, kind, level}, ...]}
export function readLanguage(root = repo) {
  const scanner = readFileSync(join(root, "src", "front", "scanner.h"), "utf8");
  const chars = /constexpr std::string_view OPERATOR_CHARACTERS = "([^"\\]*)";/.exec(scanner);
  if (!chars) fail("no OPERATOR_CHARACTERS line in src/front/scanner.h");
  const tree = readFileSync(join(root, "src", "front", "tree.h"), "utf8");
  const table = /constexpr BinaryOperator binaryOperators\[\] = \{([^;]*)\};/.exec(tree);
  if (!table) fail("no binaryOperators table in src/front/tree.h");
  const binaryOperators = [...table[1].matchAll(/\{"([^"\\]+)", NODE_([A-Z0-9_]+), (\d+)\}/g)].map((m) => ({
    sign: m[1],
    kind: m[2],
    level: Number(m[3]),
  }));
  if (binaryOperators.length === 0) fail("the binaryOperators table of src/front/tree.h has no rows");
  return { operatorChars: chars[1], binaryOperators };
}

export function writeLanguage(path = join(web, "src", "editor", "language.js")) {
  const { operatorChars, binaryOperators } = readLanguage();
  const text = `// Written by gen-language.mjs from src/front/scanner.h and src/front/tree.h
// at each build; not kept in git.

// The bytes the scanner makes a token of their own.
export const OPERATOR_CHARS = ${JSON.stringify(operatorChars)};
// The binary operators: sign, node kind, level (0 the loosest).
export const BINARY_OPERATORS = ${JSON.stringify(binaryOperators)};
`;
  writeFileSync(path, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writeLanguage();
