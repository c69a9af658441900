// The learner's draft, kept in the browser's local storage as it is typed,
// so that a reload, a crash or a closed tab loses nothing. A draft is a set
// of named text fields (the source, the input, and whatever other panes
// register); each pane registers its field with a getter and a setter and
// calls draftChanged() when it changes.
//
// Besides the draft there is one slot for the work put aside: what an
// example, an opened file or a shared link replaced, one click away.

const DRAFT_KEY = "tern-draft";
const ASIDE_KEY = "tern-draft-aside";
// Long enough to keep a fast typist from writing storage on every key,
// short enough that a reload right after typing finds the text.
const SAVE_DELAY_MS = 150;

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
    else store.setItem(key, JSON.stringify(draft));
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

// A field changed: the draft is written soon.
export function draftChanged() {
  clearTimeout(timer);
  timer = setTimeout(saveDraft, SAVE_DELAY_MS);
}

export function saveDraft() {
  clearTimeout(timer);
  timer = 0;
  return write(DRAFT_KEY, currentDraft());
}

// The draft kept by an earlier visit, or null.
export function keptDraft() {
  return read(DRAFT_KEY);
}

// Puts DRAFT aside (replacing what was aside) so it can be brought back.
export function putAside(draft) {
  return write(ASIDE_KEY, draft);
}

export function asideDraft() {
  return read(ASIDE_KEY);
}

export function dropAside() {
  write(ASIDE_KEY, null);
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
