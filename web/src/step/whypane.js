// The why questions while stepping: the region "Why" shows the answer the
// stepper's record gives, each step it names a button that goes there, so a
// chain of stores can be followed link by link. The questions are asked from
// the Variables pane ("Why r?"), the source's gutter and a key ("Why line
// 5?"), each line of Output ("Why output line 2?"; a click on the line goes
// to the step that wrote it) and, once the run has stopped, "Why did it
// stop?". Everything is written as text, never as markup.

import { StateEffect, StateField } from "@codemirror/state";
import { EditorView, GutterMarker, gutter, keymap } from "@codemirror/view";

// The key that asks about the cursor's line in the Source pane.
export const WHY_LINE_KEY = { key: "Alt+W", codemirror: "Alt-w" };

// elements: {region, stop, line} (the answer's element, the "Why did it
// stop?" button and the "Why line N?" button for the cursor's line);
// stepper: {ask(question, count) -> Promise of the answer at that step
// ({question, lines: [{text, step, line}]}, as why.js's explain), goTo(step)}.
export function createWhyPane({ region, stop, line: lineButton }, stepper) {
  let view = null; // what the stepper last showed; null with no session
  let cursorLine = 1;
  let outputShown = null; // the output last drawn with its lines' buttons
  let drawn = null; // its first node, gone once another writes the pane
  let drawnLines = 0; // the finished lines drawn
  let partial = null; // the text node of the line being written
  let asking = 0; // the latest question's number: an older answer is not shown

  stop.addEventListener("click", () => ask("stop"));
  lineButton.addEventListener("click", () => ask(`line:${cursorLine}`));
  lineButton.title = `the source line with the cursor (${WHY_LINE_KEY.key} in the Source pane; or click the ? beside a line)`;

  function clear() {
    region.replaceChildren();
    delete region.dataset.question;
  }

  // The answer's lines, each step it names a button that goes there.
  function showAnswer(answer, count) {
    clear();
    if (!answer) {
      region.textContent = "(no answer: the run is not recorded)";
      return;
    }
    region.dataset.question = answer.question;
    const head = document.createElement("p");
    head.className = "why-at";
    head.textContent = `at step ${count}:`;
    region.append(head);
    for (const line of answer.lines) {
      const row = document.createElement("p");
      row.className = "why-line";
      const text = line.text.replace(/^ +/, "");
      row.style.paddingLeft = `${line.text.length - text.length}ch`;
      const named = line.step === null ? -1 : text.indexOf(`step ${line.step}`);
      if (line.step === null) {
        row.textContent = text;
      } else {
        const go = document.createElement("button");
        go.type = "button";
        go.className = "why-go";
        go.textContent = `step ${line.step}`;
        go.setAttribute("aria-label", `Go to step ${line.step}`);
        if (line.line !== null) go.title = `go to step ${line.step}, line ${line.line}`;
        go.addEventListener("click", () => stepper.goTo(line.step));
        if (named < 0) {
          row.append(text, " ", go);
        } else {
          row.append(text.slice(0, named), go, text.slice(named + `step ${line.step}`.length));
        }
      }
      region.append(row);
    }
  }

  async function ask(question) {
    if (view === null) return null;
    const mine = ++asking;
    const count = view.count;
    const answer = await stepper.ask(question, count);
    if (mine !== asking || view === null) return answer;
    // Asked while Continue runs: nothing to say until it pauses.
    if (answer === null && document.body.dataset.stepping === "continuing") return null;
    showAnswer(answer, count);
    document.body.dataset.whyAnswered = String(performance.now());
    return answer;
  }

  // Output while stepping: each finished line with its why button; a click
  // on the line's text goes to the step that wrote it. Output that only grew
  // gets its new lines added to those drawn.
  function showOutput(output, text) {
    let from = 0;
    if (drawn !== null && output.contains(drawn) && text.startsWith(outputShown)) {
      from = drawnLines;
      partial?.remove();
    } else {
      output.replaceChildren();
      drawn = null;
      drawnLines = 0;
    }
    const lines = text.split("\n");
    const last = lines.pop(); // the line being written, or ""
    const parts = [];
    lines.slice(from).forEach((line, k) => {
      const number = from + k + 1;
      const shown = document.createElement("span");
      shown.className = "output-line";
      shown.textContent = line;
      shown.title = "go to the step that wrote this line";
      shown.addEventListener("click", async () => {
        const answer = await ask(`output:${number}`);
        const step = answer?.lines[0]?.step;
        if (step !== null && step !== undefined) stepper.goTo(step);
      });
      // Its word is drawn by the style sheet, so that the pane's text stays the output's.
      const why = document.createElement("button");
      why.type = "button";
      why.className = "why-ask";
      why.setAttribute("aria-label", `Why output line ${number}?`);
      why.addEventListener("click", () => ask(`output:${number}`));
      parts.push(shown, why, "\n");
    });
    partial = last === "" ? null : document.createTextNode(last);
    if (partial !== null) parts.push(partial);
    output.append(...parts);
    outputShown = text;
    drawnLines = lines.length;
    drawn = output.firstChild;
  }

  return {
    ask,
    // The Source pane's cursor is on LINE.
    cursorAt(line) {
      cursorLine = line;
      lineButton.textContent = `Why line ${line}?`;
    },
    // The stepper's hooks.viewed: OUTPUT is the Output pane's element.
    viewed(next, output) {
      view = next;
      stop.hidden = next === null || next.stop === "running";
      lineButton.hidden = next === null;
      if (next === null) {
        asking++;
        clear();
        if (outputShown !== null) output.textContent = outputShown;
        outputShown = null;
        return;
      }
      if (next.output !== outputShown || (drawn !== null && !output.contains(drawn))) showOutput(output, next.output);
    },
  };
}

