// A small static server for the built site, bound to 127.0.0.1.
// Usage: node serve.mjs DIR PORT   (PORT 0: any free port, printed)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".asm": "text/plain; charset=utf-8",
  ".map": "application/json",
};

// Starts serving DIR; resolves to the server once it listens.
export function serveSite(dir, port) {
  const root = normalize(dir);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = normalize(join(root, path.endsWith("/") ? path + "index.html" : path));
    if (file !== root && !file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Cache-Control": "no-cache",
      });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
    }
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

// node serve.mjs DIR [PORT] [--say TEXT]: TEXT goes to standard error once
// the server listens.
if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir, port, flag, say] = process.argv.slice(2);
  if (!dir) {
    console.error("usage: node serve.mjs DIR [PORT] [--say TEXT]");
    process.exit(2);
  }
  try {
    const server = await serveSite(dir, Number(port ?? 8080));
    if (Number(port) === 0) console.log(`http://127.0.0.1:${server.address().port}/`);
    if (flag === "--say") console.error(say);
  } catch (error) {
    console.error(error.code === "EADDRINUSE" ? `serve: port ${port} is in use (try --port N)` : `serve: ${error.message}`);
    process.exit(1);
  }
}
