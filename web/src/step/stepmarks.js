// The editors' parts of stepping through a program: the line about to run,
// lit in the Source and the Assembly pane, and the breakpoints, set and
// cleared by a click in the Source pane's breakpoint gutter. Breakpoints
// follow their lines through edits.

import { StateEffect, StateField, RangeSet, RangeSetBuilder } from "@codemirror/state";
import { EditorView, Decoration, GutterMarker, gutter } from "@codemirror/view";

const CURRENT_CLASS = "cm-tern-current";

const setCurrent = StateEffect.define();

const currentField = StateField.define({
  create: () => Decoration.none,
  update(marks, transaction) {
    marks = marks.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (!effect.is(setCurrent)) continue;
      const builder = new RangeSetBuilder();
      const doc = transaction.state.doc;
      const line = effect.value;
      if (line >= 1 && line <= doc.lines) {
        const from = doc.line(line).from;
        builder.add(from, from, Decoration.line({ class: CURRENT_CLASS }));
      }
      marks = builder.finish();
    }
    return marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const currentTheme = EditorView.theme({
  [`.${CURRENT_CLASS}`]: { backgroundColor: "#c8e6ff", boxShadow: "inset 3px 0 0 #1565c0" },
  ".cm-tern-breakpoints .cm-gutterElement": { width: "14px", cursor: "pointer", padding: "0 2px" },
  ".cm-tern-breakpoint": { color: "#c62828", fontSize: "12px", lineHeight: "inherit" },
  // An empty place shows where a click would set one.
  ".cm-tern-breakpoints .cm-gutterElement:not(:has(.cm-tern-breakpoint)):hover::before": { content: '"\u25cf"', color: "#e6a3a3", fontSize: "12px" },
});

// Lights LINE (1-based; 0 for none) as the one about to run, scrolled into view.
export function markCurrentLine(view, line) {
  const effects = [setCurrent.of(line)];
  const doc = view.state.doc;
  if (line >= 1 && line <= doc.lines) effects.push(EditorView.scrollIntoView(doc.line(line).from, { y: "nearest" }));
  view.dispatch({ effects });
}

export const currentLineMarks = [currentField, currentTheme];

// Breakpoints: a set of markers at the start of their lines.
const toggleBreakpoint = StateEffect.define();
const clearAll = StateEffect.define();

class BreakpointMarker extends GutterMarker {
  toDOM() {
    const dot = document.createElement("span");
    dot.className = "cm-tern-breakpoint";
    dot.textContent = "\u25cf";
    dot.title = "breakpoint (click to clear)";
    return dot;
  }
}
const breakpointMarker = new BreakpointMarker();

const breakpointField = StateField.define({
  create: () => RangeSet.empty,
  update(set, transaction) {
    set = set.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (effect.is(clearAll)) set = RangeSet.empty;
      if (!effect.is(toggleBreakpoint)) continue;
      const at = effect.value;
      let present = false;
      set.between(at, at, () => {
        present = true;
      });
      set = present ? set.update({ filter: (from) => from !== at })
                    : set.update({ add: [breakpointMarker.range(at)] });
    }
    return set;
  },
});

// The Source pane's gutter; ONCHANGE(lines) hears every change of the set.
export function breakpointGutter(onChange) {
  const toggle = (view, line) => {
    view.dispatch({ effects: toggleBreakpoint.of(line.from) });
    onChange(breakpointLines(view));
    return true;
  };
  return [
    breakpointField,
    gutter({
      class: "cm-tern-breakpoints",
      markers: (view) => view.state.field(breakpointField),
      initialSpacer: () => breakpointMarker,
      renderEmptyElements: true,
      domEventHandlers: { mousedown: toggle },
    }),
  ];
}

// The 1-based lines that hold a breakpoint, in order.
export function breakpointLines(view) {
  const lines = [];
  const doc = view.state.doc;
  view.state.field(breakpointField).between(0, doc.length, (from) => {
    lines.push(doc.lineAt(from).number);
  });
  return [...new Set(lines)];
}

export function setBreakpointLine(view, line) {
  const doc = view.state.doc;
  if (line >= 1 && line <= doc.lines) view.dispatch({ effects: toggleBreakpoint.of(doc.line(line).from) });
}

export function clearBreakpoints(view) {
  view.dispatch({ effects: clearAll.of(null) });
}
