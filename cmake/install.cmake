# What `cmake --install` puts in place: the tool, its manual page, and in the documentation
# folder (share/doc/plenvik) the licence and the third-party notices, nothing else (no tests,
# benchmarks or module libraries). The Debian package is made from the same rules. Prefix /usr/local unless --prefix says otherwise; DESTDIR
# is prepended to every path, as packagers expect.
include(GNUInstallDirs)

# The page carries the version of project() and is installed from the build tree.
configure_file(${PROJECT_SOURCE_DIR}/doc/plenvik.1.in ${PROJECT_BINARY_DIR}/doc/plenvik.1 @ONLY)

install(TARGETS plenvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/doc/plenvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
