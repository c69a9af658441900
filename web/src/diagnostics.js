// The compiler's messages and warnings on their tokens. The page compiles
// with -W, so each message comes as the CLI writes it:
//
//   prog.tern:LINE:COL: error: TEXT      (or warning:)
//   the source line
//   a caret line: "^" under the first character, "~" under each further one
//
// The Source editor marks each one with CodeMirror's lint (an underline on
// its token and a mark in the gutter), and the Messages pane shows the text
// as it is, each first line a control that puts the cursor on the token.

import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

const HEADER = /^(.*):(\d+):(\d+): (error|warning): (.*)$/;
const encoder = new TextEncoder();

// The lint's own look draws its underlines and gutter marks with data: images,
// which the page's Content-Security-Policy refuses; these draw them with CSS.
const look = EditorView.theme({
  ".cm-lintRange-error, .cm-lintRange-warning": {
    backgroundImage: "none",
    textDecorationLine: "underline",
    textDecorationStyle: "wavy",
    textDecorationSkipInk: "none",
    textUnderlineOffset: "3px",
  },
  ".cm-lintRange-error": { textDecorationColor: "#d11" },
  ".cm-lintRange-warning": { textDecorationColor: "#e08a00" },
  ".cm-lint-marker-error, .cm-lint-marker-warning": {
    content: "none",
    boxSizing: "border-box",
    width: "0.8em",
    height: "0.8em",
    marginTop: "0.2em",
  },
  ".cm-lint-marker-error": { backgroundColor: "#f87", border: "2px solid #f43", borderRadius: "50%" },
  ".cm-lint-marker-warning": { backgroundColor: "#fe8", border: "2px solid #e0a800", borderRadius: "2px" },
});

// The editor extensions the marks need.
export function diagnosticExtensions() {
  return [lintGutter(), look];
}

// -> [{line, column, severity, header, text, marked, index}] in the order
// written; line and column count as the compiler does (LF lines, bytes from
// 1); marked is the number of characters under "^" and "~"; index is the
// header's line in the text.
export function parseDiagnostics(stderrText, path) {
  const lines = stderrText.split("\n");
  const found = [];
  for (let i = 0; i < lines.length; i++) {
    const m = HEADER.exec(lines[i]);
    if (!m || m[1] !== path || i + 2 >= lines.length) continue;
    const caret = lines[i + 2];
    found.push({
      line: Number(m[2]),
      column: Number(m[3]),
      severity: m[4],
      header: lines[i],
      text: m[5],
      marked: (caret.match(/[\^~]/g) ?? []).length,
      index: i,
    });
    i += 2; // the source line and the caret line belong to it
  }
  return found;
}

// The document range of a diagnostic: from its byte column on its line,
// over as many characters as the caret line marks (none past the line's end).
export function diagnosticRange(doc, diagnostic) {
  if (doc.lines === 0) return { from: 0, to: 0 };
  const line = doc.line(Math.min(Math.max(diagnostic.line, 1), doc.lines));
  const chars = Array.from(line.text);
  let bytes = 0;
  let offset = 0;
  let index = 0;
  while (index < chars.length && bytes < diagnostic.column - 1) {
    bytes += encoder.encode(chars[index]).length;
    offset += chars[index].length;
    index++;
  }
  const from = line.from + offset;
  let to = from;
  for (let n = 0; n < diagnostic.marked && index < chars.length; n++, index++) to += chars[index].length;
  return { from, to };
}

// Marks every diagnostic of a compile in the view; none clears the marks.
export function showDiagnostics(view, stderrText, path) {
  const doc = view.state.doc;
  const marks = parseDiagnostics(stderrText, path).map((d) => ({
    ...diagnosticRange(doc, d),
    severity: d.severity,
    message: d.header,
    source: "ternc",
  }));
  view.dispatch(setDiagnostics(view.state, marks));
}

// Puts the cursor on the diagnostic's token and the focus in the editor.
function moveTo(view, diagnostic) {
  const { from } = diagnosticRange(view.state.doc, diagnostic);
  view.dispatch({ selection: EditorSelection.cursor(from), scrollIntoView: true });
  view.focus();
}

// Fills the Messages element: the compiler's standard error as it is, each
// diagnostic's first line a button that moves the cursor to its token, then
// the lines that follow it (status, run). The element's text stays the plain
// text of all of them, one per line.
export function renderMessages(element, stderrText, path, lines, view) {
  const stderr = stderrText.replace(/\n$/, "");
  const items = []; // one per line: a string, or the button of a diagnostic's first line
  if (stderr !== "") {
    const byIndex = new Map(parseDiagnostics(stderr + "\n", path).map((d) => [d.index, d]));
    stderr.split("\n").forEach((line, i) => {
      const diagnostic = byIndex.get(i);
      items.push(diagnostic ? diagnosticButton(line, diagnostic, view) : line);
    });
  }
  items.push(...lines);
  const nodes = [];
  let text = "";
  items.forEach((item, i) => {
    if (i > 0) text += "\n";
    if (typeof item === "string") {
      text += item;
      return;
    }
    if (text !== "") nodes.push(document.createTextNode(text));
    text = "";
    nodes.push(item);
  });
  if (text !== "") nodes.push(document.createTextNode(text));
  element.replaceChildren(...nodes);
}

function diagnosticButton(line, diagnostic, view) {
  const button = document.createElement("span");
  button.className = `tern-diagnostic tern-diagnostic-${diagnostic.severity}`;
  button.setAttribute("role", "button");
  button.tabIndex = 0;
  button.title = `go to line ${diagnostic.line}, column ${diagnostic.column}`;
  button.textContent = line;
  button.addEventListener("click", () => moveTo(view, diagnostic));
  button.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      moveTo(view, diagnostic);
    }
  });
  return button;
}
