# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (the posix threads variant, which
# std::thread and std::mutex need). The libraries come from one prefix, built by
# scripts/install-deps-windows; nothing is looked up among the build machine's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLENVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLENVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLENVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PLENVIK_MINGW_TRIPLE}-windres)

if(NOT PLENVIK_WIN_PREFIX AND DEFINED ENV{PLENVIK_WIN_PREFIX})
  set(PLENVIK_WIN_PREFIX $ENV{PLENVIK_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${PLENVIK_MINGW_TRIPLE} ${PLENVIK_WIN_PREFIX})
set(CMAKE_PREFIX_PATH ${PLENVIK_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only.
if(PLENVIK_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${PLENVIK_WIN_PREFIX}/lib/pkgconfig:${PLENVIK_WIN_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# One exe that needs only the DLLs Windows ships: the C++ runtime, winpthreads and zlib linked in.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# The exe and the test programs run under wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
