// A small static server for the built site, bound to 127.0.0.1.
// Usage: node serve.mjs DIR PORT   (PORT 0: any free port, printed)
import { createServer } from "node:http";
import { realpathSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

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

// The file a request names under ROOT, or a status: 400 for a path that
// cannot be decoded, 403 for one that leaves ROOT.
function fileFor(root, url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, "http://x").pathname);
  } catch {
    return 400;
  }
  if (path.includes("\0")) return 400;
  const file = normalize(join(root, path.endsWith("/") ? path + "index.html" : path));
  return file === root || file.startsWith(root + sep) ? file : 403;
}

// Starts serving DIR; resolves to the server once it listens. No request,
// however malformed, ends the server.
export function serveSite(dir, port) {
  // Absolute and without a trailing separator, so that "site/" and "site"
  // serve the same files.
  const root = resolve(dir);
  const server = createServer(async (request, response) => {
    const file = fileFor(root, request.url ?? "/");
    if (typeof file === "number") {
      response.writeHead(file, { "Content-Type": "text/plain" }).end(file === 400 ? "bad request\n" : "forbidden\n");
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
  server.on("clientError", (error, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
    else socket.destroy();
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

// node serve.mjs DIR [PORT] [--print-url] [--say TEXT]: once the server
// listens, its URL goes to standard output (always for PORT 0, which picks
// a free one) and TEXT to standard error.
// Run as a program (not imported): the script named on the command line is
// this file, whatever path led to it (spaces, symlinks, "..").
function runAsProgram() {
  try {
    return process.argv[1] !== undefined && realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (runAsProgram()) {
  const [dir, port, ...flags] = process.argv.slice(2);
  if (!dir) {
    console.error("usage: node serve.mjs DIR [PORT] [--print-url] [--say TEXT]");
    process.exit(2);
  }
  const say = flags.includes("--say") ? flags[flags.indexOf("--say") + 1] : undefined;
  try {
    const server = await serveSite(dir, Number(port ?? 8080));
    if (Number(port) === 0 || flags.includes("--print-url")) console.log(`http://127.0.0.1:${server.address().port}/`);
    if (say !== undefined) console.error(say);
  } catch (error) {
    console.error(error.code === "EADDRINUSE" ? `serve: port ${port} is in use (try --port N)` : `serve: ${error.message}`);
    process.exit(1);
  }
}
