# The player of the page that `plenvik -serve` shows: dash.js from the npm registry, pinned by
# its version and by the SHA-512 of its package, the digest npm's lock files record as the
# package's integrity. The package is fetched once with `npm pack` into .cache/npm/ of the source
# tree (or named by PLENVIK_DASHJS_PACKAGE, for a build without network) and checked at every
# configure; its dist/dash.all.min.js is built into the binary (serve/CMakeLists.txt).
# Sets PLENVIK_DASHJS_SCRIPT to the extracted script.
set(PLENVIK_DASHJS_VERSION 4.7.4)
set(PLENVIK_DASHJS_SHA512
    fa195da36e503cfdc7fcd3b0a94aefb78b8a74cb1eeb4fc6b33f405009e861f8606bca875aae275a2a23528b0e8a281b8a09034c2027f4e45cbd468a0af99f08)
set(PLENVIK_DASHJS_PACKAGE "${PROJECT_SOURCE_DIR}/.cache/npm/dashjs-${PLENVIK_DASHJS_VERSION}.tgz"
    CACHE FILEPATH "dash.js's npm package, dashjs-${PLENVIK_DASHJS_VERSION}.tgz; fetched with npm pack when missing")

function(plenvik_check_dashjs_package file result)
  file(SHA512 "${file}" digest)
  if(digest STREQUAL PLENVIK_DASHJS_SHA512)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT EXISTS "${PLENVIK_DASHJS_PACKAGE}")
  # On the build machine whatever the target: the cross build finds the host's npm.
  find_program(PLENVIK_NPM npm NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PLENVIK_NPM)
    message(FATAL_ERROR "dash.js ${PLENVIK_DASHJS_VERSION} is needed for the page of -serve, and npm "
            "to fetch it: install Node.js and npm (scripts/install-deps), or name the package "
            "with -DPLENVIK_DASHJS_PACKAGE=/path/dashjs-${PLENVIK_DASHJS_VERSION}.tgz")
  endif()
  get_filename_component(package_dir "${PLENVIK_DASHJS_PACKAGE}" DIRECTORY)
  file(MAKE_DIRECTORY "${package_dir}/fetching")
  message(STATUS "Fetching dash.js ${PLENVIK_DASHJS_VERSION} with npm pack")
  execute_process(
    COMMAND ${PLENVIK_NPM} pack dashjs@${PLENVIK_DASHJS_VERSION} --silent --ignore-scripts
            --pack-destination "${package_dir}/fetching"
    WORKING_DIRECTORY "${package_dir}/fetching"
    RESULT_VARIABLE npm_status OUTPUT_QUIET ERROR_VARIABLE npm_error)
  set(fetched "${package_dir}/fetching/dashjs-${PLENVIK_DASHJS_VERSION}.tgz")
  if(NOT npm_status EQUAL 0 OR NOT EXISTS "${fetched}")
    file(REMOVE_RECURSE "${package_dir}/fetching")
    message(FATAL_ERROR "npm pack dashjs@${PLENVIK_DASHJS_VERSION} failed: ${npm_error}")
  endif()
  plenvik_check_dashjs_package("${fetched}" fetched_ok)
  if(NOT fetched_ok)
    file(REMOVE_RECURSE "${package_dir}/fetching")
    message(FATAL_ERROR "the dash.js package npm fetched does not have the pinned SHA-512; "
            "nothing was kept")
  endif()
  file(RENAME "${fetched}" "${PLENVIK_DASHJS_PACKAGE}")
  file(REMOVE_RECURSE "${package_dir}/fetching")
endif()

plenvik_check_dashjs_package("${PLENVIK_DASHJS_PACKAGE}" package_ok)
if(NOT package_ok)
  message(FATAL_ERROR "${PLENVIK_DASHJS_PACKAGE} does not have the SHA-512 pinned in "
          "cmake/dashjs.cmake; remove it to fetch it again")
endif()

set(PLENVIK_DASHJS_SCRIPT "${PROJECT_BINARY_DIR}/dashjs-${PLENVIK_DASHJS_VERSION}/package/dist/dash.all.min.js")
if(NOT EXISTS "${PLENVIK_DASHJS_SCRIPT}")
  file(ARCHIVE_EXTRACT INPUT "${PLENVIK_DASHJS_PACKAGE}"
       DESTINATION "${PROJECT_BINARY_DIR}/dashjs-${PLENVIK_DASHJS_VERSION}"
       PATTERNS package/dist/dash.all.min.js)
endif()
