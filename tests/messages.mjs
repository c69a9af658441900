// Reads tests/messages.cases, the message cases that the WebAssembly tests
// and the page's tests share with the CLI tests (the format is described at
// the top of that file).
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const CASES = join(dirname(fileURLToPath(import.meta.url)), "messages.cases");

// The bytes a line stands for: escapes decoded, other characters as latin1.
export function unescapeLine(line) {
  const bytes = [];
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c !== "\\") {
      bytes.push(line.charCodeAt(i) & 0xff);
      continue;
    }
    const e = line[++i];
    if (e === "n") bytes.push(10);
    else if (e === "r") bytes.push(13);
    else if (e === "t") bytes.push(9);
    else if (e === "0") bytes.push(0);
    else if (e === "\\") bytes.push(92);
    else if (e === "x" && /^[0-9a-fA-F]{2}$/.test(line.slice(i + 1, i + 3))) {
      bytes.push(parseInt(line.slice(i + 1, i + 3), 16));
      i += 2;
    } else throw new Error(`messages.cases: unknown escape \\${e ?? ""} in ${JSON.stringify(line)}`);
  }
  return Buffer.from(bytes);
}

// -> [{name, source: Buffer, status, err}] (err "" when the case gives none)
export function readMessageCases(path = CASES) {
  const lines = readFileSync(path, "latin1").split("\n");
  const cases = [];
  let current = null;
  let section = null;
  lines.forEach((line, index) => {
    const where = `${path}:${index + 1}`;
    if (line.startsWith("=== ")) {
      current = { name: line.slice(4), sourceLines: [], status: null, err: null };
      cases.push(current);
      section = "source";
    } else if (current === null) {
      if (line !== "" && !line.startsWith("#")) throw new Error(`${where}: text before the first case`);
    } else if (line.startsWith("--- ")) {
      const head = line.slice(4);
      if (/^status \d+$/.test(head)) current.status = Number(head.slice(7));
      else if (head === "err") current.err = "";
      else if (!["no output", "data", "code"].includes(head)) throw new Error(`${where}: unknown section ${head}`);
      section = head;
    } else if (section === "source") {
      current.sourceLines.push(line);
    } else if (section === "err" && line !== "") {
      current.err += unescapeLine(line).toString("latin1") + "\n";
    }
  });
  return cases.map((c) => {
    if (c.status === null) throw new Error(`${path}: case ${c.name} has no status`);
    return { name: c.name, source: unescapeLine(c.sourceLines.join("\\n")), status: c.status, err: c.err ?? "" };
  });
}
