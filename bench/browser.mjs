// The built site served on a free local port and headless chromium for the
// page benchmarks (web.mjs, web-step.mjs, why-web.mjs):
//   const { url, browser, close } = await openSite(site);
// TERN_CHROMIUM names chromium (default /usr/bin/chromium).

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");

export async function openSite(site) {
  const { chromium } = await import(join(repo, "web", "node_modules", "playwright-core", "index.mjs"));
  const { serveSite } = await import(join(repo, "web", "serve.mjs"));
  const server = await serveSite(site, 0);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--disable-gpu", "--disable-quic"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: process.env.TERN_CHROMIUM ?? "/usr/bin/chromium", args });
  return {
    url,
    browser,
    async close() {
      await browser.close();
      server.close();
    },
  };
}
