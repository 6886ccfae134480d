# A cross build takes the header-only libraries of the build machine (CLI11,
# toml++, Boost's headers) through a directory that holds those and nothing
# else of /usr/include, whose other headers belong to the build machine's C
# library. PB_BUILD_MACHINE_HEADERS names the directory.
set(PB_BUILD_MACHINE_HEADERS ${CMAKE_BINARY_DIR}/build_machine_headers)
file(MAKE_DIRECTORY ${PB_BUILD_MACHINE_HEADERS})
foreach(entry "CLI/CLI.hpp;CLI" "toml++/toml.h;toml++" "boost/version.hpp;boost")
  list(GET entry 0 probe)
  list(GET entry 1 name)
  string(MAKE_C_IDENTIFIER "PB_HEADERS_${name}" variable)
  find_path(${variable} ${probe} NO_CMAKE_FIND_ROOT_PATH)
  if(${variable})
    file(CREATE_LINK ${${variable}}/${name} ${PB_BUILD_MACHINE_HEADERS}/${name} SYMBOLIC)
  endif()
endforeach()
