// Ties the assembly lines to the source lines they came from. The compiler
// writes a map of "BYTE LINE" entries: from that byte of its output on, until
// the next entry, the output belongs to source line LINE (0: the fixed
// frame, no source line). An output line belongs to the entry that covers
// its first byte.

// Returns [[byte, line], ...] in ascending byte order, or null when the text
// is not such a map.
export function parseMap(text) {
  const entries = [];
  for (const row of text.split("\n")) {
    if (row.trim() === "") continue;
    const m = /^\s*(\d+)\s+(\d+)\s*$/.exec(row);
    if (!m) return null;
    const entry = [Number(m[1]), Number(m[2])];
    if (entries.length > 0 && entry[0] < entries[entries.length - 1][0]) return null;
    entries.push(entry);
  }
  return entries;
}

// The source line (1-based, 0 for none) of each output line (0-based index),
// from the output bytes and the map entries.
export function outputLineSources(outputBytes, entries) {
  const sources = [];
  let entry = -1;
  let lineStart = 0;
  while (lineStart < outputBytes.length) {
    while (entry + 1 < entries.length && entries[entry + 1][0] <= lineStart) entry++;
    sources.push(entry >= 0 ? entries[entry][1] : 0);
    const newline = outputBytes.indexOf(10, lineStart);
    if (newline < 0) break;
    lineStart = newline + 1;
  }
  return sources;
}

// Both directions at once: the source line of an assembly line, and the
// assembly lines of a source line (1-based line numbers on both sides).
export function createLineLinks(outputBytes, entries) {
  const sourceOfAsm = outputLineSources(outputBytes, entries);
  const asmOfSource = new Map();
  sourceOfAsm.forEach((sourceLine, index) => {
    if (sourceLine === 0) return;
    if (!asmOfSource.has(sourceLine)) asmOfSource.set(sourceLine, []);
    asmOfSource.get(sourceLine).push(index + 1);
  });
  return {
    sourceLineOf: (asmLine) => sourceOfAsm[asmLine - 1] ?? 0,
    asmLinesOf: (sourceLine) => asmOfSource.get(sourceLine) ?? [],
  };
}
