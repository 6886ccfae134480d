# 32-bit Windows with mingw-w64 from Debian (i686-w64-mingw32), the posix
# thread model of its compiler. Programs run under wine, in a wine prefix of
# the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PB_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
