// nasm's -l listing: each line of the nasm source with the offset of what it
// assembled ("     5 00000000 E8F500                  call $getdec"). The
// source text starts at column 40; a line that made no bytes has no offset,
// and a long run of bytes continues on lines marked with "-".

const SOURCE_COLUMN = 40;

// -> {text: the nasm source, line for line, lineAt(offset): the line whose
// instruction starts at that offset (0 when none), offsets: ascending}
export function parseListing(listingText) {
  const sources = [];
  const byOffset = new Map();
  for (const row of listingText.split("\n")) {
    const m = /^\s*(\d+)(-?)\s/.exec(row);
    if (!m || m[2] === "-") continue;
    const line = Number(m[1]);
    if (sources[line - 1] !== undefined) continue;
    while (sources.length < line - 1) sources.push("");
    sources.push(row.length > SOURCE_COLUMN ? row.slice(SOURCE_COLUMN) : "");
    const offset = /^[0-9A-F]{8}$/.test(row.slice(7, 15)) ? parseInt(row.slice(7, 15), 16) : null;
    const bytes = row.slice(16, SOURCE_COLUMN).trim();
    if (offset !== null && bytes !== "" && !byOffset.has(offset)) byOffset.set(offset, line);
  }
  return {
    text: sources.join("\n"),
    lineAt: (offset) => byOffset.get(offset) ?? 0,
    offsets: [...byOffset.keys()].sort((a, b) => a - b),
  };
}