// The Source pane's "why" gutter: while stepping, a button "Why line N?"
// beside each line, and WHY_LINE_KEY asks about the cursor's line.
const setWhyOn = StateEffect.define();
const whyOnField = StateField.define({
  create: () => false,
  update(on, transaction) {
    for (const effect of transaction.effects) if (effect.is(setWhyOn)) on = effect.value;
    return on;
  },
});

class WhyLineMarker extends GutterMarker {
  constructor(line, onAsk) {
    super();
    this.line = line;
    this.onAsk = onAsk;
  }

  eq(other) {
    return other.line === this.line;
  }

  toDOM() {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "cm-tern-why-line";
    button.tabIndex = -1;
    button.textContent = "?";
    button.setAttribute("aria-label", `Why line ${this.line}?`);
    button.title = `Why line ${this.line}? (${WHY_LINE_KEY.key} on the cursor's line)`;
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => this.onAsk(this.line));
    return button;
  }
}

const whyGutterTheme = EditorView.theme({
  ".cm-tern-why .cm-gutterElement": { padding: "0 1px" },
  ".cm-tern-why-line": {
    font: "inherit", lineHeight: "inherit", border: "0", background: "none", color: "#1f4e8c",
    padding: "0 3px", cursor: "pointer",
  },
  ".cm-tern-why-line:hover": { background: "#dbe9f7" },
});

// ONASK(line) asks "line:N"; ONCURSOR(line) hears the cursor's line. The
// editor's gutters are hidden from assistive technology: the key and the
// Why pane's button for the cursor's line are the way there.
export function whyLineGutter(onAsk, onCursor) {
  return [
    whyOnField,
    EditorView.updateListener.of((update) => {
      if (update.selectionSet || update.docChanged || update.startState.doc.length === 0)
        onCursor(update.state.doc.lineAt(update.state.selection.main.head).number);
    }),
    whyGutterTheme,
    gutter({
      class: "cm-tern-why",
      lineMarker: (view, line) =>
        view.state.field(whyOnField) ? new WhyLineMarker(view.state.doc.lineAt(line.from).number, onAsk) : null,
      lineMarkerChange: (update) => update.transactions.some((t) => t.effects.some((e) => e.is(setWhyOn))),
    }),
    keymap.of([{
      key: WHY_LINE_KEY.codemirror,
      run: (view) => {
        if (!view.state.field(whyOnField)) return false;
        onAsk(view.state.doc.lineAt(view.state.selection.main.head).number);
        return true;
      },
    }]),
  ];
}

// Shows the gutter's buttons (while stepping) or hides them.
export function showWhyLines(view, on) {
  if (view.state.field(whyOnField, false) !== on) view.dispatch({ effects: setWhyOn.of(on) });
}
