# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# TARVIN_WINDOWS_PREFIX is where the cross-built dependencies are installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TARVIN_WINDOWS_PREFIX AND DEFINED ENV{TARVIN_WINDOWS_PREFIX})
  set(TARVIN_WINDOWS_PREFIX "$ENV{TARVIN_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TARVIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC does not align the stack to 32 bytes on 64-bit Windows, so AVX code (simdjson's and Qt's
# run-time dispatched kernels, our AVX2 row reader) may spill vectors to misaligned slots with
# aligned moves and crash; the assembler writes every vector move as an unaligned one instead.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
