// The Tree view beside the assembly: the parse tree of the current source as
// `ternc --tree` prints it (a second run of the WebAssembly ternc), one node
// per row, indented by depth. Pointing at a node reports its source line, so
// the page can light that line and the assembly written for it.

import { runWasmTool } from "../wasm/tools.js";

const SOURCE_PATH = "prog.tern";
const decoder = new TextDecoder();
// Rows shown at most; a larger tree says how many more it has.
export const TREE_ROW_LIMIT = 20000;

// One row of `ternc --tree`: "  SUB '-' 3", "[40] IDENT 'a' 7 negative",
// "BLOCK". -> {depth, kind, text, line, negative} (text null for a node
// without one, line 0 for a node without its own line), or null.
export function parseTreeRow(row) {
  const m = /^( *)(?:\[(\d+)\] )?([A-Z][A-Z0-9]*)(?: '([^']*)')?(?: (\d+))?( negative)?$/.exec(row);
  if (!m) return null;
  return {
    depth: m[2] !== undefined ? Number(m[2]) : m[1].length / 2,
    kind: m[3],
    text: m[4] ?? null,
    line: m[5] !== undefined ? Number(m[5]) : 0,
    negative: m[6] !== undefined,
  };
}

// -> {status, text, error}: the tree as text, with the run's status.
export async function treeOf(source) {
  const run = await runWasmTool("ternc", {
    args: ["--tree", SOURCE_PATH],
    files: { [SOURCE_PATH]: source },
  });
  return { status: run.status, text: run.stdout ? decoder.decode(run.stdout) : "", error: run.error };
}

// The toggle button shows and hides the view; while it is hidden nothing is
// run. onLine(line) is called with a node's source line as the pointer moves
// over the rows (null when it leaves them), and as the arrow keys move the
// current node.
export function createTreeView({ button, container }, { onLine }) {
  const view = { shown: false, source: null, pending: null, line: null };

  function report(line) {
    if (line === view.line) return;
    view.line = line;
    onLine(line);
  }

  function render(result) {
    const rows = result.text.split("\n");
    if (rows[rows.length - 1] === "") rows.pop();
    const items = [];
    for (const row of rows.slice(0, TREE_ROW_LIMIT)) {
      const node = parseTreeRow(row);
      const item = document.createElement("div");
      item.className = "tree-node";
      item.setAttribute("role", "treeitem");
      if (node) {
        item.setAttribute("aria-level", String(node.depth + 1));
        if (node.line > 0) item.dataset.line = String(node.line);
      }
      item.textContent = row;
      items.push(item);
    }
    if (rows.length > TREE_ROW_LIMIT) {
      const note = document.createElement("div");
      note.className = "tree-note";
      note.textContent = `... ${rows.length - TREE_ROW_LIMIT} more nodes`;
      items.push(note);
    }
    if (result.error) {
      const note = document.createElement("div");
      note.className = "tree-note";
      note.textContent = `ternc --tree did not finish: ${result.error}`;
      items.push(note);
    } else if (rows.length === 0) {
      const note = document.createElement("div");
      note.className = "tree-note";
      note.textContent = result.status === 0 ? "(empty program: no nodes)" : "(no tree: see Messages)";
      items.push(note);
    }
    container.replaceChildren(...items);
    container.dataset.source = view.source;
    // The tests wait for this: the tree of the latest source is shown.
    document.body.dataset.tree = String(performance.now());
  }

  // One run at a time; the latest source is run after the one in progress.
  async function refresh() {
    if (!view.shown || view.source === null || view.pending !== null) return;
    const source = view.source;
    view.pending = source;
    let result;
    try {
      result = await treeOf(source);
    } catch (error) {
      result = { status: null, text: "", error: `the compiler could not be loaded: ${error.message}` };
    }
    view.pending = null;
    if (source !== view.source) {
      refresh();
      return;
    }
    render(result);
  }

  function setShown(shown) {
    view.shown = shown;
    button.setAttribute("aria-pressed", shown ? "true" : "false");
    container.hidden = !shown;
    container.closest(".pane")?.classList.toggle("with-tree", shown);
    if (shown) refresh();
    else report(null);
  }

  const lineOf = (item) => (item && item.dataset.line ? Number(item.dataset.line) : null);

  // From the keyboard: the arrow keys, Home and End move the current node.
  function moveCurrent(key) {
    const items = [...container.querySelectorAll(".tree-node")];
    if (items.length === 0) return false;
    const at = items.findIndex((item) => item.getAttribute("aria-selected") === "true");
    const to = { ArrowDown: Math.min(at + 1, items.length - 1), ArrowUp: Math.max(at - 1, 0),
                 Home: 0, End: items.length - 1 }[key];
    if (to === undefined) return false;
    if (at >= 0) items[at].removeAttribute("aria-selected");
    items[to].setAttribute("aria-selected", "true");
    items[to].scrollIntoView({ block: "nearest" });
    report(lineOf(items[to]));
    return true;
  }

  button.addEventListener("click", () => setShown(!view.shown));
  container.addEventListener("mousemove", (event) => report(lineOf(event.target.closest?.(".tree-node"))));
  container.addEventListener("mouseleave", () => report(null));
  container.addEventListener("keydown", (event) => {
    if (moveCurrent(event.key)) event.preventDefault();
  });

  return {
    // The source the page compiled last; the tree follows it while shown.
    update(source) {
      view.source = source;
      refresh();
    },
  };
}
