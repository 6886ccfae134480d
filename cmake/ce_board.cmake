# The board's ProfibusDrv.dll (PB_CE_BOARD, preset ce-x86): Windows CE on
# x86 loads it. It is the library's own code and nothing of the desktop
# toolchain's runtime: no C or C++ runtime start-up, no thread library, no
# exceptions or RTTI, no static constructors, no TLS; the entry point is the
# library's DllMain. Its one import library is made from
# platform/win32/ce/coredll.def, checked name by name against the names
# COREDLL exports, so that the DLL imports COREDLL.dll alone and only calls
# the board has. Virtual time is left out (PB_NO_VIRTUAL_TIME); the port
# instructions are in (PB_WIN32_PORT_INSTRUCTIONS).
#
# The PE header asks for Windows CE 5.0 or later (OS and subsystem version
# 5.00, subsystem Windows CE GUI): the builds the board runs, 5.0 to 7.0;
# docs/windows-ce.md says why.

set(PB_CE_DIR ${PROJECT_SOURCE_DIR}/platform/win32/ce)
set(PB_CE_IMPORTS_DEF ${PB_CE_DIR}/coredll.def)
set(PB_CE_EXPORTS_LIST ${PB_CE_DIR}/coredll_exports.txt)
set(PB_CE_VERSION 5.0)

# The import library, made only once every name of the .def is one COREDLL exports.
find_program(PB_DLLTOOL NAMES ${PB_MINGW_TRIPLET}-dlltool REQUIRED)
set(pb_coredll_lib ${CMAKE_BINARY_DIR}/ce/libcoredll.a)
add_custom_command(OUTPUT ${pb_coredll_lib}
  COMMAND ${CMAKE_COMMAND} -DDEF=${PB_CE_IMPORTS_DEF} -DEXPORTS=${PB_CE_EXPORTS_LIST}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_coredll_def.cmake
  COMMAND ${PB_DLLTOOL} --input-def ${PB_CE_IMPORTS_DEF} --dllname COREDLL.dll --output-lib ${pb_coredll_lib}
  DEPENDS ${PB_CE_IMPORTS_DEF} ${PB_CE_EXPORTS_LIST} ${PROJECT_SOURCE_DIR}/cmake/check_coredll_def.cmake
  COMMENT "Checking coredll.def against the names COREDLL exports; making the board's import library"
  VERBATIM)
add_custom_target(pb_coredll_imports DEPENDS ${pb_coredll_lib})

# The library's sources as in pb_core, without virtual time and the fibers.
set(pb_board_sources ${PROJECT_SOURCE_DIR}/api/library.cpp)
foreach(subsystem iodb config card plate station api)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${subsystem}/*.cpp)
  list(APPEND pb_board_sources ${sources})
endforeach()
file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/platform/win32/fibers.cpp)
list(APPEND pb_board_sources ${sources})
list(REMOVE_DUPLICATES pb_board_sources)

add_library(ProfibusDrv SHARED ${pb_board_sources} ${PROJECT_SOURCE_DIR}/api/ProfibusDrv.def)
add_dependencies(ProfibusDrv pb_coredll_imports)
set_target_properties(ProfibusDrv PROPERTIES PREFIX "" LINK_DEPENDS ${pb_coredll_lib})
target_include_directories(ProfibusDrv PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/win32)
target_compile_definitions(ProfibusDrv PRIVATE PB_WINDOWS_CE PB_NO_VIRTUAL_TIME PB_WIN32_PORT_INSTRUCTIONS)
# Function-local statics keep their guard: one that needs it at run time
# would name __cxa_guard_acquire, which nothing here defines, and the link
# fails. The processor is the i586 of CE boards (no CMOV), with an FPU: the
# 64-bit atomic loads and stores are x87 instructions.
target_compile_options(ProfibusDrv PRIVATE -march=i586 -mtune=generic -fno-exceptions -fno-rtti
                       -fno-asynchronous-unwind-tables -fno-unwind-tables)
# -nostdlib: no start files, no C runtime, no libstdc++, no thread library;
# libgcc (the compiler's arithmetic helpers, no imports) only for what the
# code itself needs. Every import is resolved by COREDLL's library or not at all.
target_link_options(ProfibusDrv PRIVATE -nostdlib
  "LINKER:--entry,_DllMain"
  "LINKER:--subsystem,wince:${PB_CE_VERSION}"
  "LINKER:--major-os-version,5" "LINKER:--minor-os-version,0"
  "LINKER:--disable-dynamicbase" "LINKER:--disable-nxcompat"
  "LINKER:--disable-auto-import" "LINKER:--disable-runtime-pseudo-reloc"
  "LINKER:--no-undefined")
target_link_libraries(ProfibusDrv PRIVATE ${pb_coredll_lib} gcc)
