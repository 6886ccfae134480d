# The project's one version, everywhere it shows in a build: the library's
# file name and soname (off Windows) or the DLL's version resource, pbsim
# --version, the pkg-config file and the CMake package's version file.
# -DVERSION=... -DMAJOR=... -DLIBRARY=... -DOBJDUMP=... -DPBSIM=<command>
# -DBUILD=<build dir> -DLIBDIR=... -DWORK=...
function(expect what seen wanted)
  if(NOT "${seen}" STREQUAL "${wanted}")
    message(SEND_ERROR "${what}: \"${seen}\", expected \"${wanted}\"")
  endif()
endfunction()

get_filename_component(library_name ${LIBRARY} NAME)
if(library_name MATCHES "\\.dll$")
  # VS_FIXEDFILEINFO follows its signature 0xFEEF04BD: the structure's
  # version, then the file version as two words of two halves each.
  file(READ ${LIBRARY} dll HEX)
  string(FIND "${dll}" "bd04effe" at)
  if(at LESS 0)
    message(FATAL_ERROR "${library_name} has no version resource")
  endif()
  math(EXPR ms "${at} + 16")
  string(SUBSTRING "${dll}" ${ms} 16 words)
  set(parts "")
  foreach(half 4 0 12 8)  # the halves of dwFileVersionMS, then of dwFileVersionLS
    string(SUBSTRING "${words}" ${half} 4 bytes)
    string(SUBSTRING "${bytes}" 2 2 high)
    string(SUBSTRING "${bytes}" 0 2 low)
    math(EXPR number "0x${high}${low}")
    list(APPEND parts ${number})
  endforeach()
  list(JOIN parts "." file_version)
  expect("${library_name} FILEVERSION" "${file_version}" "${VERSION}.0")
  # The FileVersion string, UTF-16LE.
  string(HEX "${VERSION}" ascii)
  string(REGEX REPLACE "(..)" "\\100" wide "${ascii}")
  string(FIND "${dll}" "${wide}" at)
  if(at LESS 0)
    message(SEND_ERROR "${library_name}: no version string ${VERSION} in its resource")
  endif()
else()
  expect("library file" "${library_name}" "libProfibusDrv.so.${VERSION}")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE code)
  string(REGEX MATCH "SONAME +([^\n]+)" soname "${headers}")
  expect("soname" "${CMAKE_MATCH_1}" "libProfibusDrv.so.${MAJOR}")
endif()

execute_process(COMMAND ${PBSIM} --version OUTPUT_VARIABLE out RESULT_VARIABLE code)
string(STRIP "${out}" out)
expect("pbsim --version" "${out}" "pbsim ${VERSION}")
expect("pbsim --version exit code" "${code}" "0")

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK} --component Development
                OUTPUT_QUIET RESULT_VARIABLE code)
expect("install of the Development component" "${code}" "0")
file(STRINGS ${WORK}/${LIBDIR}/pkgconfig/ProfibusDrv.pc pc_version REGEX "^Version: ")
expect("ProfibusDrv.pc" "${pc_version}" "Version: ${VERSION}")
file(STRINGS ${WORK}/${LIBDIR}/pkgconfig/ProfibusDrvPlant.pc pc_version REGEX "^Version: ")
expect("ProfibusDrvPlant.pc" "${pc_version}" "Version: ${VERSION}")
set(PACKAGE_FIND_VERSION ${VERSION})
include(${WORK}/${LIBDIR}/cmake/ProfibusDrv/ProfibusDrvConfigVersion.cmake)
expect("ProfibusDrvConfigVersion.cmake" "${PACKAGE_VERSION}" "${VERSION}")
expect("ProfibusDrvConfigVersion.cmake, exact" "${PACKAGE_VERSION_EXACT}" "TRUE")
