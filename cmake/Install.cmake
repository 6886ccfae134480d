# Installation and packages. `cmake --install` puts the driver library
# (versioned, with its soname), ProfibusDrv.h, pbsim, a CMake package
# (find_package(ProfibusDrv CONFIG): ProfibusDrv::ProfibusDrv, and
# ProfibusDrv::Plant for the simulated plant), pkg-config files
# (ProfibusDrv.pc, ProfibusDrvPlant.pc) and the documents under the prefix,
# in the GNUInstallDirs places.
#
# Every file belongs to one component, which the Debian packages
# (cmake/debian/) take apart:
#   Runtime        the driver library               libprofibusdrv0
#   Plant          the simulated plant library      libprofibusdrvplant0
#   Development    headers, the unversioned links, import libraries, the
#                  CMake package, the pkg-config files  libprofibusdrv-dev
#   Tool           pbsim                            pbsim
#   Documentation  LICENSE, NOTICE, copyright, CHANGELOG.md, the reference
#                  documents, the example hosts' sources  libprofibusdrv-dev
# On Windows also the export list ProfibusDrv.def and ProfibusDrv.lib, the
# import library for Microsoft's linker (Development). A Windows build packs
# them all into one .zip (CPack); so does the board's (ce-x86), without pbsim.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(ProfibusDrv PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/api/ProfibusDrv.h)
target_include_directories(ProfibusDrv INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# In-tree users link the same name as those of the installed package.
add_library(ProfibusDrv::ProfibusDrv ALIAS ProfibusDrv)

install(TARGETS ProfibusDrv EXPORT ProfibusDrvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# The simulated plant for hosts in C (tools/plant/).
if(TARGET ProfibusDrvPlant)
  install(TARGETS ProfibusDrvPlant EXPORT ProfibusDrvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Plant NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Plant
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
endif()

# Windows: the export list, for hosts that make their own import library,
# and beside the mingw import library (libProfibusDrv.dll.a) one that
# Microsoft's linker takes (ProfibusDrv.lib), made from the list by
# llvm-dlltool: the names undecorated, __cdecl, imported by name.
if(WIN32)
  find_program(PB_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(pb_dlltool_machine i386)
  else()
    set(pb_dlltool_machine i386:x86-64)
  endif()
  set(PB_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/ProfibusDrv.lib)  # tests/ take it from there
  add_custom_command(OUTPUT ${PB_MSVC_IMPORT_LIBRARY}
    COMMAND ${PB_LLVM_DLLTOOL} -m ${pb_dlltool_machine} -d ${PROJECT_SOURCE_DIR}/api/ProfibusDrv.def
            -l ${PB_MSVC_IMPORT_LIBRARY}
    DEPENDS ${PROJECT_SOURCE_DIR}/api/ProfibusDrv.def
    COMMENT "Making ProfibusDrv.lib for Microsoft's linker" VERBATIM)
  add_custom_target(ProfibusDrv_msvc_import_library ALL DEPENDS ${PB_MSVC_IMPORT_LIBRARY})
  install(FILES ${PB_MSVC_IMPORT_LIBRARY} ${PROJECT_SOURCE_DIR}/api/ProfibusDrv.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

# pbsim loads the driver by its soname; its run path leads from its own
# directory to the installed library. The board's package has no pbsim: the
# tool runs on a desktop, with a desktop build of the library.
if(TARGET pbsim AND NOT PB_CE_BOARD)
  file(RELATIVE_PATH pb_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(pbsim PROPERTIES INSTALL_RPATH "$ORIGIN/${pb_bin_to_lib}")
  install(TARGETS pbsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
endif()

set(pb_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ProfibusDrv)
install(EXPORT ProfibusDrvTargets NAMESPACE ProfibusDrv:: DESTINATION ${pb_package_dir} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ProfibusDrvConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfig.cmake INSTALL_DESTINATION ${pb_package_dir})
# Same major version: the soname's number (docs/host-interface.md, ABI policy).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfigVersion.cmake
        DESTINATION ${pb_package_dir} COMPONENT Development)

# The .pc files name the prefix given at install time (cmake --install
# --prefix), not the one of the configuration: the prefix is filled in as
# they are installed.
function(pb_install_pkg_config name)
  set(PB_PC_PREFIX "\@CMAKE_INSTALL_PREFIX\@")
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${staged}.in @ONLY)
  install(CODE "configure_file(\"${staged}.in\" \"${staged}\" @ONLY)" COMPONENT Development)
  install(FILES ${staged} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()
pb_install_pkg_config(ProfibusDrv)
if(TARGET ProfibusDrvPlant)
  pb_install_pkg_config(ProfibusDrvPlant)
endif()

# The documents, and the example hosts' sources to build against the
# installed package. copyright is the licence of every part in Debian's
# machine-readable form, the third-party code compiled into pbsim included.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
              ${PROJECT_SOURCE_DIR}/docs/host-interface.md ${PROJECT_SOURCE_DIR}/docs/configuration.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Documentation)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host/host.c ${PROJECT_SOURCE_DIR}/examples/host/minimal.c
              ${PROJECT_SOURCE_DIR}/examples/host/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/host COMPONENT Documentation)

if(WIN32)
  # The Windows DLLs and programs carry the toolchain's runtime (mingw-w64's
  # C runtime parts, winpthreads, libgcc, libstdc++): their copyright records,
  # as the build machine's packages hold them, go beside ours.
  foreach(entry "mingw-w64-common;mingw-w64" "gcc-mingw-w64-base;gcc-mingw-w64")
    list(GET entry 0 debian_package)
    list(GET entry 1 name)
    set(record /usr/share/doc/${debian_package}/copyright)
    if(EXISTS ${record})
      install(FILES ${record} RENAME ${name}.copyright
              DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party COMPONENT Documentation)
    endif()
  endforeach()

  # `cmake --build build-windows-i686 --target package` (or cpack in the build
  # directory) packs everything into one .zip.
  set(CPACK_PACKAGE_NAME profibusdrv)
  set(CPACK_PACKAGE_VENDOR "The ProfibusDrv authors")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  if(PB_CE_BOARD)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-ce-x86)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  include(CPack)
else()
  # The Debian packages: `cmake --build <build> --target deb`.
  include(${CMAKE_CURRENT_LIST_DIR}/debian/packages.cmake)
endif()
