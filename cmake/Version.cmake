# The project's version has one source, project(VERSION) in CMakeLists.txt.
# It shows as the libraries' file names and sonames and the pkg-config and
# CMake package versions (cmake/Install.cmake), as the Debian packages'
# version (cmake/debian/), in the version resource of the Windows DLLs and
# in `pbsim --version` (both here). tests/check_version.cmake checks them.

# pbsim prints it; a definition rather than a header, so that the tool's own
# folder needs nothing for it.
if(TARGET pbsim)
  target_compile_definitions(pbsim PRIVATE PBSIM_VERSION="${PROJECT_VERSION}")
endif()

# A Windows version resource (VERSIONINFO), compiled by the toolchain's
# resource compiler (windres) into an object library. A DLL shows it in its
# properties once it links the object: pb_version_resource(<object library>
# <file name> <description>) makes one, and any target of a Windows preset
# links it as it links a library.
function(pb_version_resource name file_name description)
  set(PB_RC_FILE_NAME "${file_name}")
  set(PB_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/version_resources/${name}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${rc} @ONLY)
  add_library(${name} OBJECT ${rc})
endfunction()

if(WIN32)
  enable_language(RC)
  # ProfibusDrv_version_resource: the driver DLL's, for every Windows build
  # of it (windows-i686, and the board's build).
  pb_version_resource(ProfibusDrv_version_resource ProfibusDrv.dll "ProfibusDrv I/O driver library")
  target_link_libraries(ProfibusDrv PRIVATE ProfibusDrv_version_resource)
  if(TARGET ProfibusDrvPlant)
    pb_version_resource(ProfibusDrvPlant_version_resource ProfibusDrvPlant.dll
                        "ProfibusDrv simulated plant for host runtimes")
    target_link_libraries(ProfibusDrvPlant PRIVATE ProfibusDrvPlant_version_resource)
  endif()
endif()
