// Share links: the source and the input travel in the URL fragment (never
// sent to a server), each as base64url of its UTF-8 bytes; an exercise adds
// its cases (JSON) and a one-line task the same way. A link is data only;
// the page puts what it holds into text fields, never into markup.

function encode(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function decode(field) {
  const base64 = field.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4));
  const bytes = Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

// exercise: {cases: [{input, expected, ...}], task}; either may be left out,
// and an empty list or task adds nothing to the link.
export function shareFragment(source, input, exercise = {}) {
  let fragment = `#source=${encode(source)}&input=${encode(input)}`;
  if (exercise.cases?.length) fragment += `&cases=${encode(JSON.stringify(exercise.cases))}`;
  if (exercise.task) fragment += `&task=${encode(exercise.task)}`;
  return fragment;
}

// -> {source, input} (with cases and task when the link holds them) or null
// when the fragment holds no program.
export function readFragment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (!params.has("source")) return null;
  try {
    const shared = { source: decode(params.get("source")), input: decode(params.get("input") ?? "") };
    if (params.has("cases")) {
      const cases = JSON.parse(decode(params.get("cases")));
      if (!Array.isArray(cases)) return null;
      shared.cases = cases;
    }
    if (params.has("task")) shared.task = decode(params.get("task"));
    return shared;
  } catch {
    return null;
  }
}
