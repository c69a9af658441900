// The learner's draft, kept in the browser's local storage as it is typed,
// so that a reload, a crash or a closed tab loses nothing. A draft is a set
// of named text fields (the source, the input, and whatever other panes
// register); each pane registers its field with a getter and a setter and
// calls draftChanged() when it changes.
//
// Besides the draft there is a short list of the work put aside: what an
// example, an opened file, a shared link or another tab replaced, each one
// click away until the user dismisses it. Where the browser keeps nothing,
// the list lives in the tab's memory, and putAside says so.
//
// Two tabs share the one kept draft: each tab remembers that it wrote it
// last, and before writing over another tab's different draft it puts that
// one aside.

const DRAFT_KEY = "tern-draft";
const ASIDE_KEY = "tern-draft-aside";
const WRITER_KEY = "tern-draft-tab";
const ASIDE_MAX = 6;
let memoryAside = []; // the list, where storage keeps nothing
let onOtherTab = () => {};

// This tab's name, kept over its reloads.
const TAB = (() => {
  try {
    let name = globalThis.sessionStorage?.getItem("tern-tab");
    if (!name) {
      name = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
      globalThis.sessionStorage?.setItem("tern-tab", name);
    }
    return name;
  } catch {
    return "this tab";
  }
})();
// A draft is written at once on every change, so that another tab opened
// right after an edit (a link, a reload) finds it. Only a large one (a long
// list of cases) waits for a pause in typing, so that a keystroke stays fast.
const LARGE_DRAFT = 256 * 1024;
const SAVE_DELAY_MS = 150;
let lastSize = 0;

const fields = new Map(); // name -> {get, set}
let timer = 0;
let lastProblem = "";
let onProblem = () => {};

// The page's storage, or null where there is none (storage disabled).
function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(key) {
  try {
    const text = storage()?.getItem(key);
    if (!text) return null;
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
}

function write(key, draft) {
  const store = storage();
  let problem = "";
  try {
    if (!store) problem = "this browser keeps no local storage for the page";
    else if (draft === null) store.removeItem(key);
    else {
      const text = JSON.stringify(draft);
      if (key === DRAFT_KEY) lastSize = text.length;
      store.setItem(key, text);
    }
  } catch (error) {
    problem = `the browser refused to keep it (${error?.name ?? "error"})`;
  }
  if (problem !== lastProblem) {
    lastProblem = problem;
    onProblem(problem);
  }
  return problem === "";
}

let shown = {}; // the draft last shown, for fields registered after it

// Registers a field of the draft: get() returns its text, set(text) shows it.
// A pane that registers after the page restored a draft is given its text
// from that draft at once.
export function draftField(name, { get, set }) {
  fields.set(name, { get, set });
  if (typeof shown[name] === "string") set(shown[name]);
}

// Called with "" or a sentence when keeping the draft starts or stops failing.
export function onDraftProblem(callback) {
  onProblem = callback;
}

// The draft as the page holds it now: {field: text}.
export function currentDraft() {
  const draft = {};
  for (const [name, field] of fields) draft[name] = field.get();
  return draft;
}

// Shows DRAFT in the registered fields (fields it lacks are left as they are).
export function showDraft(draft) {
  shown = { ...shown, ...draft };
  for (const [name, field] of fields) if (typeof draft[name] === "string") field.set(draft[name]);
}

// A field changed: the draft is written now, or soon if it is large.
export function draftChanged() {
  clearTimeout(timer);
  timer = 0;
  if (lastSize < LARGE_DRAFT) saveDraft();
  else timer = setTimeout(saveDraft, SAVE_DELAY_MS);
}

export function saveDraft() {
  clearTimeout(timer);
  timer = 0;
  const draft = currentDraft();
  // Another tab's draft, different from this one: put aside, not lost.
  let writer = null;
  try {
    writer = storage()?.getItem(WRITER_KEY) ?? null;
  } catch {
    writer = null;
  }
  const stored = read(DRAFT_KEY);
  if (writer !== null && writer !== TAB && stored && !sameDraft(stored, draft)) {
    putAside(stored);
    onOtherTab();
  }
  const saved = write(DRAFT_KEY, draft);
  if (saved) {
    try {
      storage()?.setItem(WRITER_KEY, TAB);
    } catch {
      // Kept without its writer: the next tab to save treats it as its own.
    }
  }
  return saved;
}

// Called when this tab put another tab's draft aside.
export function onDraftFromOtherTab(callback) {
  onOtherTab = callback;
}

// The draft kept by an earlier visit, or null.
export function keptDraft() {
  return read(DRAFT_KEY);
}

// The programs put aside, the latest first: [{draft, at (ms since 1970)}].
export function asideList() {
  const kept = read(ASIDE_KEY);
  const list = Array.isArray(kept?.list) ? kept.list : kept && typeof kept.source === "string" ? [{ draft: kept, at: 0 }] : [];
  const stored = list.filter((entry) => entry && typeof entry.draft === "object" && entry.draft !== null);
  return storage() && stored.length > 0 ? stored : memoryAside.length > 0 ? memoryAside : stored;
}

function keepList(list) {
  memoryAside = list;
  return write(ASIDE_KEY, { list });
}

// Puts DRAFT aside, first in the list (the same draft is not listed twice;
// the oldest go past ASIDE_MAX). -> "kept" (in the browser's storage) or
// "memory" (in this tab only, where the browser keeps nothing).
export function putAside(draft) {
  const list = [{ draft, at: Date.now() }, ...asideList().filter((entry) => !sameDraft(entry.draft, draft))].slice(0, ASIDE_MAX);
  return keepList(list) ? "kept" : "memory";
}

// The latest program put aside, or null.
export function asideDraft() {
  return asideList()[0]?.draft ?? null;
}

// Takes entry INDEX off the list (all of them: INDEX undefined).
export function dropAside(index) {
  keepList(index === undefined ? [] : asideList().filter((_, i) => i !== index));
}

// Whether two drafts hold the same text in every field either has.
export function sameDraft(a, b) {
  for (const name of new Set([...Object.keys(a), ...Object.keys(b)])) if ((a[name] ?? "") !== (b[name] ?? "")) return false;
  return true;
}

// A page about to go away writes what is pending.
globalThis.addEventListener?.("pagehide", () => {
  if (timer) saveDraft();
});
globalThis.document?.addEventListener("visibilitychange", () => {
  if (timer && document.visibilityState === "hidden") saveDraft();
});
