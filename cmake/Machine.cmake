# The DOS machine (src/machine) on libx86emu.
#
# Natively it is built against Debian's libx86emu-dev into the library
# ternmachine and the tool tern-machine, which tern-run runs programs on.
# In the WebAssembly build (emcmake), TERN_X86EMU_WASM names the folder where
# tools/build-x86emu-wasm built libx86emu with emcc (include/x86emu.h,
# libx86emu.a); the machine then becomes the module machine.mjs + machine.wasm
# for the page. Without libx86emu the rest of the project still builds.

set(TERN_MACHINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/machine/machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/machine/history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/machine/lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/machine/guard.cpp)

if(EMSCRIPTEN)
  set(TERN_X86EMU_WASM "" CACHE PATH "libx86emu built with emcc (tools/build-x86emu-wasm)")
  if(NOT TERN_X86EMU_WASM)
    return()
  endif()
  # The explanations go with the machine, so that the page can ask them.
  add_executable(machine ${TERN_MACHINE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../src/debug/why.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/debug/whyquestion.cpp)
  target_include_directories(machine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
  # Not our header: its warnings are not ours to fix.
  target_include_directories(machine SYSTEM PRIVATE ${TERN_X86EMU_WASM}/include)
  target_link_libraries(machine PRIVATE terncore ${TERN_X86EMU_WASM}/libx86emu.a)
  set_target_properties(machine PROPERTIES SUFFIX ".mjs")
  # An ES-module factory with the extern "C" functions of machine.h, no main;
  # like the tools, the caller hands it the compiled WebAssembly.Module.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/machine/machine.h)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/machine/machine.h TERN_MACHINE_EXPORT_LINES
       REGEX "^[a-zA-Z].* \\**tern_machine_[a-z_]+\\(")
  set(TERN_MACHINE_EXPORTS _malloc _free _tern_why_create _tern_why_free _tern_why_record _tern_why_rewind
    _tern_why_statement_count _tern_why_statement_step _tern_why_statement_line _tern_why_evaluation
    _tern_why_answer _tern_why_count _tern_why_line_at _tern_why_evaluation_at)
  foreach(line IN LISTS TERN_MACHINE_EXPORT_LINES)
    string(REGEX MATCH "tern_machine_[a-z_]+" name "${line}")
    list(APPEND TERN_MACHINE_EXPORTS _${name})
  endforeach()
  string(JOIN "," TERN_MACHINE_EXPORT_LIST ${TERN_MACHINE_EXPORTS})
  target_link_options(machine PRIVATE
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createMachineModule -sENVIRONMENT=web,worker
    --no-entry -sEXPORTED_FUNCTIONS=${TERN_MACHINE_EXPORT_LIST}
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216 -sFILESYSTEM=0)
  set_property(TARGET machine APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/machine/machine.h)
  return()
endif()

find_path(TERN_X86EMU_INCLUDE x86emu.h)
find_library(TERN_X86EMU_LIBRARY x86emu)
if(NOT TERN_X86EMU_INCLUDE OR NOT TERN_X86EMU_LIBRARY)
  message(STATUS "tern-machine not built: libx86emu was not found (tools/install-deps --test installs it)")
  return()
endif()

add_library(ternmachine STATIC ${TERN_MACHINE_SOURCES})
target_include_directories(ternmachine PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_include_directories(ternmachine SYSTEM PUBLIC ${TERN_X86EMU_INCLUDE})
target_link_libraries(ternmachine PUBLIC terncore ${TERN_X86EMU_LIBRARY})

add_executable(tern-machine ${CMAKE_CURRENT_LIST_DIR}/../src/machine/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/debug/why.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/debug/whyquestion.cpp)
target_link_libraries(tern-machine PRIVATE ternmachine)
if(NOT EMSCRIPTEN)
  include(GNUInstallDirs)
  install(TARGETS tern-machine RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tern)
endif()

# The explanations' benchmark, run by hand through bench/why.py.
if(NOT EMSCRIPTEN)
  add_executable(why-bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/../bench/why.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/debug/why.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/debug/whyquestion.cpp)
  target_link_libraries(why-bench PRIVATE ternmachine)
endif()
