# tern-test: the cases runner. It runs programs on the machine in its own
# process, so it is built where the machine's library is.
function(tern_add_tester)
  if(EMSCRIPTEN OR NOT TARGET ternmachine)
    message(STATUS "tern-test not built: the machine library is not built")
    return()
  endif()
  add_executable(tern-test src/tester/main.cpp src/tester/build.cpp src/tester/run.cpp)
  target_link_libraries(tern-test PRIVATE terncore terncases ternmachine ternmasm Threads::Threads)
  target_compile_definitions(tern-test PRIVATE TERN_VERSION="${PROJECT_VERSION}"
    TERN_SOURCE_LIBRARY="${CMAKE_SOURCE_DIR}/runtime/io.asm")
  if(TERN_SANITIZE)
    target_compile_definitions(tern-test PRIVATE TERN_SANITIZED)
  endif()
  # Run it from the build folder with the tools it calls built beside it.
  add_dependencies(tern-test ternc tern-masm2nasm)
endfunction()
