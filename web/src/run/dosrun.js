// Runs an .EXE program in DOS (DOSBox compiled to WebAssembly, from the npm
// package "emulators", loaded by a script tag as the global `emulators` the
// first time a run in DOSBox is asked for).
// Each run gets a new DOSBox instance: its files can be read only once.
// The autoexec runs the program with redirected input and output, then
// writes a marker file; the page polls the file tree for the marker. The
// autoexec must not end with "exit": the files would vanish with DOSBox.

export const OUTPUT_LIMIT = 1024 * 1024;
const POLL_MS = 15;
const MARKER = "DONE.TXT";

const DOSBOX_CONF = [
  "[sdl]", "output=surface",
  "[mixer]", "nosound=true",
  "[speaker]", "pcspeaker=false",
  "[cpu]", "cycles=max",
  "[autoexec]", "mount c .", "c:",
  "PROG.EXE < IN.TXT > OUT.TXT",
  `echo done > ${MARKER}`,
  "",
].join("\n");

function findFile(tree, name) {
  for (const node of tree?.nodes ?? []) if (node.name.toUpperCase() === name) return node;
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let loading = null;

// The global `emulators`, its script added to the page on first use.
export function loadDosbox() {
  if (globalThis.emulators) return Promise.resolve(globalThis.emulators);
  if (loading === null) {
    loading = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = new URL("emulators/emulators.js", document.baseURI).href;
      script.onload = () => (globalThis.emulators ? resolve(globalThis.emulators) : reject(new Error("emulators.js defined nothing")));
      script.onerror = () => reject(new Error("emulators/emulators.js could not be loaded"));
      document.head.append(script);
    });
    loading.catch(() => (loading = null));
  }
  return loading;
}

// DOS ends its lines with CR LF; the page shows plain LF, as tern-run does.
export function toLf(bytes) {
  const out = new Uint8Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 13 && bytes[i + 1] === 10) continue;
    out[n++] = bytes[i];
  }
  return out.slice(0, n);
}

// Starts a run; returns {done, stop}. done resolves to
// {output: Uint8Array|null, ended: "exit"|"limit"|"stopped"|"capped"|"error",
//  seconds, message}; on a stop, output is what was written before it.
// stop() ends the run at once.
export function runInDos(exe, input, limitSeconds) {
  let stopRequested = false;
  let wake = () => {};
  const stop = () => {
    stopRequested = true;
    wake();
  };
  const done = (async () => {
    const started = performance.now();
    const seconds = () => (performance.now() - started) / 1000;
    let ci = null;
    try {
      const emulators = await loadDosbox();
      // DOSBox's files are served from the site's emulators/ folder.
      emulators.pathPrefix = new URL("emulators/", document.baseURI).href;
      ci = await emulators.dosboxWorker([
        { dosboxConf: DOSBOX_CONF, jsdosConf: { version: "8" } },
        { path: "PROG.EXE", contents: exe },
        { path: "IN.TXT", contents: input },
      ]);
      // What the program wrote before a stop is kept (as much as the page shows).
      const writtenSoFar = async () => {
        try {
          const out = findFile(await ci.fsTree(), "OUT.TXT");
          return out ? toLf(await ci.fsReadFile("OUT.TXT")).subarray(0, OUTPUT_LIMIT) : new Uint8Array(0);
        } catch {
          return null;
        }
      };
      for (;;) {
        if (stopRequested) return { output: await writtenSoFar(), ended: "stopped", seconds: seconds() };
        if (seconds() >= limitSeconds) return { output: await writtenSoFar(), ended: "limit", seconds: seconds() };
        const tree = await ci.fsTree();
        const out = findFile(tree, "OUT.TXT");
        if (findFile(tree, MARKER)) {
          const output = toLf(out ? await ci.fsReadFile("OUT.TXT") : new Uint8Array(0));
          const capped = output.length > OUTPUT_LIMIT;
          return { output: capped ? output.subarray(0, OUTPUT_LIMIT) : output,
                   ended: capped ? "capped" : "exit", seconds: seconds() };
        }
        // The limit is on what the page shows, after CR LF becomes LF; twice
        // the limit in DOS bytes always holds that much.
        if (out && out.size > 2 * OUTPUT_LIMIT) {
          const output = toLf(await ci.fsReadFile("OUT.TXT"));
          return { output: output.subarray(0, OUTPUT_LIMIT), ended: "capped", seconds: seconds() };
        }
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, POLL_MS);
        });
      }
    } catch (error) {
      return { output: null, ended: "error", seconds: seconds(), message: String(error?.message ?? error) };
    } finally {
      // Ending the instance terminates its worker, also in an endless loop.
      if (ci) await Promise.race([ci.exit().catch(() => {}), sleep(2000)]);
    }
  })();
  return { done, stop };
}
