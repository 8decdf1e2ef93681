# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 GCC in its POSIX-threads flavour
# (g++-mingw-w64-x86-64-posix: C++20 coroutines, std::thread and std::mutex on winpthreads).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOVI_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOVI_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZOVI_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOVI_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW tree and from the folders named in
# CMAKE_PREFIX_PATH (the libraries built for Windows); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOVI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built for Windows run under Wine.
find_program(ZOVI_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ZOVI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOVI_WINE})
endif()

# The libraries built for Windows by scripts/build-windows-deps.sh (one install folder each),
# searched like the MinGW tree itself.
set(ZOVI_WINDOWS_DEPS "" CACHE STRING "Install folders of the libraries built for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${ZOVI_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOVI_WINDOWS_DEPS)
