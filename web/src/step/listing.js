// nasm's -l listing: each line of the nasm source with the offset of what it
// assembled ("     5 00000000 E8F500                  call $getdec"). The
// source text starts at column 40; a line that made no bytes has no offset,
// and a long run of bytes continues on lines marked with "-". Offsets count
// from the start of their section ("section code ..."), so only the section
// that holds the program's entry ("$main:") gives the code's addresses; a
// listing without sections is all code.

const SOURCE_COLUMN = 40;

// -> {text: the nasm source, line for line, lineAt(offset): the code's line
// whose instruction starts at that offset (0 when none), offsets: the
// code's, ascending}
export function parseListing(listingText, { entry = "$main" } = {}) {
  const sources = [];
  const sections = new Map(); // name -> Map(offset -> line)
  let section = "";
  let codeSection = null;
  for (const row of listingText.split("\n")) {
    const m = /^\s*(\d+)(-?)\s/.exec(row);
    if (!m || m[2] === "-") continue;
    const line = Number(m[1]);
    if (sources[line - 1] !== undefined) continue;
    while (sources.length < line - 1) sources.push("");
    const source = row.length > SOURCE_COLUMN ? row.slice(SOURCE_COLUMN) : "";
    sources.push(source);
    const opened = /^\s*section\s+(\S+)/i.exec(source);
    if (opened) section = opened[1];
    if (codeSection === null && source.trim().startsWith(`${entry}:`)) codeSection = section;
    const offset = /^[0-9A-F]{8}$/.test(row.slice(7, 15)) ? parseInt(row.slice(7, 15), 16) : null;
    const bytes = row.slice(16, SOURCE_COLUMN).trim();
    if (offset === null || bytes === "") continue;
    if (!sections.has(section)) sections.set(section, new Map());
    if (!sections.get(section).has(offset)) sections.get(section).set(offset, line);
  }
  const byOffset = sections.get(codeSection ?? "") ?? new Map();
  return {
    text: sources.join("\n"),
    lineAt: (offset) => byOffset.get(offset) ?? 0,
    offsets: [...byOffset.keys()].sort((a, b) => a - b),
  };
}

const NOT_CODE = /^(?:\.|extrn\b|public\b|end\b|\S+\s+(?:proc|endp|dw|db)\b)/i;

// Where the statements begin in the compiler's assembly: the first
// instruction of each stretch of the line map that has a source line,
// unless that instruction is a jmp (the end of a loop or of an "if" branch,
// going back to or past its own statement). The map holds [byte, line]
// entries (linemap.js). -> [{asmLine, sourceLine}], 1-based lines.
export function statementStarts(asmBytes, entries) {
  const rowStarts = [0];
  for (let i = 0; i < asmBytes.length; i++) if (asmBytes[i] === 10) rowStarts.push(i + 1);
  const text = new TextDecoder().decode(asmBytes).split("\n");
  const starts = [];
  entries.forEach(([from, sourceLine], j) => {
    if (sourceLine === 0) return;
    const to = j + 1 < entries.length ? entries[j + 1][0] : asmBytes.length;
    for (let row = 0; row < text.length; row++) {
      if (rowStarts[row] < from) continue;
      if (rowStarts[row] >= to) break;
      const code = text[row].replace(/;.*$/, "").replace(/^\s*[A-Za-z_$?@][\w$?@]*:/, "").trim();
      if (code === "" || NOT_CODE.test(code)) continue;
      if (!/^jmp\b/i.test(code)) starts.push({ asmLine: row + 1, sourceLine });
      break;
    }
  });
  return starts;
}
