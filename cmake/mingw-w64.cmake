# Shared part of the mingw-w64 toolchain files: PB_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${PB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PB_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthread) is linked in, so
# that programs and the DLL need nothing but the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest runs the programs under wine; the prefix lives in the build tree.
find_program(PB_WINE NAMES wine)
if(PB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all ${PB_WINE})
endif()
