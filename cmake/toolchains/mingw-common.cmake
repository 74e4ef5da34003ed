# Shared part of the MinGW-w64 cross toolchains. The including file sets
# QORB_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# Prefer the win32 thread model: it needs no winpthread runtime at all.
find_program(CMAKE_C_COMPILER NAMES ${QORB_MINGW_TRIPLE}-gcc-win32 ${QORB_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QORB_MINGW_TRIPLE}-g++-win32 ${QORB_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QORB_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QORB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A plain Windows machine has no MinGW runtime DLLs: link the GCC and C++
# runtimes (and winpthread, should the posix thread model be used) into the
# module so that it imports system DLLs only.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
