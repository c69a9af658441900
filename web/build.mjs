// Writes src/editor/language.js (the operators, from the compiler's sources) and
// bundles the page's modules into OUTDIR/playground.js with esbuild. The
// WebAssembly tools' factories stay out of the bundle: wasmtool.js imports
// them from the site at run time, by URL.
// Usage: node build.mjs OUTDIR
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { writeLanguage } from "./gen-language.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const outdir = process.argv[2];
if (!outdir) {
  console.error("usage: node build.mjs OUTDIR");
  process.exit(2);
}
writeLanguage();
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
