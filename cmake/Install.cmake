# Installation and packages. `cmake --install` puts the driver library
# (versioned, with its soname), ProfibusDrv.h, pbsim, a CMake package
# (find_package(ProfibusDrv CONFIG): ProfibusDrv::ProfibusDrv, and
# ProfibusDrv::Plant for the simulated plant) and pkg-config files
# (ProfibusDrv.pc, ProfibusDrvPlant.pc) under the prefix, in the
# GNUInstallDirs places. CPack makes a .deb of it, or a .zip of a Windows build.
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The simulated plant for hosts in C (tools/plant/), and the example host's
# sources to build against the installed package.
if(TARGET ProfibusDrvPlant)
  install(TARGETS ProfibusDrvPlant EXPORT ProfibusDrvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/host/host.c ${PROJECT_SOURCE_DIR}/examples/host/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/host)

# pbsim loads the driver by its soname; its run path leads from its own
# directory to the installed library.
if(TARGET pbsim)
  file(RELATIVE_PATH pb_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(pbsim PROPERTIES INSTALL_RPATH "$ORIGIN/${pb_bin_to_lib}")
  install(TARGETS pbsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(pb_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ProfibusDrv)
install(EXPORT ProfibusDrvTargets NAMESPACE ProfibusDrv:: DESTINATION ${pb_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ProfibusDrvConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfig.cmake INSTALL_DESTINATION ${pb_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ProfibusDrvConfigVersion.cmake
        DESTINATION ${pb_package_dir})

# The .pc files name the prefix given at install time (cmake --install
# --prefix), not the one of the configuration: the prefix is filled in as
# they are installed.
function(pb_install_pkg_config name)
  set(PB_PC_PREFIX "\@CMAKE_INSTALL_PREFIX\@")
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${staged}.in @ONLY)
  install(CODE "configure_file(\"${staged}.in\" \"${staged}\" @ONLY)")
  install(FILES ${staged} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
pb_install_pkg_config(ProfibusDrv)
if(TARGET ProfibusDrvPlant)
  pb_install_pkg_config(ProfibusDrvPlant)
endif()

# Packages: `cpack --config build/CPackConfig.cmake` in the build directory's
# parent, or `cmake --build build --target package`.
set(CPACK_PACKAGE_NAME profibusdrv)
set(CPACK_PACKAGE_VENDOR "ProfibusDrv")
set(CPACK_PACKAGE_CONTACT "ProfibusDrv maintainers <profibusdrv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "I/O driver library for the process controller's PROFIBUS master card, with the plant tool pbsim")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's own libraries, for the dependencies of those that link them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
endif()
include(CPack)
