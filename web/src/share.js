// Share links: the source and the input travel in the URL fragment (never
// sent to a server), each as base64url of its UTF-8 bytes. A link is data
// only; the page puts what it holds into text fields, never into markup.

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

export function shareFragment(source, input) {
  return `#source=${encode(source)}&input=${encode(input)}`;
}

// -> {source, input} or null when the fragment holds no program.
export function readFragment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  if (!params.has("source")) return null;
  try {
    return { source: decode(params.get("source")), input: decode(params.get("input") ?? "") };
  } catch {
    return null;
  }
}
