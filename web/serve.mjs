// A small static server for the built site, bound to 127.0.0.1. It sends
// the build's gzip or brotli copy of a file to a browser that takes it, an
// ETag with every file and 304 to a request that already has it; files
// with a hash in their name may be kept for good, the others are checked.
// Usage: node serve.mjs DIR PORT   (PORT 0: any free port, printed)
import { createServer } from "node:http";
import { realpathSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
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

// A name the build gave a hash of the file's bytes (playground.HASH.js).
const HASHED = /\.[0-9a-f]{12}\.[a-z]+$/;

// The copy of FILE to send for ACCEPT (the Accept-Encoding header):
// {path, encoding} with encoding "br", "gzip" or "" (the file itself).
async function variant(file, accept) {
  const taken = new Map(accept.split(",").map((part) => {
    const [name, ...params] = part.trim().toLowerCase().split(";");
    const q = params.map((p) => /^\s*q=([\d.]+)\s*$/.exec(p)?.[1]).find((v) => v !== undefined);
    return [name.trim(), q === undefined ? 1 : Number(q)];
  }));
  const takes = (name) => (taken.get(name) ?? 0) > 0;
  for (const [encoding, suffix] of [["br", ".br"], ["gzip", ".gz"]]) {
    if (!takes(encoding)) continue;
    try {
      await stat(file + suffix);
      return { path: file + suffix, encoding };
    } catch {
      // No such copy: the next, or the file itself.
    }
  }
  return { path: file, encoding: "" };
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
      const info = await stat(file);
      if (!info.isFile()) throw new Error("not a file");
      const sent = await variant(file, String(request.headers["accept-encoding"] ?? ""));
      const sentInfo = sent.path === file ? info : await stat(sent.path);
      const etag = `"${info.size.toString(36)}-${Math.floor(info.mtimeMs).toString(36)}${sent.encoding ? `-${sent.encoding}` : ""}"`;
      const headers = {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Cache-Control": HASHED.test(file) ? "public, max-age=31536000, immutable" : "no-cache",
        ETag: etag,
        Vary: "Accept-Encoding",
      };
      if (sent.encoding) headers["Content-Encoding"] = sent.encoding;
      const known = String(request.headers["if-none-match"] ?? "").split(/\s*,\s*/);
      if (known.includes(etag) || known.includes(`W/${etag}`)) {
        response.writeHead(304, headers).end();
        return;
      }
      headers["Content-Length"] = sentInfo.size;
      response.writeHead(200, headers);
      response.end(request.method === "HEAD" ? undefined : await readFile(sent.path));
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
