# Install rules and the Debian package.
#
#   bin/ternc, bin/tern-run           the compiler and the DOS runner
#   bin/tern-test                     the cases runner (where the machine is built)
#   share/tern/                       io.asm, the examples and their cases, tern-run's helper
#   libexec/tern/tern-masm2nasm       tern-run's translator (compiled, so not in share)
#   share/man/man1, man5, man7        ternc(1), tern-run(1), tern-test(1), tern-cases(5), tern(7), gzipped
#   share/doc/tern/                   README.md, LICENSE, copyright, changelog.gz
if(EMSCRIPTEN)
  return()
endif()
include(GNUInstallDirs)

set(TERN_DATADIR ${CMAKE_INSTALL_DATADIR}/tern)
set(TERN_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/tern)

# Folders made by the install are world-readable whatever the umask, as a
# Debian package's must be.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ternc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tern-masm2nasm RUNTIME DESTINATION ${TERN_LIBEXECDIR})
install(TARGETS tern-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES runtime/io.asm tools/dosrun.py DESTINATION ${TERN_DATADIR})
install(DIRECTORY examples/ DESTINATION ${TERN_DATADIR}/examples FILES_MATCHING PATTERN "*.tern" PATTERN "*.cases")
if(TARGET tern-test)
  install(TARGETS tern-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Who answers for the package: its Maintainer field and the changelog's trailer.
set(TERN_MAINTAINER "Tern authors <tern-authors@example.org>" CACHE STRING
    "Name and address for the Debian package's Maintainer field and changelog")

# The man pages and the changelog are installed gzipped, as Debian's policy
# wants them: at the highest compression, without a name or time stamp, so
# that the same sources give the same bytes. Each page goes to the section its
# suffix names.
set(TERN_MAN_PAGES man/ternc.1 man/tern-run.1 man/tern-test.1 man/tern-cases.5 man/tern.7)
find_program(TERN_GZIP gzip REQUIRED)
set(TERN_PACKAGE_FILES ${CMAKE_CURRENT_BINARY_DIR}/package)
configure_file(cmake/debian/changelog.in ${TERN_PACKAGE_FILES}/changelog @ONLY)
function(tern_gzip source destination)
  get_filename_component(name ${source} NAME)
  get_filename_component(source ${source} ABSOLUTE)
  set(copy ${TERN_PACKAGE_FILES}/gz/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${TERN_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set_property(GLOBAL APPEND PROPERTY TERN_GZIPPED ${copy}.gz)
endfunction()
foreach(page IN LISTS TERN_MAN_PAGES)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${page})
  tern_gzip(${page} ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
tern_gzip(${TERN_PACKAGE_FILES}/changelog ${CMAKE_INSTALL_DOCDIR})
get_property(TERN_GZIPPED GLOBAL PROPERTY TERN_GZIPPED)
add_custom_target(tern-gzipped ALL DEPENDS ${TERN_GZIPPED})
install(FILES README.md LICENSE cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB in the build folder makes tern_VERSION_ARCH.deb for /usr.
set(CPACK_PACKAGE_NAME tern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Tern authors")
set(CPACK_PACKAGE_CONTACT ${TERN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TERN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compiler for a small teaching language, to 16-bit DOS assembly")
set(CPACK_PACKAGE_DESCRIPTION
    "ternc reads one program and writes a small-model MASM program for DOS that\n"
    "links with the I/O library io.asm. tern-run compiles a program, assembles it\n"
    "with nasm and runs it on Tern's own DOS machine (or in DOSBox with --dosbox);\n"
    "tern-test checks programs against cases, as an autograder does.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends: whatever dpkg-shlibdeps finds that the binaries link (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tern-run needs nasm, and python3 and DOSBox for --dosbox; ternc alone needs
# none of them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nasm, python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
