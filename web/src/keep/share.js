// Share links: the source and the input travel in the URL fragment (never
// sent to a server), each as base64url of its UTF-8 bytes; an exercise adds
// its cases (JSON) and the task the same way. A link is data only;
// the page puts what it holds into text fields, never into markup.

function encode(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Throws where the field is not base64url of UTF-8 text: a link cut short
// or mangled on its way.
function decode(field) {
  if (!/^[A-Za-z0-9_-]*$/.test(field) || field.length % 4 === 1) throw new Error("not base64url");
  const base64 = field.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4));
  const bytes = Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

// The longest URL browsers open (Chromium refuses longer ones).
export const LINK_LIMIT = 2 * 1024 * 1024;

// A size in characters or bytes for messages: "2.2 MB", "600 KB".
export function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1).replace(/\.0$/, "")} MB`;
  return `${Math.ceil(bytes / 1024)} KB`;
}

// exercise: {cases: [{input, expected, ...}], task}; either may be left out,
// and an empty list or task adds nothing to the link.
export function shareFragment(source, input, exercise = {}) {
  let fragment = `#source=${encode(source)}&input=${encode(input)}`;
  if (exercise.cases?.length) fragment += `&cases=${encode(JSON.stringify(exercise.cases))}`;
  if (exercise.task) fragment += `&task=${encode(exercise.task)}`;
  return fragment;
}

// -> {source, input} (with cases and task when the link holds them), or
// null when the fragment holds no program. A part that cannot be read comes
// back as null (cases and task: left out), with the reason in problem.
export function readFragment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (!params.has("source")) return null;
  const part = (name) => {
    try {
      return decode(params.get(name) ?? "");
    } catch {
      return null;
    }
  };
  const source = part("source");
  const input = part("input");
  if (source === null || input === null) {
    const damaged = source === null && input === null ? "its source and input are damaged" : source === null ? "its source is damaged" : "its input is damaged";
    return { source, input, problem: damaged };
  }
  const shared = { source, input };
  if (params.has("cases")) {
    let cases = null;
    try {
      cases = JSON.parse(part("cases"));
    } catch {
      // Not JSON: reported below as damaged.
    }
    if (Array.isArray(cases)) shared.cases = cases;
    else shared.problem = "its cases are damaged";
  }
  if (params.has("task")) {
    const task = part("task");
    if (task === null) shared.problem = "its task is damaged";
    else shared.task = task;
  }
  return shared;
}
