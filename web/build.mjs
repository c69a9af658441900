// Writes src/editor/language.js (the operators and keywords, as TERNC prints
// them) and src/editor/frame.js, and bundles the page's modules into
// OUTDIR/playground.js with esbuild, and the workers of Check, Run and
// stepping into OUTDIR/checkworker.js, runworker.js and stepworker.js. The
// WebAssembly tools' factories stay out of the bundle: wasmtool.js imports
// them from the site at run time, by URL.
// Usage: node build.mjs OUTDIR TERNC   (TERNC: a native ternc or the WebAssembly ternc.mjs)
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { writeLanguage } from "./gen-language.mjs";
import { writeFrame } from "./gen-frame.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const [outdir, ternc] = process.argv.slice(2);
if (!outdir || !ternc) {
  console.error("usage: node build.mjs OUTDIR TERNC");
  process.exit(2);
}
await writeLanguage(ternc);
writeFrame();
const bundle = (entry, outfile) => build({
  entryPoints: [join(web, "src", ...entry)],
  outfile: join(outdir, outfile),
  bundle: true,
  format: "esm",
  minify: true,
  sourcemap: true,
  target: ["es2020"],
  logLevel: "warning",
});
await bundle(["main.js"], "playground.js");
await bundle(["cases", "checkworker.js"], "checkworker.js");
await bundle(["run", "runworker.js"], "runworker.js");
await bundle(["step", "stepworker.js"], "stepworker.js");
