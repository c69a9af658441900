// The two CodeMirror views: the Source editor and the read-only Assembly
// pane, with their colours and the line marks the page sets on them
// (the line a message names, the lines tied to the other pane's line).

import { EditorSelection, EditorState, StateEffect, StateField, RangeSetBuilder } from "@codemirror/state";
import { EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, drawSelection, highlightSpecialChars } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { ternLanguage } from "./ternmode.js";
import { asmLanguage } from "./asmmode.js";
import { diagnosticExtensions } from "../compile/diagnostics.js";

const colours = HighlightStyle.define([
  { tag: tags.keyword, color: "#7a2e9b", fontWeight: "bold" },
  { tag: tags.variableName, color: "#1f4e8c" },
  { tag: tags.number, color: "#0b7a45" },
  { tag: tags.operator, color: "#8a4b00" },
  { tag: [tags.bracket, tags.brace, tags.punctuation], color: "#555" },
  { tag: tags.comment, color: "#616161", fontStyle: "italic" },
  { tag: tags.invalid, color: "#b00020", textDecoration: "underline wavy" },
  { tag: tags.labelName, color: "#a0166b", fontWeight: "bold" },
  { tag: tags.meta, color: "#6b6b00" },
  { tag: tags.atom, color: "#006d77" },
]);

// Line marks: a set of {line, class} replaced as a whole.
const setMarks = StateEffect.define();

function markField(className) {
  return StateField.define({
    create: () => Decoration.none,
    update(marks, transaction) {
      marks = marks.map(transaction.changes);
      for (const effect of transaction.effects) {
        if (effect.is(setMarks) && effect.value.className === className) {
          const builder = new RangeSetBuilder();
          const doc = transaction.state.doc;
          for (const line of [...new Set(effect.value.lines)].sort((a, b) => a - b)) {
            if (line >= 1 && line <= doc.lines) {
              const from = doc.line(line).from;
              builder.add(from, from, Decoration.line({ class: className }));
            }
          }
          marks = builder.finish();
        }
      }
      return marks;
    },
    provide: (field) => EditorView.decorations.from(field),
  });
}

const ERROR_CLASS = "cm-tern-error";
const LINKED_CLASS = "cm-tern-linked";
const errorMarks = markField(ERROR_CLASS);
const linkedMarks = markField(LINKED_CLASS);

function markLines(view, className, lines) {
  view.dispatch({ effects: setMarks.of({ className, lines }) });
}

export function markErrorLine(view, line) {
  markLines(view, ERROR_CLASS, line > 0 ? [line] : []);
}

// Marks the lines tied to the other pane; scrolls the first run of
// consecutive marked lines into view (as much of it as fits).
export function markLinkedLines(view, lines, scroll) {
  const effects = [setMarks.of({ className: LINKED_CLASS, lines })];
  const doc = view.state.doc;
  if (scroll && lines.length > 0 && lines[0] <= doc.lines) {
    let last = 0;
    while (last + 1 < lines.length && lines[last + 1] === lines[last] + 1 && lines[last + 1] <= doc.lines) last++;
    const range = EditorSelection.range(doc.line(lines[last]).to, doc.line(lines[0]).from);
    effects.push(EditorView.scrollIntoView(range, { y: "nearest" }));
  }
  view.dispatch({ effects });
}

// Reports the line under the pointer and the line of the cursor as the
// user moves over or through a view (null when the pointer leaves).
function lineTracking(onLine) {
  return [
    EditorView.domEventHandlers({
      mousemove(event, view) {
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
        onLine(pos === null ? null : view.state.doc.lineAt(pos).number, "pointer");
      },
      mouseleave(event, view) {
        onLine(view.hasFocus ? view.state.doc.lineAt(view.state.selection.main.head).number : null, "pointer");
      },
    }),
    EditorView.updateListener.of((update) => {
      if (update.selectionSet && update.view.hasFocus)
        onLine(update.state.doc.lineAt(update.state.selection.main.head).number, "cursor");
    }),
  ];
}

// Control characters and the marks that reorder text (a right-to-left
// override can make "}{ 3 = y" read as "y = 3 }{") are shown as a boxed
// code, named for screen readers, never applied.
const SPECIAL_CHARS =
  /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff\ufff9-\ufffc]/g;

