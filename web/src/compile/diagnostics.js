// The compiler's messages and warnings on their tokens. The page compiles
// with --diagnostics=json (see compile.js), which gives each message the
// line the plain CLI writes for it (plain) and its place (line, column and
// span, in bytes), and the warnings -W adds, each with its place. The Source
// editor marks each one with CodeMirror's lint (an underline on its token and
// a mark in the gutter), and the Messages pane shows each plain message as it
// is, then each warning, each after a LINE:COL control that puts the cursor
// on the token.

import { lintGutter, setDiagnostics, setDiagnosticsEffect } from "@codemirror/lint";
import { EditorSelection, Prec, StateField } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";

const encoder = new TextEncoder();

// The lint's own look draws its underlines and gutter marks with data: images,
// which the page's Content-Security-Policy refuses; these draw them with CSS.
const look = EditorView.theme({
  ".cm-lintRange-error, .cm-lintRange-warning, .cm-lintRange-info": {
    backgroundImage: "none",
    textDecorationLine: "underline",
    textDecorationStyle: "wavy",
    textDecorationSkipInk: "none",
    textUnderlineOffset: "3px",
  },
  ".cm-lintRange-error": { textDecorationColor: "#d11" },
  ".cm-lintRange-warning": { textDecorationColor: "#e08a00" },
  ".cm-lintRange-info": { textDecorationColor: "#2f6fb0", textDecorationStyle: "dotted" },
  ".cm-lint-marker-error, .cm-lint-marker-warning, .cm-lint-marker-info": {
    content: "none",
    boxSizing: "border-box",
    width: "0.8em",
    height: "0.8em",
    marginTop: "0.2em",
  },
  ".cm-lint-marker-error": { backgroundColor: "#f87", border: "2px solid #f43", borderRadius: "50%" },
  ".cm-lint-marker-warning": { backgroundColor: "#fe8", border: "2px solid #e0a800", borderRadius: "2px" },
  ".cm-lint-marker-info": { backgroundColor: "#bcd8f5", border: "2px solid #2f6fb0", borderRadius: "2px" },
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

// The document range of a diagnostic: from its byte column on its line, over
// the characters of its span, at least one (as -W's caret line marks them),
// none past the line's end.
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
  const end = bytes + Math.max(diagnostic.span, 1);
  let to = from;
  for (; index < chars.length && bytes < end; index++) {
    bytes += encoder.encode(chars[index]).length;
    to += chars[index].length;
  }
  return { from, to };
}

// The lint's severity of an entry: a help is "info".
const SEVERITIES = { error: "error", fatal: "error", warning: "warning", help: "info" };
const severityOf = (entry) => SEVERITIES[entry.kind] ?? "error";

// -> {messages: [{text, diagnostic}], warnings: [diagnostic]}: each line of
// the plain standard error with its place (null for a line that has none,
// such as one of a run that did not finish), then the warnings and helps.
// diagnostic: {kind, line, column, span, severity, text}.
export function messagesOf(stderrText, diagnostics) {
  const placed = (entry) => (entry.line === null ? null : { ...entry, severity: severityOf(entry) });
  const entries = diagnostics.filter((d) => d.plain !== null);
  const plain = stderrText.replace(/\n$/, "");
  const lines = plain === "" ? [] : plain.split("\n");
  const messages = entries.length > 0
    ? entries.map((entry) => ({ text: entry.plain, diagnostic: placed(entry) }))
    : lines.map((text) => ({ text, diagnostic: null }));
  return { messages, warnings: diagnostics.filter((d) => d.plain === null).map(placed) };
}

// The text a warning or help shows: ternc's own, without the path and place.
const warningText = (diagnostic) => `${diagnostic.kind}: ${diagnostic.text}`;

// Marks every message and warning of a compile in the view; none clears the marks.
export function showDiagnostics(view, stderrText, diagnostics) {
  const doc = view.state.doc;
  const { messages, warnings } = messagesOf(stderrText, diagnostics);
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
export function renderMessages(element, stderrText, diagnostics, lines, view) {
  const { messages, warnings } = messagesOf(stderrText, diagnostics);
  const rows = [
    ...messages.map((m) => messageRow(m.text, m.diagnostic, "error", view)),
    ...warnings.map((d) => messageRow(warningText(d), d, d.kind, view)),
    ...lines.map((line) => document.createTextNode(line)),
  ];
  const nodes = [];
  rows.forEach((row, i) => {
    if (i > 0) nodes.push(document.createTextNode("\n"));
    nodes.push(row);
  });
  element.replaceChildren(...nodes);
}

// One message: its place (when known) as a button, then its text. A placed
// error names its line once, by the place: the CLI's own line, which names
// it again by its line rule, is the row's title (and data-cli).
function messageRow(text, diagnostic, severity, view) {
  const row = document.createElement("span");
  row.className = `tern-message tern-message-${severity}`;
  if (diagnostic) {
    row.append(placeButton(diagnostic, view), " ");
  }
  const shown = document.createElement("span");
  shown.className = "tern-message-text";
  shown.dataset.cli = text;
  if (diagnostic && severity === "error" && typeof diagnostic.text === "string") {
    shown.textContent = `error: ${diagnostic.text}`;
    shown.title = `ternc prints: ${text}`;
  } else {
    shown.textContent = text;
  }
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
