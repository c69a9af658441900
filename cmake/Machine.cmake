# The DOS machine (src/machine) on libx86emu.
#
# Natively it is built against Debian's libx86emu-dev (or the library
# TERN_X86EMU_DIR names, below) into the library ternmachine and the tool
# tern-machine, which tern-run runs programs on.
# In the WebAssembly build (emcmake), TERN_X86EMU_WASM names the folder where
# tools/build-x86emu --wasm built libx86emu with emcc (include/x86emu.h,
# libx86emu.a); the machine then becomes the module machine.mjs + machine.wasm
# for the page. Without libx86emu the rest of the project still builds.

set(TERN_MACHINE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/machine)
set(TERN_MACHINE_SOURCES
  ${TERN_MACHINE_DIR}/load.cpp
  ${TERN_MACHINE_DIR}/memory.cpp
  ${TERN_MACHINE_DIR}/flags.cpp
  ${TERN_MACHINE_DIR}/run.cpp
  ${TERN_MACHINE_DIR}/state.cpp
  ${TERN_MACHINE_DIR}/history.cpp
  ${TERN_MACHINE_DIR}/guard.cpp
  ${TERN_MACHINE_DIR}/exports.cpp)

if(EMSCRIPTEN)
  set(TERN_X86EMU_WASM "" CACHE PATH "libx86emu built with emcc (tools/build-x86emu --wasm)")
  if(NOT TERN_X86EMU_WASM)
    return()
  endif()
  # The explanations go with the machine, so that the page can ask them.
  add_executable(machine ${TERN_MACHINE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../src/debug/why.cpp)
  target_include_directories(machine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
  # Not our header: its warnings are not ours to fix.
  target_include_directories(machine SYSTEM PRIVATE ${TERN_X86EMU_WASM}/include)
  target_link_libraries(machine PRIVATE terndebug ${TERN_X86EMU_WASM}/libx86emu.a)
  set_target_properties(machine PROPERTIES SUFFIX ".mjs")
  # An ES-module factory with the extern "C" functions of exports.cpp and of
  # the explanations (debug/why.h), no main;
  # like the tools, the caller hands it the compiled WebAssembly.Module.
  # The names come from the plain list kept beside the wrappers; the link
  # fails on a listed name that no wrapper defines.
  set(TERN_MACHINE_EXPORTS_FILE ${TERN_MACHINE_DIR}/exports.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TERN_MACHINE_EXPORTS_FILE})
  file(STRINGS ${TERN_MACHINE_EXPORTS_FILE} TERN_MACHINE_EXPORT_NAMES REGEX "^tern_")
  set(TERN_MACHINE_EXPORTS _malloc _free)
  foreach(name IN LISTS TERN_MACHINE_EXPORT_NAMES)
    list(APPEND TERN_MACHINE_EXPORTS _${name})
  endforeach()
  string(JOIN "," TERN_MACHINE_EXPORT_LIST ${TERN_MACHINE_EXPORTS})
  target_link_options(machine PRIVATE
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createMachineModule -sENVIRONMENT=web,worker
    --no-entry -sEXPORTED_FUNCTIONS=${TERN_MACHINE_EXPORT_LIST}
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216 -sFILESYSTEM=0)
  set_property(TARGET machine APPEND PROPERTY LINK_DEPENDS ${TERN_MACHINE_EXPORTS_FILE})
  return()
endif()

# TERN_X86EMU_DIR names a libx86emu built by tools/build-x86emu (include/,
# libx86emu.a): the same library without its time stamp counter read after
# every instruction, which makes the machine much faster. Unless one is named
# or TERN_BUILD_X86EMU is off, configuring builds it into the build folder
# from Debian's source of the installed libx86emu-dev; where that cannot be done
# (no dpkg-dev, no access to Debian's archive) the machine links Debian's
# libx86emu-dev as it is.
set(TERN_X86EMU_DIR "" CACHE PATH "libx86emu built by tools/build-x86emu (default: built when configuring)")
option(TERN_BUILD_X86EMU "build libx86emu from Debian's source without its time stamp counter read" ON)
if(NOT TERN_X86EMU_DIR AND TERN_BUILD_X86EMU)
  find_path(TERN_X86EMU_DEBIAN_INCLUDE x86emu.h)
endif()
# Only where Debian's library is installed: its version is the one built.
if(NOT TERN_X86EMU_DIR AND TERN_BUILD_X86EMU AND TERN_X86EMU_DEBIAN_INCLUDE)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/build-x86emu ${CMAKE_BINARY_DIR}
                  RESULT_VARIABLE TERN_X86EMU_BUILT ERROR_VARIABLE TERN_X86EMU_BUILD_LOG)
  if(TERN_X86EMU_BUILT EQUAL 0)
    set(TERN_X86EMU_DIR ${CMAKE_BINARY_DIR}/x86emu-native CACHE PATH
        "libx86emu built by tools/build-x86emu (default: built when configuring)" FORCE)
    message(STATUS "libx86emu built from Debian's source without its time stamp counter read: ${TERN_X86EMU_DIR}")
  else()
    string(STRIP "${TERN_X86EMU_BUILD_LOG}" TERN_X86EMU_BUILD_LOG)
    message(STATUS "libx86emu not built from source, Debian's libx86emu-dev used: ${TERN_X86EMU_BUILD_LOG}")
  endif()
endif()
if(TERN_X86EMU_DIR)
  if(NOT EXISTS ${TERN_X86EMU_DIR}/libx86emu.a OR NOT EXISTS ${TERN_X86EMU_DIR}/include/x86emu.h)
    message(FATAL_ERROR "TERN_X86EMU_DIR: ${TERN_X86EMU_DIR} has no libx86emu.a and include/x86emu.h "
                        "(tools/build-x86emu builds them)")
  endif()
  set(TERN_X86EMU_INCLUDE ${TERN_X86EMU_DIR}/include)
  set(TERN_X86EMU_LIBRARY ${TERN_X86EMU_DIR}/libx86emu.a)
else()
  find_path(TERN_X86EMU_INCLUDE x86emu.h)
  find_library(TERN_X86EMU_LIBRARY x86emu)
endif()
if(NOT TERN_X86EMU_INCLUDE OR NOT TERN_X86EMU_LIBRARY)
  message(STATUS "tern-machine not built: libx86emu was not found (tools/install-deps --test installs it)")
  return()
endif()

add_library(ternmachine STATIC ${TERN_MACHINE_SOURCES})
target_include_directories(ternmachine SYSTEM PUBLIC ${TERN_X86EMU_INCLUDE})
# The machine needs the shared code and the debug information, not the compiler.
target_link_libraries(ternmachine PUBLIC terndebug ${TERN_X86EMU_LIBRARY})

# The explanations record a run on the machine, so they sit above it: the
# debug information's part that needs a running machine.
add_library(ternwhy STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/debug/why.cpp)
target_link_libraries(ternwhy PUBLIC ternmachine)

add_executable(tern-machine ${TERN_MACHINE_DIR}/main.cpp)
target_link_libraries(tern-machine PRIVATE ternwhy)
if(NOT EMSCRIPTEN)
  include(GNUInstallDirs)
  install(TARGETS tern-machine RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tern)
  # A library built in carries its notice into the package.
  if(TERN_X86EMU_DIR)
    install(FILES ${TERN_X86EMU_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME libx86emu-copyright)
  endif()
endif()

# The explanations' benchmark, run by hand through bench/why.py.
if(NOT EMSCRIPTEN)
  add_executable(why-bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/../bench/why.cpp)
  target_link_libraries(why-bench PRIVATE ternwhy)
endif()
