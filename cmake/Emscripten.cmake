# The WebAssembly build of the command-line tools, for the browser page and
# for node. Each tool becomes an ES-module factory (TOOL.mjs beside TOOL.wasm)
# that the caller instantiates from a WebAssembly.Module it compiled itself,
# (instantiateWasm; the loader's own fetch breaks under node with this
# emscripten), so one compiled module serves many runs: the tools keep run-wide state and
# leave through exit, so every run gets a fresh instance.
#
# Without threads the compile cannot move to a thread with a deep stack; it
# runs on the main stack with the smaller nesting limit. TERN_WASM_STACK is
# the linear-memory stack; the nesting limit needs far less (see tests/wasm).

set(TERN_WASM_STACK 1048576 CACHE STRING "Stack size of the WebAssembly tools, in bytes")
set(TERN_WASM_MEMORY 4194304 CACHE STRING "Initial memory of the WebAssembly tools, in bytes")

function(tern_wasm_tool target)
  set_target_properties(${target} PROPERTIES SUFFIX ".mjs")
  target_link_options(${target} PRIVATE
    -sMODULARIZE=1
    -sEXPORT_ES6=1
    -sEXPORT_NAME=createTool
    # Only the browser's loader: its node branch, written for CommonJS, fails
    # inside an ES module (require, __dirname). Node runs it as it is, since
    # the caller provides the compiled module and the standard streams.
    -sENVIRONMENT=web,worker
    # The caller starts main through callMain, once per instance.
    -sINVOKE_RUN=0
    -sEXIT_RUNTIME=1
    "-sEXPORTED_RUNTIME_METHODS=['callMain','FS']"
    -sFORCE_FILESYSTEM=1
    -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=${TERN_WASM_MEMORY}
    -sTOTAL_STACK=${TERN_WASM_STACK})
endfunction()
