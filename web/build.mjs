// Writes src/editor/language.js (the operators and keywords, as TERNC prints them) and
// bundles the page's modules into OUTDIR/playground.js with esbuild. The
// WebAssembly tools' factories stay out of the bundle: wasmtool.js imports
// them from the site at run time, by URL.
// Usage: node build.mjs OUTDIR TERNC   (TERNC: a native ternc or the WebAssembly ternc.mjs)
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { writeLanguage } from "./gen-language.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const [outdir, ternc] = process.argv.slice(2);
if (!outdir || !ternc) {
  console.error("usage: node build.mjs OUTDIR TERNC");
  process.exit(2);
}
await writeLanguage(ternc);
await build({
  entryPoints: [join(web, "src", "main.js")],
  outfile: join(outdir, "playground.js"),
  bundle: true,
  format: "esm",
  minify: true,
  sourcemap: true,
  target: ["es2020"],
  logLevel: "warning",
});
