# The Debian package that scripts/package builds with CPack: /usr/bin/plenvik and its manual
# page, with the runtime libraries it needs (libcurl, expat, RE2, the C++ runtime) found by
# dpkg-shlibdeps from the binary itself rather than listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plenvik)
set(CPACK_PACKAGE_VENDOR "plenvik.example")
set(CPACK_PACKAGE_CONTACT "Plenvik maintainers <maintainers@plenvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes offline, locally playable copies of MPEG-DASH presentations")
# Lines under 80 columns, as Debian wants them; the empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Plenvik makes an offline copy of an MPEG-DASH presentation that plays from
local files. Given the URL of a manifest (MPD) and an output directory, it
fetches every manifest the presentation leads to (nested manifests, remote
periods), works out every media URL (segment templates with timelines or
numbers, segment lists, single-file representations, the BaseURL cascade),
downloads them all concurrently with retries into a directory tree that
mirrors their URLs, and rewrites the saved manifests so that a player such as
ffmpeg or a browser DASH player reads the copy instead of the network.

An interrupted run never leaves a partial file under its final name, and a
second run downloads only what is missing. Proxies are taken from HTTPS_PROXY,
HTTP_PROXY and NO_PROXY.]])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # plenvik_<version>_<arch>.deb
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian policy wants manual pages compressed with gzip -9n; cmake --install leaves them plain.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)
# CPack's staging install would otherwise build every target first (tests and benchmarks too);
# scripts/package builds the tool alone before it packs. The same holds for `make install`,
# which the README does not use: `cmake --install` never builds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
