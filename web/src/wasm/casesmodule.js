// The cases format and its comparisons, as tern-test has them (src/cases,
// built to cases.mjs + cases.wasm), for the page and for node: a thin layer
// over the three calls of src/cases/module.h. A case is the object the page
// keeps and its links carry ({name, input, expected, and its settings});
// the module reads it, so a setting the cases format gains needs nothing here.
//
//   const mod = await loadCasesModule({ factory: "wasm/cases.mjs" });
//   readCases(mod, text, "sum.cases")   -> [case, ...] (throws on a bad file)
//   prepareCase(mod, item)              -> {input: bytes, steps} (throws on a bad case)
//   compareCase(mod, item, outputBytes) -> {verdict: "PASS"} or {verdict: "FAIL", diff}

import { loadLibrary, toBytes } from "./wasmtool.js";

// loadCasesModule({factory, wasm}) -> Promise of the module; as
// loadMachineModule: the factory or its URL, the wasm as a URL, bytes or a
// compiled module (found beside a factory URL when left out).
export function loadCasesModule({ factory, wasm } = {}) {
  return loadLibrary({ factory, wasm, name: "cases" });
}

// Calls fn with each of the byte strings copied into the module's memory
// (pointer, length, ...) and reads the JSON reply.
function call(mod, fn, ...blocks) {
  const pointers = [];
  try {
    const args = [];
    for (const block of blocks) {
      const bytes = toBytes(block);
      // One byte more for the text's NUL, where a call reads it as a C string.
      const pointer = mod._malloc(bytes.length + 1);
      if (pointer === 0) throw new Error("the cases module is out of memory");
      pointers.push(pointer);
      mod.HEAPU8.set(bytes, pointer);
      mod.HEAPU8[pointer + bytes.length] = 0;
      args.push(pointer, bytes.length);
    }
    return JSON.parse(mod.UTF8ToString(fn(...args)));
  } finally {
    for (const pointer of pointers) mod._free(pointer);
  }
}

// The cases of a cases file's text; path: where its file= paths start.
// Throws an Error naming the line of the first problem.
export function readCases(mod, text, path = "") {
  const reply = call(mod, (t, n, p) => mod._tern_cases_read(t, n, p), text, path);
  if (reply.error) {
    const where = reply.error.line > 0 ? `${path}:${reply.error.line}: ` : path ? `${path}: ` : "";
    throw new Error(`${where}${reply.error.message}`);
  }
  return reply.cases;
}

// What a run of the case needs: the input's bytes as the program gets them
// and its step budget. Throws an Error for a case the format refuses.
export function prepareCase(mod, item) {
  const reply = call(mod, (j, n) => mod._tern_cases_prepare(j, n), JSON.stringify(item));
  if (reply.error) throw new Error(reply.error);
  return { ...reply, input: new TextEncoder().encode(reply.input) };
}

// The verdict on the output (bytes as DOS wrote them); throws as prepareCase.
export function compareCase(mod, item, output) {
  const reply = call(mod, (j, n, o, m) => mod._tern_cases_compare(j, n, o, m), JSON.stringify(item), output);
  if (reply.error) throw new Error(reply.error);
  return reply;
}
