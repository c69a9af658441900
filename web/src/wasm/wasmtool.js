// Runs the WebAssembly builds of the command-line tools (ternc, the
// translator, nasm) in the browser and in node, one run per call.
//
// Each tool is an emscripten ES-module factory beside its .wasm file. The
// tools keep run-wide state and leave through exit, so every run gets a fresh
// instance; the expensive part, compiling the WebAssembly.Module, is done once
// in loadTool. No dependencies and no bundler-specific code: the caller passes
// the factory (or its URL) and the wasm (a URL, its bytes or a compiled module).

// loadTool({factory, wasm, name}) -> tool
//   factory: the module factory function, or the URL of TOOL.mjs
//   wasm:    a URL of TOOL.wasm, its bytes (ArrayBuffer or typed array), or a
//            WebAssembly.Module; left out, it is found beside a factory URL
//   name:    the program name the tool sees as argv[0] (default: from the URL)
export async function loadTool({ factory, wasm, name } = {}) {
  let create = factory;
  let factoryUrl = null;
  if (typeof create !== "function") {
    factoryUrl = String(factory);
    // A relative URL means the same file to import() and to fetch().
    if (typeof location !== "undefined" && location.href)
      factoryUrl = new URL(factoryUrl, location.href).href;
    const imported = await import(factoryUrl);
    create = imported.default;
  }
  if (typeof create !== "function")
    throw new TypeError("loadTool: factory is neither a function nor the URL of a module factory");
  if (wasm === undefined) {
    if (factoryUrl === null)
      throw new TypeError("loadTool: give the wasm when the factory is a function");
    wasm = factoryUrl.replace(/\.m?js(?=$|[?#])/, ".wasm");
  }
  let module;
  if (wasm instanceof WebAssembly.Module) {
    module = wasm;
  } else if (typeof wasm === "string" || wasm instanceof URL) {
    const response = await fetch(wasm);
    if (!response.ok)
      throw new Error(`loadTool: ${wasm}: HTTP ${response.status}`);
    module = await WebAssembly.compile(await response.arrayBuffer());
  } else {
    module = await WebAssembly.compile(wasm);
  }
  if (name === undefined) {
    const from = factoryUrl ?? "tool";
    name = from.replace(/[?#].*$/, "").replace(/^.*\//, "").replace(/\.m?js$/, "");
  }
  return { create, module, name };
}

// loadLibrary({factory, wasm, name}) -> Promise of one instance of a module
// of exported functions and no main (the machine, the cases), which the
// caller keeps; as loadTool, whose compiled module the loader is handed, so
// it never fetches by itself.
export async function loadLibrary({ factory, wasm, name } = {}) {
  const { create, module: compiled } = await loadTool({ factory, wasm, name });
  return create({
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(compiled, imports).then((made) => receiveInstance(made, compiled));
      return {};
    },
  });
}

// -> a function that loads with load() on its first call and then gives
// the same promise; a failed load (say, offline before the first visit) is
// tried again on the next call.
export function loadOnce(load) {
  let loaded = null;
  return () => {
    if (loaded === null) {
      loaded = load();
      loaded.catch(() => (loaded = null));
    }
    return loaded;
  };
}

// A growing byte buffer for one output stream.
function byteSink() {
  let bytes = new Uint8Array(256);
  let length = 0;
  return {
    put(byte) {
      if (length === bytes.length) {
        const larger = new Uint8Array(bytes.length * 2);
        larger.set(bytes);
        bytes = larger;
      }
      bytes[length++] = byte & 0xff;
    },
    take() {
      return bytes.slice(0, length);
    },
  };
}

// Text as UTF-8, a typed array as its bytes; none gives no bytes.
export function toBytes(data) {
  if (data === undefined || data === null)
    return new Uint8Array(0);
  if (typeof data === "string")
    return new TextEncoder().encode(data);
  if (data instanceof Uint8Array)
    return data;
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

// Creates the folders above path in the tool's file system.
function makeParents(FS, path) {
  const parts = path.split("/").slice(0, -1);
  let folder = "";
  for (const part of parts) {
    if (part === "")
      continue;
    folder += "/" + part;
    try {
      FS.mkdir(folder);
    } catch {
      // It exists already.
    }
  }
}

function describe(error) {
  if (error instanceof RangeError)
    return `stack overflow: ${error.message}`;
  if (error instanceof WebAssembly.RuntimeError)
    return `the tool crashed: ${error.message}`;
  if (error instanceof Error)
    return `${error.name}: ${error.message}`;
  return `the tool failed: ${String(error)}`;
}

// runTool(tool, {args, files, outputs}) -> Promise of
//   {status, stdout, stderr, files, error}
// args: the command-line arguments after the program name; files: input
// files to create ({path: Uint8Array or string}, relative paths from "/");
// outputs: paths to read back after the run (those that exist appear in
// files). Standard input is empty.
// status is the exit status, or null when the run did not end through exit
// or a return from main (a trap, a stack overflow, ...): error then says why.
// Nothing the tool does makes this throw.
export async function runTool(tool, { args = [], files = {}, outputs = [] } = {}) {
  const stdout = byteSink();
  const stderr = byteSink();
  const result = { status: null, stdout: null, stderr: null, files: {}, error: null };
  let instance = null;
  let instantiateFailed;
  const failure = new Promise((_, reject) => {
    instantiateFailed = reject;
  });
  try {
    instance = await Promise.race([failure, tool.create({
      thisProgram: tool.name,
      noInitialRun: true,
      // Instantiate from the module compiled once, so the loader never fetches.
      instantiateWasm(imports, receiveInstance) {
        WebAssembly.instantiate(tool.module, imports).then(
          (made) => receiveInstance(made, tool.module),
          (error) => instantiateFailed(error));
        return {};
      },
      // Byte callbacks: print and printErr would split the output into lines
      // and decode it as text.
      preRun: [
        (Module) => {
          Module.FS.init(
            () => null,
            (byte) => stdout.put(byte),
            (byte) => stderr.put(byte));
        },
      ],
      // Whatever ends the run (exit, a trap) is thrown back to callMain's
      // caller; nothing ends the page or the node process.
      quit(status, toThrow) {
        throw toThrow;
      },
      print() {},
      printErr() {},
    })]);
  } catch (error) {
    result.error = `the tool did not start: ${describe(error)}`;
    result.stdout = stdout.take();
    result.stderr = stderr.take();
    return result;
  }
  const FS = instance.FS;
  try {
    for (const [path, data] of Object.entries(files)) {
      makeParents(FS, path);
      FS.writeFile(path, toBytes(data));
    }
  } catch (error) {
    result.error = `cannot write the input files: ${describe(error)}`;
    result.stdout = stdout.take();
    result.stderr = stderr.take();
    return result;
  }
  try {
    result.status = instance.callMain(args.map(String));
  } catch (error) {
    // The exit path, when it arrives here, carries the status; anything else
    // (a trap, a RangeError from a too deep recursion) ends the run without one.
    if (error && error.name === "ExitStatus" && typeof error.status === "number")
      result.status = error.status;
    else
      result.error = describe(error);
  }
  result.stdout = stdout.take();
  result.stderr = stderr.take();
  for (const path of outputs) {
    try {
      result.files[path] = FS.readFile(path);
    } catch {
      // Not written by this run.
    }
  }
  return result;
}
