# The Debian packages of a Linux build: `cmake --build <build> --target deb`
# runs cmake/debian/make-packages, which writes <build>/packages/*.deb.
# Packages install under /usr, the library in its multiarch directory
# (/usr/lib/<triplet>), so the build must be configured with
# CMAKE_INSTALL_PREFIX=/usr, as the linux-x64 and linux-i686 presets are.
set(PB_PACKAGE_MAINTAINER "ProfibusDrv maintainers <maintainers@profibusdrv.example>" CACHE STRING
    "Maintainer of the Debian packages: name and mail address")

# What the script needs of this configuration, in one file it reads.
set(pb_deb_settings ${CMAKE_BINARY_DIR}/debian-packages.conf)
file(CONFIGURE OUTPUT ${pb_deb_settings} CONTENT [[
# Made by cmake/debian/packages.cmake; read by cmake/debian/make-packages.
version='@PROJECT_VERSION@'
soversion='@PROJECT_VERSION_MAJOR@'
prefix='@CMAKE_INSTALL_PREFIX@'
libdir='@CMAKE_INSTALL_LIBDIR@'
multiarch='@CMAKE_LIBRARY_ARCHITECTURE@'
maintainer='@PB_PACKAGE_MAINTAINER@'
source_dir='@PROJECT_SOURCE_DIR@'
strip='@CMAKE_STRIP@'
]] @ONLY)

set(pb_packaged ProfibusDrv)
foreach(target ProfibusDrvPlant pbsim pbsim_man_page)
  if(TARGET ${target})
    list(APPEND pb_packaged ${target})
  endif()
endforeach()
add_custom_target(deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-packages ${CMAKE_BINARY_DIR}
  COMMENT "Debian packages into ${CMAKE_BINARY_DIR}/packages"
  USES_TERMINAL VERBATIM)
add_dependencies(deb ${pb_packaged})
