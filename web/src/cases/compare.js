// Holding a program's output against a case's expected output, as tern-test
// does: "numbers" (the default) compares the signed numbers written, whatever
// the spaces and line ends, so the empty line each read prints does not
// count; "lines" compares line by line, trailing spaces, CR and empty lines
// at the end ignored; "exact" compares the text with CR LF read as LF.

const END = "the end of the output";

// "007", "+7" and "7" are one number, as are "-0" and "0".
function canonical(word) {
  const m = /^([+-]?)0*(\d+)$/.exec(word);
  if (!m) return word;
  return m[1] === "-" && m[2] !== "0" ? `-${m[2]}` : m[2];
}

const words = (text) => text.split(/[\s\x1a]+/).filter((w) => w !== "").map(canonical);

// The text as the comparison sees it, for showing expected against got:
// the numbers on one line, or the lines as they are.
export function shownAs(text, mode = "numbers") {
  if (mode === "lines" || mode === "exact") return text.replace(/\r\n/g, "\n").replace(/\n$/, "");
  return words(text).join(" ");
}

function lines(text) {
  const all = text.split("\n").map((line) => line.replace(/[ \t\r]+$/, ""));
  if (text.endsWith("\n")) all.pop();
  while (all.length > 0 && all[all.length - 1] === "") all.pop();
  return all;
}

function firstDifference(want, have) {
  let k = 0;
  while (k < want.length && k < have.length && want[k] === have[k]) k++;
  return k === want.length && k === have.length ? -1 : k;
}

// -> null when they match, else {where, expected, got}: where they first
// differ and what each holds there, for a person to read.
export function compareOutput(expected, got, mode = "numbers") {
  if (mode === "lines" || mode === "exact") {
    const want = mode === "lines" ? lines(expected) : expected.split(/(?<=\n)/);
    const have = mode === "lines" ? lines(got.replace(/\r\n/g, "\n")) : got.replace(/\r\n/g, "\n").split(/(?<=\n)/);
    const k = firstDifference(want, have);
    if (k < 0) return null;
    const show = (list) => (k < list.length ? JSON.stringify(list[k]) : END);
    return { where: `line ${k + 1}`, expected: show(want), got: show(have) };
  }
  const want = words(expected);
  const have = words(got);
  const k = firstDifference(want, have);
  if (k < 0) return null;
  return { where: `number ${k + 1}`, expected: k < want.length ? want[k] : END, got: k < have.length ? have[k] : END };
}
