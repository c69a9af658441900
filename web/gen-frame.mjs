// The fixed lines ternc writes around every program, for the page's
// "Hide frame" of the Assembly pane: read from src/back/frame-lines.txt, the
// file the compiler's own table is generated from, so the two cannot differ.
// build.mjs writes them to src/editor/frame.js before every bundle.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = dirname(fileURLToPath(import.meta.url));
const repo = join(web, "..");

// -> {head: [lines], code: [lines], tail: [lines]}
export function readFrameLines(path = join(repo, "src", "back", "frame-lines.txt")) {
  const parts = { head: [], code: [], tail: [] };
  let part = null;
  for (const line of readFileSync(path, "utf8").split("\n")) {
    if (line.startsWith("#") || line === "") continue;
    const opened = /^\[(head|code|tail)\]$/.exec(line);
    if (opened) part = opened[1];
    else if (part === null) throw new Error(`gen-frame: ${path}: a line before any part: ${line}`);
    else parts[part].push(line);
  }
  for (const [name, lines] of Object.entries(parts))
    if (lines.length === 0) throw new Error(`gen-frame: ${path}: the part [${name}] is empty`);
  return parts;
}

export function writeFrame(path = join(web, "src", "editor", "frame.js")) {
  const text = `// Written by gen-frame.mjs from src/back/frame-lines.txt; do not edit.
export const FRAME = ${JSON.stringify(readFrameLines(), null, 2)};
`;
  writeFileSync(path, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writeFrame();
