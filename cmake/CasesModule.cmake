# The cases format and its comparisons for the page (src/cases/module.h):
# cases.mjs + cases.wasm, an ES-module factory with no main whose functions
# are those module.cpp marks for export. Like the machine, the caller hands
# it the compiled WebAssembly.Module.
add_executable(cases ${CMAKE_CURRENT_LIST_DIR}/../src/cases/module.cpp)
target_link_libraries(cases PRIVATE terncases)
set_target_properties(cases PROPERTIES SUFFIX ".mjs")
target_link_options(cases PRIVATE
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createCasesModule -sENVIRONMENT=web,worker
  --no-entry -sEXPORTED_FUNCTIONS=_malloc,_free -sEXPORTED_RUNTIME_METHODS=UTF8ToString
  -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0)
