// The compiler's messages and warnings on their tokens. The page compiles
// twice: the plain run gives the messages as the CLI writes them
//
//   error(LINE): TEXT      (a message that ends the compile)
//   LINE: TEXT             (one that lets it go on)
//
// and the -W run gives the place of each and the warnings:
//
//   prog.tern:LINE:COL: error: TEXT      (or warning:)
//   the source line
//   a caret line: "^" under the first character, "~" under each further one
//
// A plain message and a -W error with the same TEXT are the same message:
// -W writes them in the order of their places, the plain run in the order
// found, and the messages of one text are found in the order of their places.
// The Source editor marks each one with CodeMirror's lint (an underline on
// its token and a mark in the gutter), and the Messages pane shows each
// plain message as it is, then each warning, each after a LINE:COL control
// that puts the cursor on the token.

import { lintGutter, setDiagnostics, setDiagnosticsEffect } from "@codemirror/lint";
import { EditorSelection, Prec, StateField } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";

const HEADER = /^(.*):(\d+):(\d+): (error|warning): (.*)$/;
const PLAIN = /^(?:error\(\d+\)|\d+): (.*)$/;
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

// The lint's underline is a mark that does not reach into a placeholder the
// editor shows for a character (a NUL byte, a control or bidi character): a
// mark wraps a replaced range only when it ends beyond it or is inclusive at
// that end, and only when its precedence is no higher than the replacement's.
// So each such character a message covers gets an underline of its own, an
// inclusive mark of the lowest precedence, which wraps the placeholder.
function placeholderMarks(specialChars) {
  const pattern = new RegExp(specialChars.source, "gu");
  const marksOf = (doc, diagnostics) => {
    const ranges = [];
    for (const d of diagnostics) {
      const text = doc.sliceString(d.from, d.to);
      pattern.lastIndex = 0;
      for (const m of text.matchAll(pattern)) {
        const from = d.from + m.index;
        ranges.push(Decoration.mark({ class: `cm-lintRange cm-lintRange-${d.severity}`, inclusive: true })
          .range(from, from + m[0].length));
      }
    }
    return Decoration.set(ranges, true);
  };
  const field = StateField.define({
    create: () => Decoration.none,
    update(marks, tr) {
      for (const effect of tr.effects)
        if (effect.is(setDiagnosticsEffect)) return marksOf(tr.state.doc, effect.value);
      return tr.docChanged ? marks.map(tr.changes) : marks;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
  return Prec.lowest(field);
}

// The editor extensions the marks need; specialChars: the characters the
// editor shows as placeholders.
export function diagnosticExtensions(specialChars) {
  return [lintGutter(), look, placeholderMarks(specialChars)];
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

// -> {messages: [{text, diagnostic}], warnings: [diagnostic]}: each line of
// the plain standard error with the -W error it pairs with (null for a line
// that is no message, or one -W does not place), then the -W warnings.
export function pairMessages(plainText, placedText, path) {
  const placed = parseDiagnostics(placedText, path);
  const errors = new Map(); // text -> the -W errors of that text, in order
  for (const d of placed) {
    if (d.severity !== "error") continue;
    if (!errors.has(d.text)) errors.set(d.text, []);
    errors.get(d.text).push(d);
  }
  const plain = plainText.replace(/\n$/, "");
  const messages = plain === "" ? [] : plain.split("\n").map((text) => {
    const m = PLAIN.exec(text);
    const diagnostic = (m && errors.get(m[1])?.shift()) ?? null;
    return { text, diagnostic };
  });
  return { messages, warnings: placed.filter((d) => d.severity === "warning") };
}

// The text a warning shows: ternc's own, without the path and place.
const warningText = (diagnostic) => `warning: ${diagnostic.text}`;

// Marks every message and warning of a compile in the view; none clears the marks.
export function showDiagnostics(view, plainText, placedText, path) {
  const doc = view.state.doc;
  const { messages, warnings } = pairMessages(plainText, placedText, path);
  const marks = [
    ...messages.filter((m) => m.diagnostic).map((m) => ({ d: m.diagnostic, message: m.text })),
    ...warnings.map((d) => ({ d, message: warningText(d) })),
  ].map(({ d, message }) => ({ ...diagnosticRange(doc, d), severity: d.severity, message, source: "ternc" }));
  view.dispatch(setDiagnostics(view.state, marks));
}

// Puts the cursor on the diagnostic's token and the focus in the editor.
function moveTo(view, diagnostic) {
  const { from } = diagnosticRange(view.state.doc, diagnostic);
  view.dispatch({ selection: EditorSelection.cursor(from), scrollIntoView: true });
  view.focus();
}

// Fills the Messages element: each line of the compiler's standard error as
// it is, a message's after a LINE:COL button that moves the cursor to its
// token; then each warning the same way; then the lines that follow (status,
// run). One line each.
export function renderMessages(element, plainText, placedText, path, lines, view) {
  const { messages, warnings } = pairMessages(plainText, placedText, path);
  const rows = [
    ...messages.map((m) => messageRow(m.text, m.diagnostic, "error", view)),
    ...warnings.map((d) => messageRow(warningText(d), d, "warning", view)),
    ...lines.map((line) => document.createTextNode(line)),
  ];
  const nodes = [];
  rows.forEach((row, i) => {
    if (i > 0) nodes.push(document.createTextNode("\n"));
    nodes.push(row);
  });
  element.replaceChildren(...nodes);
}

// One message: its place (when known) as a button, then its text.
function messageRow(text, diagnostic, severity, view) {
  const row = document.createElement("span");
  row.className = `tern-message tern-message-${severity}`;
  if (diagnostic) {
    row.append(placeButton(diagnostic, view), " ");
  }
  const shown = document.createElement("span");
  shown.className = "tern-message-text";
  shown.textContent = text;
  row.append(shown);
  return row;
}

function placeButton(diagnostic, view) {
  const button = document.createElement("span");
  button.className = `tern-diagnostic tern-diagnostic-${diagnostic.severity}`;
  button.setAttribute("role", "button");
  button.tabIndex = 0;
  button.title = `go to line ${diagnostic.line}, column ${diagnostic.column}`;
  button.textContent = `${diagnostic.line}:${diagnostic.column}`;
  button.addEventListener("click", () => moveTo(view, diagnostic));
  button.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      moveTo(view, diagnostic);
    }
  });
  return button;
}
