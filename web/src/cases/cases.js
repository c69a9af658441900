// The Cases panel: cases (an input and its expected output) that the user
// adds, edits and removes; Check runs the program on each and shows "N of M
// passed, P of Q points" and, for each failure, expected against got. An
// exercise's cases (teacher: true, from an exercise link or a cases file)
// are shown read-only, and its hidden ones only as "hidden case K": their
// expected output is not in the page, only a salted hash of it. The user's
// own cases are marked as theirs and carry the editor of their settings. Clicking a case's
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
  // A hidden case of a link carries its expected output only as a hash.
  if (typeof kept.salt === "string" && typeof kept.hash === "string") delete kept.expected;
  return kept;
}

// The page's own marks on a case (a teacher's case, a hidden one, a hidden
// case's salt and hash, the input rule) are not settings the cases module reads.
const PAGE_KEYS = ["teacher", "hidden", "salt", "hash", "input_rule"];

function caseForModule(item) {
  const settings = { ...item };
  for (const key of PAGE_KEYS) delete settings[key];
  return settings;
}

// What a case is worth; 1 unless it says.
export function casePoints(item) {
  return item.points ?? 1;
}

// "N of M passed, P of Q points"
export function summaryText(cases, passed) {
  const most = cases.reduce((sum, item) => sum + casePoints(item), 0);
  const got = cases.reduce((sum, item, index) => sum + (passed[index] ? casePoints(item) : 0), 0);
  return `${passed.filter(Boolean).length} of ${cases.length} passed, ${got} of ${most} points`;
}

const COMPARISONS = ["numbers", "lines", "exact"];
const DEFAULT_STEPS = 1000000;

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

  // The editor of an own case's settings: name, points, comparison, budget, hidden.
  function settingsEditor(item, k) {
    // Folded away until asked for: the case's texts come first.
    const box = element("details", { className: "case-settings" });
    box.append(element("summary", { textContent: "settings", "aria-label": `Case ${k} settings` }));
    const field = (label, control) => {
      const wrap = element("label", { className: "case-setting" });
      wrap.append(element("span", { textContent: label }), control);
      box.append(wrap);
      return control;
    };
    const name = field("name", element("input", { type: "text", value: item.name ?? "", "aria-label": `Case ${k} name` }));
    name.addEventListener("input", () => {
      const words = name.value.trim().split(/\s+/).filter(Boolean).join(" ");
      if (words) item.name = words;
      else delete item.name;
      changed();
    });
    const points = field("points", element("input", { type: "number", min: 0, max: 1000000, step: 1,
                                                      value: String(casePoints(item)), "aria-label": `Case ${k} points` }));
    points.addEventListener("input", () => {
      const value = Number(points.value);
      if (Number.isInteger(value) && value >= 0 && value <= 1000000) item.points = value;
      changed();
    });
    const compare = field("compare", element("select", { "aria-label": `Case ${k} comparison` }));
    for (const mode of COMPARISONS) compare.append(element("option", { value: mode, textContent: mode }));
    compare.value = item.compare ?? "numbers";
    compare.addEventListener("change", () => {
      item.compare = compare.value;
      changed();
    });
    const steps = field("steps", element("input", { type: "number", min: 1, step: 1, value: String(item.steps ?? DEFAULT_STEPS),
                                                    "aria-label": `Case ${k} budget` }));
    steps.addEventListener("input", () => {
      const value = Number(steps.value);
      if (Number.isInteger(value) && value >= 1 && value <= 1e12) item.steps = value;
      changed();
    });
    const hidden = field("hidden", element("input", { type: "checkbox", checked: item.hidden === true,
                                                      "aria-label": `Case ${k} hidden` }));
    hidden.addEventListener("change", () => {
      if (hidden.checked) item.hidden = true;
      else delete item.hidden;
      changed();
    });
    return box;
  }

  function render() {
    root.replaceChildren();
    panel.cases.forEach((item, index) => {
      const k = index + 1;
      const own = item.teacher !== true;
      const held = !own && item.hidden === true;
      const row = element("li", { className: `case ${own ? "own" : "teacher"}${held ? " hidden-case" : ""}` });
      const head = element("div", { className: "case-head" });
      const result = element("span", { className: "case-result" });
      const worth = element("span", { className: "case-points", textContent: `${casePoints(item)} ${casePoints(item) === 1 ? "point" : "points"}` });
      const diff = element("pre", { className: "case-diff" });
      if (held) {
        // Neither its input nor its expected output is shown, nor put into Input.
        head.append(element("span", { className: "case-title", textContent: `hidden case ${k}` }), result, worth);
        row.append(head, diff);
        root.append(row);
        return;
      }
      const title = item.name ? `Case ${k}: ${item.name}` : `Case ${k}`;
      const load = element("button", { type: "button", className: "case-load", textContent: title,
                                       title: "Put this case's input into Input" });
      load.addEventListener("click", () => {
        options.inputBox.value = item.input;
        options.inputBox.dispatchEvent(new Event("input", { bubbles: true }));
      });
      head.append(load);
      if (own) head.append(element("span", { className: "case-owner", textContent: "yours" }));
      head.append(result, worth);
      if (own) {
        const remove = element("button", { type: "button", className: "case-remove", textContent: "Remove",
                                           "aria-label": `Remove case ${k}` });
        remove.addEventListener("click", () => {
          panel.cases.splice(index, 1);
          render();
          changed();
        });
        head.append(remove);
      }
      const input = element("textarea", { className: "case-input", value: item.input, spellcheck: false, readOnly: !own,
                                          "aria-label": `Case ${k} input`, placeholder: "input" });
      const expected = element("textarea", { className: "case-expected", value: item.expected, spellcheck: false, readOnly: !own,
                                             "aria-label": `Case ${k} expected`, placeholder: "expected output" });
      input.addEventListener("input", () => {
        item.input = input.value;
        changed();
      });
      expected.addEventListener("input", () => {
        item.expected = expected.value;
        changed();
      });
      row.append(head);
      if (own) row.append(settingsEditor(item, k));
      row.append(input, expected, diff);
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
    const passed = cases.map(() => false);
    const prepared = await options.prepare();
    if (prepared.message) {
      cases.forEach((_, index) => showResult(index, "ERROR", prepared.message));
    } else {
      for (let index = 0; index < cases.length; index++) {
        const item = cases[index];
        if (item.hash !== undefined) {
          showResult(index, "ERROR", "a hidden case is judged by tern-test, not on this page");
          continue;
        }
        options.summary.textContent = `checking ${index + 1} of ${cases.length}...`;
        const ran = await prepared.run(caseForModule(item));
        if (ran.verdict === "PASS") passed[index] = true;
        // What an ERROR's program wrote before it stopped, when it wrote anything.
        const got = decoder.decode(ran.output).replace(/\r\n/g, "\n");
        showResult(index, ran.verdict, ran.verdict === "ERROR" && got ? `${ran.reason}\ngot so far:\n${got}` : ran.reason);
      }
    }
    options.summary.textContent = summaryText(cases, passed);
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
