// The Cases panel: cases (an input and its expected output) that the user
// adds, edits and removes; Check runs the program on each and shows "N of M
// passed" and, for each failure, expected against got. Clicking a case's
// name puts its input into the Input box, to run or step it there. Also the
// one-line task text above the editor, which travels in share links with the
// cases. Everything is shown through text properties, never as markup.

// A case as the page keeps it: its input and expected output as text, and
// everything else it came with (name, settings) kept as it is; the cases
// module reads the settings when the case is checked, so a setting it does
// not know is reported there, not dropped here.
function normalCase(item) {
  const kept = item !== null && typeof item === "object" && !Array.isArray(item) ? { ...item } : {};
  kept.input = String(kept.input ?? "");
  kept.expected = String(kept.expected ?? "");
  if (kept.name !== undefined) kept.name = String(kept.name);
  return kept;
}

const decoder = new TextDecoder();

function element(tag, props = {}) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "aria-label" || key === "title") node.setAttribute(key, value);
    else node[key] = value;
  }
  return node;
}

// root: the panel's list element; options:
//   inputBox: the Input textarea that a clicked case fills
//   addButton, checkButton, summary: the panel's controls
//   prepare(): async -> {run(case) -> Promise<{verdict, reason, output}>} or
//     {message}: builds the program once per Check (message: why it cannot
//     run); a run's verdict is PASS, FAIL (reason: expected against got) or
//     ERROR (reason: why it did not run or end), output its bytes
//   onChange(cases): after every edit by the user, for keeping drafts (more
//     listeners may be added later with the panel's onChange)
//   onCheck(): after a Check is shown (for tests: body data-checked)
// Returns {getCases, setCases, check, onChange(listener)}.
export function createCasesPanel({ list: root }, options) {
  const panel = { cases: [], checking: false, listeners: options.onChange ? [options.onChange] : [] };

  function changed() {
    clearResults();
    for (const listener of panel.listeners) listener(getCases());
  }

  // Whether any row shows a result: with none, an edit has nothing to clear
  // (a keystroke must not walk thousands of rows).
  let resultsShown = false;

  function clearResults() {
    options.summary.textContent = "";
    if (!resultsShown) return;
    resultsShown = false;
    for (const row of root.children) {
      row.querySelector(".case-result").textContent = "";
      row.querySelector(".case-diff").textContent = "";
      row.classList.remove("passed", "failed");
    }
  }

  function render() {
    root.replaceChildren();
    panel.cases.forEach((item, index) => {
      const k = index + 1;
      const row = element("li", { className: "case" });
      const head = element("div", { className: "case-head" });
      const load = element("button", { type: "button", className: "case-load", textContent: item.name ? `Case ${k}: ${item.name}` : `Case ${k}`,
                                       title: "Put this case's input into Input" });
      load.addEventListener("click", () => {
        options.inputBox.value = item.input;
        options.inputBox.dispatchEvent(new Event("input", { bubbles: true }));
      });
      const result = element("span", { className: "case-result" });
      const remove = element("button", { type: "button", className: "case-remove", textContent: "Remove",
                                         "aria-label": `Remove case ${k}` });
      remove.addEventListener("click", () => {
        panel.cases.splice(index, 1);
        render();
        changed();
      });
      head.append(load, result, remove);
      const input = element("textarea", { className: "case-input", value: item.input, spellcheck: false,
                                          "aria-label": `Case ${k} input`, placeholder: "input" });
      const expected = element("textarea", { className: "case-expected", value: item.expected, spellcheck: false,
                                             "aria-label": `Case ${k} expected`, placeholder: "expected output" });
      input.addEventListener("input", () => {
        item.input = input.value;
        changed();
      });
      expected.addEventListener("input", () => {
        item.expected = expected.value;
        changed();
      });
      const diff = element("pre", { className: "case-diff" });
      row.append(head, input, expected, diff);
      root.append(row);
    });
    options.checkButton.disabled = panel.checking || panel.cases.length === 0;
  }

  function getCases() {
    return panel.cases.map((item) => ({ ...item }));
  }

  function setCases(list) {
    panel.cases = Array.isArray(list) ? list.map(normalCase) : [];
    render();
    clearResults();
  }

  function showResult(index, outcome, text) {
    const row = root.children[index];
    if (!row) return;
    resultsShown = true;
    row.classList.toggle("passed", outcome === "PASS");
    row.classList.toggle("failed", outcome !== "PASS");
    row.querySelector(".case-result").textContent = outcome;
    row.querySelector(".case-diff").textContent = text;
  }

  async function check() {
    if (panel.checking || panel.cases.length === 0) return;
    panel.checking = true;
    options.checkButton.disabled = true;
    clearResults();
    const cases = getCases();
    options.summary.textContent = "checking...";
    let passed = 0;
    const prepared = await options.prepare();
    if (prepared.message) {
      cases.forEach((_, index) => showResult(index, "ERROR", prepared.message));
    } else {
      for (let index = 0; index < cases.length; index++) {
        const item = cases[index];
        options.summary.textContent = `checking ${index + 1} of ${cases.length}...`;
        const ran = await prepared.run(item);
        if (ran.verdict === "PASS") passed++;
        // What an ERROR's program wrote before it stopped, when it wrote anything.
        const got = decoder.decode(ran.output).replace(/\r\n/g, "\n");
        showResult(index, ran.verdict, ran.verdict === "ERROR" && got ? `${ran.reason}\ngot so far:\n${got}` : ran.reason);
      }
    }
    options.summary.textContent = `${passed} of ${cases.length} passed`;
    panel.checking = false;
    options.checkButton.disabled = panel.cases.length === 0;
    options.onCheck?.();
  }

  options.addButton.addEventListener("click", () => {
    panel.cases.push({ input: "", expected: "" });
    render();
    changed();
    root.lastElementChild?.querySelector(".case-input")?.focus();
  });
  options.checkButton.addEventListener("click", check);
  render();
  return { getCases, setCases, check, onChange: (listener) => panel.listeners.push(listener) };
}

// The task above the editor: a paragraph of several lines (line ends kept,
// CRs dropped), empty when there is none.
// Returns {getTask, setTask, onChange(listener)}; listeners hear the user's edits.
export function createTaskLine({ field: box }) {
  const listeners = [];
  box.addEventListener("input", () => {
    for (const listener of listeners) listener(box.value);
  });
  return {
    getTask: () => box.value,
    setTask: (text) => {
      box.value = String(text ?? "").replace(/\r\n?/g, "\n");
    },
    onChange: (listener) => listeners.push(listener),
  };
}
