# 32-bit Windows with Debian's mingw-w64 cross compiler; used to compile the
# host-interface records' layout checks for 32-bit pointers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORLAN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
