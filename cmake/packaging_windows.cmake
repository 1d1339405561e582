# The Windows package: a zip with plenvik.exe, a plain-text readme for Windows users, the licence
# and the third-party notices, made by `cpack -G ZIP` in build-win/
# (scripts/build-windows --package).
install(TARGETS plenvik RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/doc/README-windows.txt DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME plenvik)
set(CPACK_PACKAGE_VENDOR "plenvik.example")
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_PACKAGE_FILE_NAME plenvik-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