const CHAR_NAMES = {
  0x0d: "carriage return", 0x200b: "zero width space", 0x200c: "zero width non-joiner", 0x200d: "zero width joiner",
  0x200e: "left-to-right mark", 0x200f: "right-to-left mark", 0x061c: "Arabic letter mark",
  0x202a: "left-to-right embedding", 0x202b: "right-to-left embedding", 0x202c: "pop directional formatting",
  0x202d: "left-to-right override", 0x202e: "right-to-left override", 0x2066: "left-to-right isolate",
  0x2067: "right-to-left isolate", 0x2068: "first strong isolate", 0x2069: "pop directional isolate",
  0xfeff: "byte order mark", 0x00ad: "soft hyphen",
};

function specialCharLabel(code) {
  const hex = code.toString(16).toUpperCase().padStart(4, "0");
  return `U+${hex}`;
}

function renderSpecialChar(code) {
  const span = document.createElement("span");
  const label = specialCharLabel(code);
  const name = CHAR_NAMES[code] ?? "control character";
  span.className = "cm-tern-special";
  span.textContent = label;
  span.title = `${label} ${name}`;
  span.setAttribute("aria-label", `${name} ${label}`);
  return span;
}

const specialChars = highlightSpecialChars({ specialChars: SPECIAL_CHARS, render: renderSpecialChar });

const theme = EditorView.theme({
  "&": { height: "100%", fontSize: "14px" },
  ".cm-scroller": { fontFamily: "ui-monospace, 'DejaVu Sans Mono', Menlo, Consolas, monospace" },
  ".cm-gutters": { backgroundColor: "#f3f4f6", color: "#555e68", borderRight: "1px solid #d0d7de" },
  ".cm-activeLineGutter": { backgroundColor: "#e2e6ea", color: "#1b1b1b" },
  ".cm-tern-special": {
    color: "#9b0019", backgroundColor: "#fff", border: "1px solid #9b0019", borderRadius: "3px",
    fontSize: "80%", padding: "0 2px", margin: "0 1px",
  },
  [`.${ERROR_CLASS}`]: { backgroundColor: "#fbd9dc" },
  [`.${LINKED_CLASS}`]: { backgroundColor: "#fff1a8" },
});

// extensions: more of them from other modules (stepping's marks and gutter).
export function createSourceView({ parent }, { onChange, onLine, onRun, extensions = [] }) {
  return new EditorView({
    parent,
    state: EditorState.create({
      doc: "",
      extensions: [
        // Lines end at LF only, as the compiler counts them: a CR stays in the
        // text, so a source with CR LF or lone CR line ends compiles as its file does.
        EditorState.lineSeparator.of("\n"),
        lineNumbers(),
        specialChars,
        history(),
        drawSelection(),
        highlightActiveLine(),
        keymap.of([{ key: "Mod-Enter", run: () => (onRun(), true) }, ...defaultKeymap, ...historyKeymap, indentWithTab]),
        ternLanguage,
        syntaxHighlighting(colours),
        errorMarks,
        linkedMarks,
        diagnosticExtensions(SPECIAL_CHARS),
        theme,
        EditorView.contentAttributes.of({ "aria-label": "Source", "aria-describedby": "source-keys", tabindex: "0" }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange();
        }),
        lineTracking(onLine),
        extensions,
      ],
    }),
  });
}

export function createAssemblyView({ parent }, { onLine, extensions = [] }) {
  return new EditorView({
    parent,
    state: EditorState.create({
      doc: "",
      extensions: [
        lineNumbers(),
        specialChars,
        drawSelection(),
        EditorState.readOnly.of(true),
        asmLanguage,
        syntaxHighlighting(colours),
        linkedMarks,
        theme,
        // Focusable, so that the keyboard can scroll it.
        EditorView.contentAttributes.of({ "aria-label": "Assembly", "aria-readonly": "true", tabindex: "0" }),
        lineTracking(onLine),
        extensions,
      ],
    }),
  });
}

export function setText(view, text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// Like setText, but changes only the part between the longest common start
// and end of the old and new text: after an edit the assembly differs in a
// few lines, and the view redraws only those, and keeps its scroll place.
export function updateText(view, text) {
  const old = view.state.doc.toString();
  if (old === text) return;
  const limit = Math.min(old.length, text.length);
  let start = 0;
  while (start < limit && old.charCodeAt(start) === text.charCodeAt(start)) start++;
  let end = 0;
  while (end < limit - start && old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)) end++;
  view.dispatch({ changes: { from: start, to: old.length - end, insert: text.slice(start, text.length - end) } });
}

export function getText(view) {
  return view.state.doc.toString();
}
