# 32-bit Windows, the host's own architecture: builds the qorb.dll it loads.
set(QORB_MINGW_TRIPLE i686-w64-mingw32)
# cmake/Precision.cmake keys SSE2 arithmetic (instead of x87) off this name.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
