// Reads a cases file (man 5 tern-cases) into the page's cases: for each, its
// name, its input and its expected output as text with LF line ends, and
// its points and comparison where they are not the defaults. Used when the
// examples data is generated; tern-test is the reference reader and refuses
// more (this one throws on what the examples must not hold).
const SETTINGS = ["points", "steps", "compare"];

function decode(lines) {
  let text = "";
  for (let line of lines) {
    if (line === "\\") {
      text += "\n";
      continue;
    }
    let end = "\n";
    if (line.endsWith("\\c")) {
      line = line.slice(0, -2);
      end = "";
    }
    text += line.replace(/\\(.)/g, (_, ch) => {
      const byte = { t: "\t", r: "\r", n: "\n", z: "\x1a", "\\": "\\" }[ch];
      if (byte === undefined) throw new Error(`unknown escape \\${ch}`);
      return byte;
    }) + end;
  }
  return text;
}

export function readCasesText(text) {
  const defaults = {};
  const cases = [];
  let current = null;
  let part = null;
  const apply = (target, word) => {
    const [key, value] = word.split("=");
    if (!SETTINGS.includes(key)) throw new Error(`unsupported setting ${word}`);
    if (key === "points") target.points = Number(value);
    if (key === "compare") target.compare = value;
    if (key === "steps") target.steps = Number(value);
  };
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\r$/, "");
    if (line.startsWith("=== ")) {
      const [name, ...settings] = line.slice(4).trim().split(/\s+/);
      current = { name, parts: { program: [], in: [], out: [] }, ...defaults };
      settings.forEach((word) => apply(current, word));
      cases.push(current);
      part = "program";
    } else if (line.trimEnd() === "--- in" || line.trimEnd() === "--- out") {
      part = line.trimEnd().slice(4);
    } else if (current === null) {
      if (line.trim() !== "" && !line.startsWith("#")) line.trim().split(/\s+/).forEach((word) => apply(defaults, word));
    } else {
      current.parts[part].push(line);
    }
  }
  return cases.map(({ name, parts, points, compare, steps }) => {
    for (const lines of Object.values(parts)) while (lines.length > 0 && lines[lines.length - 1].trim() === "") lines.pop();
    if (parts.program.length > 0) throw new Error(`case ${name} brings its own program`);
    const item = { name, input: decode(parts.in), expected: decode(parts.out) };
    if (points !== undefined && points !== 1) item.points = points;
    if (compare !== undefined && compare !== "numbers") item.compare = compare;
    if (steps !== undefined) item.steps = steps;
    return item;
  });
}
