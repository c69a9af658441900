# The WebAssembly build of the command-line tools, for the browser page and
# for node. Each tool becomes an ES-module factory (TOOL.mjs beside TOOL.wasm)
# that the caller instantiates from a WebAssembly.Module it compiled itself,
# so one compiled module serves many runs: the tools keep run-wide state and
# leave through exit, so every run gets a fresh instance. Without threads the
# compile runs on the main stack, with the nesting limit that goes with it.
# The link options are shared with tools/build-nasm-wasm.

set(TERN_WASM_FLAGS_FILE ${CMAKE_CURRENT_LIST_DIR}/wasm-tool-link-flags.txt)
file(STRINGS ${TERN_WASM_FLAGS_FILE} TERN_WASM_LINK_FLAGS REGEX "^-")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TERN_WASM_FLAGS_FILE})

function(tern_wasm_tool target)
  set_target_properties(${target} PROPERTIES SUFFIX ".mjs")
  target_link_options(${target} PRIVATE ${TERN_WASM_LINK_FLAGS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TERN_WASM_FLAGS_FILE})
endfunction()
