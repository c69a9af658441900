# Install rules and the Debian package.
#
#   bin/ternc, bin/tern-run           the compiler and the DOS runner
#   bin/tern-test                     the cases runner (where the machine is built)
#   share/tern/                       io.asm, the examples and their cases, tern-run's helper
#   libexec/tern/tern-masm2nasm       tern-run's translator (compiled, so not in share)
#   share/man/man1, man5, man7        ternc(1), tern-run(1), tern-test(1), tern-cases(5), tern(7)
#   share/doc/tern/                   README.md and LICENSE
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
install(PROGRAMS tools/tern-run DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES runtime/io.asm tools/dosrun.py DESTINATION ${TERN_DATADIR})
install(DIRECTORY examples/ DESTINATION ${TERN_DATADIR}/examples FILES_MATCHING PATTERN "*.tern" PATTERN "*.cases")
if(TARGET tern-test)
  install(TARGETS tern-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES man/ternc.1 man/tern-run.1 man/tern-test.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/tern-cases.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES man/tern.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB in the build folder makes tern_VERSION_ARCH.deb for /usr.
set(CPACK_PACKAGE_NAME tern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Tern authors")
set(CPACK_PACKAGE_CONTACT "the Tern authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compiler for a small teaching language, to 16-bit DOS assembly")
set(CPACK_PACKAGE_DESCRIPTION
    "ternc reads one program and writes a small-model MASM program for DOS that\n"
    "links with the I/O library io.asm. tern-run compiles a program, assembles it\n"
    "with nasm and runs it in a headless DOSBox.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends: whatever dpkg-shlibdeps finds that the binaries link (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tern-run is a Python program that needs DOSBox and nasm; ternc alone needs none of them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox, nasm, python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
