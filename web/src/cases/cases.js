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
// Rows to a block of the list, and a row's height (px) as the room of a
// block not yet built is reckoned.
const BLOCK = 100;
const ROW_HEIGHT = 110;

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
    for (const row of rows.values()) {
      if (row.result === null) continue;
      row.result = null;
      if (row.li) showRowResult(row);
    }
  }

  // The editor of an own case's settings: name, points, comparison, budget,
  // hidden. LABELLED collects its controls' labels, which say the case's
  // number (set by number()).
  function settingsEditor(item, labelled) {
    // Folded away until asked for: the case's texts come first.
    const box = element("details", { className: "case-settings" });
    const summary = element("summary", { textContent: "settings" });
    box.append(summary);
    labelled.push([summary, "settings"]);
    const field = (label, control, what) => {
      const wrap = element("label", { className: "case-setting" });
      wrap.append(element("span", { textContent: label }), control);
      box.append(wrap);
      labelled.push([control, what]);
      return control;
    };
    const name = field("name", element("input", { type: "text", value: item.name ?? "" }), "name");
    name.addEventListener("input", () => {
      const words = name.value.trim().split(/\s+/).filter(Boolean).join(" ");
      if (words) item.name = words;
      else delete item.name;
      const row = rows.get(item);
      number(row, row.k);
      changed();
    });
    const points = field("points", element("input", { type: "number", min: 0, max: 1000000, step: 1,
                                                      value: String(casePoints(item)) }), "points");
    points.addEventListener("input", () => {
      const value = Number(points.value);
      if (Number.isInteger(value) && value >= 0 && value <= 1000000) item.points = value;
      changed();
    });
    const compare = field("compare", element("select"), "comparison");
    for (const mode of COMPARISONS) compare.append(element("option", { value: mode, textContent: mode }));
    compare.value = item.compare ?? "numbers";
    compare.addEventListener("change", () => {
      item.compare = compare.value;
      changed();
    });
    const steps = field("steps", element("input", { type: "number", min: 1, step: 1, value: String(item.steps ?? DEFAULT_STEPS) }),
                        "budget");
    steps.addEventListener("input", () => {
      const value = Number(steps.value);
      if (Number.isInteger(value) && value >= 1 && value <= 1e12) item.steps = value;
      changed();
    });
    const hidden = field("hidden", element("input", { type: "checkbox", checked: item.hidden === true }), "hidden");
    hidden.addEventListener("change", () => {
      if (hidden.checked) item.hidden = true;
      else delete item.hidden;
      changed();
    });
    return box;
  }

  // Each case's row, kept by its case: {item, block, k (its number), result
  // ([outcome, text] of the latest Check, or null), and while it is built:
  // li, title (what shows "Case K: name"), labelled ([element, what] pairs,
  // each labelled "Case K what"), remove (its Remove button, if any)}.
  // An edit, an Add or a Remove touches only the rows it changes.
  const rows = new Map();
  // The rows are kept in blocks of up to BLOCK rows: {list (an <ol>), rows,
  // built}. Only the blocks in or near the list's view are built: with
  // thousands of cases the page holds a few hundred rows' controls, not tens
  // of thousands (the browser looks over every form control of the page on
  // each focus change and each control added, a second and more with
  // thousands), and a block out of view is not laid out either. A block
  // not built keeps the room its rows take.
  let blocks = [];
  const blockOf = new WeakMap(); // list -> block
  // A block is built once it comes near the view, and let go only once it
  // is well away from it (the focus not in it), so that rows do not come
  // and go while the list is scrolled a little.
  const near = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) buildBlock(blockOf.get(entry.target));
  }, { root, rootMargin: "100% 0px" });
  const away = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const block = blockOf.get(entry.target);
      if (!entry.isIntersecting && block.built && !block.list.contains(document.activeElement))
        unbuildBlock(block, entry.boundingClientRect.height);
    }
  }, { root, rootMargin: "1000% 0px" });
  const watcher = {
    observe: (target) => [near, away].forEach((o) => o.observe(target)),
    unobserve: (target) => [near, away].forEach((o) => o.unobserve(target)),
    disconnect: () => [near, away].forEach((o) => o.disconnect()),
  };

  function newBlock() {
    const list = element("ol", { className: "case-block" });
    const block = { list, rows: [], built: false };
    blockOf.set(list, block);
    blocks.push(block);
    root.append(list);
    return block;
  }

  function buildBlock(block) {
    if (!block || block.built) return;
    block.built = true;
    const fragment = document.createDocumentFragment();
    for (const row of block.rows) {
      makeRow(row);
      number(row, row.k);
      if (row.result) showRowResult(row);
      fragment.append(row.li);
    }
    // A block above the view that turns out taller or shorter than the room
    // it kept must not move the rows in view.
    const room = block.list.getBoundingClientRect();
    block.list.replaceChildren(fragment);
    block.list.style.height = "";
    if (room.bottom <= root.getBoundingClientRect().top + 1) root.scrollTop += block.list.offsetHeight - room.height;
  }

  function unbuildBlock(block, height) {
    block.built = false;
    block.list.style.height = `${height}px`;
    block.list.replaceChildren();
    for (const row of block.rows) row.li = row.title = row.remove = null;
  }

  // Writes K, the case's place in the list, into its row's labels.
  function number(row, k) {
    row.k = k;
    if (!row.li) return;
    if (row.held) {
      row.title.textContent = `hidden case ${k}`;
      return;
    }
    row.title.textContent = row.item.name ? `Case ${k}: ${row.item.name}` : `Case ${k}`;
    for (const [node, what] of row.labelled) node.setAttribute("aria-label", `Case ${k} ${what}`);
    row.remove?.setAttribute("aria-label", `Remove case ${k}`);
  }

  function showRowResult(row) {
    const [outcome, text] = row.result ?? ["", ""];
    row.li.classList.toggle("passed", outcome === "PASS");
    row.li.classList.toggle("failed", outcome !== "PASS" && outcome !== "");
    row.li.querySelector(".case-result").textContent = outcome;
    row.li.querySelector(".case-diff").textContent = text;
  }

  // Builds ROW's elements.
  function makeRow(row) {
    const item = row.item;
    const own = item.teacher !== true;
    const held = !own && item.hidden === true;
    const li = element("li", { className: `case ${own ? "own" : "teacher"}${held ? " hidden-case" : ""}` });
    const head = element("div", { className: "case-head" });
    const result = element("span", { className: "case-result" });
    const worth = element("span", { className: "case-points", textContent: `${casePoints(item)} ${casePoints(item) === 1 ? "point" : "points"}` });
    const diff = element("pre", { className: "case-diff" });
    Object.assign(row, { li, held, labelled: [], title: null, remove: null });
    if (held) {
      // Neither its input nor its expected output is shown, nor put into Input.
      row.title = element("span", { className: "case-title" });
      head.append(row.title, result, worth);
      li.append(head, diff);
      return;
    }
    row.title = element("button", { type: "button", className: "case-load", title: "Put this case's input into Input" });
    row.title.addEventListener("click", () => {
      options.inputBox.value = item.input;
      options.inputBox.dispatchEvent(new Event("input", { bubbles: true }));
    });
    head.append(row.title);
    if (own) head.append(element("span", { className: "case-owner", textContent: "yours" }));
    head.append(result, worth);
    if (own) {
      row.remove = element("button", { type: "button", className: "case-remove", textContent: "Remove" });
      row.remove.addEventListener("click", () => removeCase(item));
      head.append(row.remove);
    }
    const input = element("textarea", { className: "case-input", value: item.input, spellcheck: false, readOnly: !own,
                                        placeholder: "input" });
    const expected = element("textarea", { className: "case-expected", value: item.expected, spellcheck: false, readOnly: !own,
                                           placeholder: "expected output" });
    input.addEventListener("input", () => {
      item.input = input.value;
      changed();
    });
    expected.addEventListener("input", () => {
      item.expected = expected.value;
      changed();
    });
    li.append(head);
    if (own) li.append(settingsEditor(item, row.labelled));
    row.labelled.push([input, "input"], [expected, "expected"]);
    li.append(input, expected, diff);
  }

  // A row for ITEM at the end of the list (its last block, or a new one).
  function appendRow(item) {
    let block = blocks.at(-1);
    if (!block || block.rows.length >= BLOCK) block = newBlock();
    const row = { item, block, k: panel.cases.length, result: null, li: null };
    block.rows.push(row);
    rows.set(item, row);
    return row;
  }

  // The whole list, anew (a new set of cases): the first block is built at
  // once, the others as they come into view.
  function render() {
    watcher.disconnect();
    rows.clear();
    blocks = [];
    root.replaceChildren();
    panel.cases.forEach((item, index) => {
      appendRow(item).k = index + 1;
    });
    if (blocks.length > 0) buildBlock(blocks[0]);
    // The room of a block not built yet: its rows at the height of the first
    // block's (as they are drawn here), so that building it moves nothing.
    const first = blocks[0]?.list.offsetHeight ?? 0;
    const each = first > 0 ? first / blocks[0].rows.length : ROW_HEIGHT;
    for (const block of blocks) {
      if (!block.built) block.list.style.height = `${block.rows.length * each}px`;
      watcher.observe(block.list);
    }
    options.checkButton.disabled = panel.checking || panel.cases.length === 0;
  }

  // Remove: its row goes, and only the rows after it are numbered again.
  // Focus moves to the Remove button that took its place (or Add case).
  function removeCase(item) {
    const index = panel.cases.indexOf(item);
    if (index < 0) return;
    panel.cases.splice(index, 1);
    const row = rows.get(item);
    const block = row.block;
    block.rows.splice(block.rows.indexOf(row), 1);
    row.li?.remove();
    rows.delete(item);
    if (block.rows.length === 0) {
      watcher.unobserve(block.list);
      block.list.remove();
      blocks.splice(blocks.indexOf(block), 1);
    }
    for (let k = index; k < panel.cases.length; k++) number(rows.get(panel.cases[k]), k + 1);
    options.checkButton.disabled = panel.checking || panel.cases.length === 0;
    changed();
    // The next case's Remove button in its block, else the one before it, else Add case.
    const next = block.rows.find((other) => other.k > index && other.remove) ??
                 block.rows.findLast((other) => other.k <= index && other.remove);
    (next?.remove ?? options.addButton).focus();
  }

  function addCase() {
    const item = { input: "", expected: "" };
    panel.cases.push(item);
    const row = appendRow(item);
    if (!row.block.built) {
      watcher.observe(row.block.list);
      buildBlock(row.block);
    } else {
      makeRow(row);
      number(row, row.k);
      row.block.list.append(row.li);
    }
    options.checkButton.disabled = panel.checking;
    changed();
    row.li.querySelector(".case-input").focus();
  }

  function getCases() {
    return panel.cases.map((item) => ({ ...item }));
  }

  function setCases(list) {
    panel.cases = Array.isArray(list) ? list.map(normalCase) : [];
    render();
    clearResults();
  }

  function showResult(item, outcome, text) {
    const row = rows.get(item);
    if (!row) return;
    resultsShown = true;
    row.result = [outcome, text];
    if (row.li) showRowResult(row);
  }

  async function check() {
    if (panel.checking || panel.cases.length === 0) return;
    panel.checking = true;
    options.checkButton.disabled = true;
    clearResults();
    // The cases as they were when Check was pressed, and their rows.
    const items = panel.cases.slice();
    const cases = getCases();
    options.summary.textContent = "checking...";
    const passed = cases.map(() => false);
    const prepared = await options.prepare();
    if (prepared.message) {
      items.forEach((item) => showResult(item, "ERROR", prepared.message));
    } else {
      for (let index = 0; index < cases.length; index++) {
        const item = cases[index];
        options.summary.textContent = `checking ${index + 1} of ${cases.length}...`;
        const ran = await prepared.run(item);
        if (ran.verdict === "PASS") passed[index] = true;
        // What an ERROR's program wrote before it stopped, when it wrote anything.
        const got = decoder.decode(ran.output).replace(/\r\n/g, "\n");
        showResult(items[index], ran.verdict, ran.verdict === "ERROR" && got ? `${ran.reason}\ngot so far:\n${got}` : ran.reason);
      }
    }
    options.summary.textContent = summaryText(cases, passed);
    panel.checking = false;
    options.checkButton.disabled = panel.cases.length === 0;
    options.onCheck?.();
  }

  options.addButton.addEventListener("click", addCase);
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
