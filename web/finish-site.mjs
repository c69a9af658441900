// The last step of tools/build-web, over the copied site in OUTDIR:
// - the bundle and the style sheet get names with a hash of their bytes
//   (playground.HASH.js, style.HASH.css), which index.html is rewritten to
//   load, so that a server may let browsers keep them for good;
// - the WebAssembly tools (wasm/NAME.mjs and NAME.wasm) get hashed names
//   too, and wasm/names.json maps each plain name to its hashed one, for
//   the loaders (web/src/wasm/tools.js) to find them by;
// - files.json lists what the service worker keeps on install: every file
//   but DOSBox's, which is fetched (and then kept) only once it is chosen;
// - sw.js gets the site's version, a hash over every file, so that a new
//   build replaces the cache the old one filled;
// - every text or WebAssembly file of 1 KB or more gets a gzip (.gz) and a
//   brotli (.br) copy beside it, which web/serve.mjs sends to browsers that
//   take them.
// Usage: node finish-site.mjs OUTDIR
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const COMPRESSED = /\.(html|js|mjs|css|wasm|json|svg|asm|txt|map)$/;
const MIN_COMPRESSED = 1024;
// Loaded only when the learner chooses Run in DOSBox.
const ON_DEMAND = /^emulators\//;

const hash = (bytes) => createHash("sha256").update(bytes).digest("hex").slice(0, 12);

function listFiles(dir, root = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path, root) : [relative(root, path).split(sep).join("/")];
  });
}

// Renames NAME (a file of OUT) to NAME with its hash before the extension,
// its source map with it, and points index.html at the new name.
function hashName(out, name) {
  const path = join(out, name);
  const bytes = readFileSync(path);
  const dot = name.lastIndexOf(".");
  const hashed = `${name.slice(0, dot)}.${hash(bytes)}${name.slice(dot)}`;
  let text = bytes.toString("utf8");
  if (listFiles(out).includes(`${name}.map`)) {
    renameSync(join(out, `${name}.map`), join(out, `${hashed}.map`));
    text = text.replace(`sourceMappingURL=${name}.map`, `sourceMappingURL=${hashed}.map`);
  }
  writeFileSync(join(out, hashed), text);
  rmSync(path);
  const index = join(out, "index.html");
  const html = readFileSync(index, "utf8");
  if (!html.includes(`"${name}"`)) throw new Error(`finish-site: index.html does not load ${name}`);
  writeFileSync(index, html.replaceAll(`"${name}"`, `"${hashed}"`));
}

// The tools of OUT/wasm under hashed names; writes wasm/names.json.
function hashTools(out) {
  const names = {};
  for (const name of listFiles(join(out, "wasm")).filter((file) => /^[^/]+\.(mjs|wasm)$/.test(file)).sort()) {
    const path = join(out, "wasm", name);
    const dot = name.lastIndexOf(".");
    names[name] = `${name.slice(0, dot)}.${hash(readFileSync(path))}${name.slice(dot)}`;
    renameSync(path, join(out, "wasm", names[name]));
  }
  if (!names["machine.wasm"]) throw new Error("finish-site: wasm/ holds no machine.wasm");
  writeFileSync(join(out, "wasm", "names.json"), JSON.stringify(names, null, 1) + "\n");
}

export function finishSite(out) {
  // What an earlier build made from its files goes first: it is remade below.
  for (const name of listFiles(out))
    if (/\.(gz|br)$/.test(name) || /^(playground|style|wasm\/[^/]+)\.[0-9a-f]{12}\./.test(name)) rmSync(join(out, name));
  hashTools(out);
  hashName(out, "playground.js");
  hashName(out, "style.css");

  const files = listFiles(out).filter((name) => !name.endsWith(".map") && name !== "files.json" && name !== "sw.js").sort();
  writeFileSync(join(out, "files.json"), JSON.stringify(files.filter((name) => !ON_DEMAND.test(name))) + "\n");
  const version = hash(Buffer.concat(files.map((name) => Buffer.concat([Buffer.from(name), readFileSync(join(out, name))]))));
  const sw = readFileSync(join(out, "sw.js"), "utf8");
  if (!sw.includes('"tern-playground"')) throw new Error("finish-site: sw.js names no cache");
  writeFileSync(join(out, "sw.js"), sw.replace('"tern-playground"', `"tern-playground-${version}"`));

  for (const name of listFiles(out)) {
    if (!COMPRESSED.test(name)) continue;
    const path = join(out, name);
    if (statSync(path).size < MIN_COMPRESSED) continue;
    const bytes = readFileSync(path);
    writeFileSync(`${path}.gz`, gzipSync(bytes, { level: 9 }));
    writeFileSync(`${path}.br`, brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 10, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    }));
  }
}

if (process.argv[1]?.endsWith("finish-site.mjs")) {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node finish-site.mjs OUTDIR");
    process.exit(2);
  }
  finishSite(out);
}
