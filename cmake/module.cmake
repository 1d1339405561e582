# plenvik_module(NAME DEPS...)
# A module is one folder: every *.cpp in it, except *_test.cpp and the sources of other
# platforms (*_win32.cpp / *_posix.cpp), goes into the static library plenvik_NAME; every
# *_test.cpp goes into the GoogleTest binary NAME_test. Adding a file needs no edit here.
function(plenvik_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(sources)
    add_library(plenvik_${name} STATIC ${sources})
    target_include_directories(plenvik_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(plenvik_${name} PUBLIC ${ARGN})
  else()  # a module that so far has only headers
    add_library(plenvik_${name} INTERFACE)
    target_include_directories(plenvik_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(plenvik_${name} INTERFACE ${ARGN})
  endif()
  # A test file the module lists in PLENVIK_POSIX_ONLY_TESTS (name, then why) is left out of
  # a Windows build and shows there as a skipped test with its reason.
  if(WIN32 AND PLENVIK_TESTS AND PLENVIK_POSIX_ONLY_TESTS)
    list(GET PLENVIK_POSIX_ONLY_TESTS 0 posixOnly)
    list(GET PLENVIK_POSIX_ONLY_TESTS 1 reason)
    list(FILTER tests EXCLUDE REGEX "/${posixOnly}$")
    add_test(NAME ${name}_posix_only
             COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: ${posixOnly} ${reason}")
    set_tests_properties(${name}_posix_only PROPERTIES LABELS unit
                         SKIP_REGULAR_EXPRESSION "skipped on Windows")
  endif()
  if(PLENVIK_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE plenvik_${name} plenvik_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    if(CMAKE_CROSSCOMPILING)
      # Listed when ctest runs, under the emulator (wine), not at every build.
      gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS unit)
    else()
      gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    endif()
  endif()
endfunction()
