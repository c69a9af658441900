// Reads the Examples table of examples/README.md: | [NAME.tern](...) | description |
// `sample input` | `out` `put` |, with Markdown code spans turned to text.
export function readExamplesTable(readme) {
  const rows = [];
  for (const line of readme.split("\n")) {
    const m = /^\| \[(\w+)\.tern\]\((?:examples\/)?\1\.tern\) \| (.*) \| `([^`]*)` \| (.*) \|$/.exec(line);
    if (!m) continue;
    rows.push({
      name: m[1],
      description: m[2].replace(/`([^`]*)`/g, "$1"),
      input: m[3],
      output: [...m[4].matchAll(/`([^`]*)`/g)].map((o) => o[1]),
    });
  }
  return rows;
}
