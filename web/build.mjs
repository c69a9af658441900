// Bundles the page's modules into OUTDIR/playground.js with esbuild.
// Usage: node build.mjs OUTDIR
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = dirname(fileURLToPath(import.meta.url));
const outdir = process.argv[2];
if (!outdir) {
  console.error("usage: node build.mjs OUTDIR");
  process.exit(2);
}
await build({
  entryPoints: [join(web, "src", "main.js")],
  outfile: join(outdir, "playground.js"),
  bundle: true,
  format: "esm",
  minify: true,
  sourcemap: true,
  target: ["es2020"],
  // The tools' factories are loaded at run time from the site, not bundled.
  logLevel: "warning",
});
