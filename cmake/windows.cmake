# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): one zovi-proxy.exe that
# needs no DLL beside it, with debug line tables so that stack texts name file and line.

# Asio and Boost are header-only; the build machine's copies serve the Windows build too.
# Only their folders are made visible, never the build machine's other headers.
set(ZOVI_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZOVI_HOST_HEADERS})
foreach(entry asio asio.hpp boost)
  if(NOT EXISTS ${ZOVI_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${ZOVI_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${ZOVI_HOST_HEADERS})

# Windows 10 and later; the lean Windows headers, without the min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Coroutine-heavy objects exceed the 32768 sections of the classic object format.
add_compile_options(-Wa,-mbig-obj)
# Line tables only: function, file and line for stack texts, at a fraction of full debug size.
string(REGEX REPLACE "(^| )-g( |$)" " -g1 " CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
# Everything linked in: the C++ and GCC runtimes and winpthreads.
add_link_options(-static -static-libgcc -static-libstdc++)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

find_library(ZOVI_LIBBACKTRACE NAMES libbacktrace.a backtrace REQUIRED)
find_path(ZOVI_LIBBACKTRACE_INCLUDE backtrace.h REQUIRED)
include_directories(SYSTEM ${ZOVI_LIBBACKTRACE_INCLUDE})

# What the platform folder's Windows side and the static OpenSSL call.
set(ZOVI_WINDOWS_SYSTEM_LIBRARIES ${ZOVI_LIBBACKTRACE} ws2_32 mswsock crypt32 bcrypt)
