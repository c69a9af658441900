// "Hide frame" in the Assembly pane: the fixed lines ternc writes around
// every program (the model, the segments, the library's names, main's set-up
// and its exit) folded away, so only the program's own code shows. The text
// stays as it is: line numbers, line links and the current step are kept.

import { StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";
import { FRAME } from "./frame.js";

const setHidden = StateEffect.define();

// The 1-based [first, last] line ranges of TEXT that are the frame: the head
// at the start, the code part after the declarations, the tail at the end.
export function frameRanges(text) {
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  const at = (from, part) => part.every((line, i) => lines[from + i] === line);
  const ranges = [];
  if (at(0, FRAME.head)) ranges.push([1, FRAME.head.length]);
  const start = ranges.length > 0 ? FRAME.head.length : 0;
  for (let i = start; i + FRAME.code.length <= lines.length; i++) {
    if (at(i, FRAME.code)) {
      ranges.push([i + 1, i + FRAME.code.length]);
      break;
    }
  }
  const tailFrom = lines.length - FRAME.tail.length;
  if (tailFrom >= 0 && at(tailFrom, FRAME.tail)) ranges.push([tailFrom + 1, lines.length]);
  return ranges;
}

function decorations(doc) {
  const ranges = frameRanges(doc.toString()).map(([first, last]) =>
    Decoration.replace({ block: true }).range(doc.line(first).from, doc.line(last).to));
  return Decoration.set(ranges, true);
}

const frameField = StateField.define({
  create: () => ({ hidden: false, deco: Decoration.none }),
  update(value, transaction) {
    let hidden = value.hidden;
    for (const effect of transaction.effects) if (effect.is(setHidden)) hidden = effect.value;
    if (hidden === value.hidden && !(hidden && transaction.docChanged)) return value;
    return { hidden, deco: hidden ? decorations(transaction.state.doc) : Decoration.none };
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.deco),
});

// The extension for the Assembly view.
export const frameFilter = frameField;

export function hideFrame(view, hidden) {
  view.dispatch({ effects: setHidden.of(hidden) });
}
