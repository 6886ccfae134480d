# What the tests need beyond the project's own code: GoogleTest, and in a
# cross build the emulator that runs the test programs.

if(PB_GTEST_SOURCE_DIR)
  # Built with the project, with its own warning flags, not the project's -Werror.
  get_directory_property(pb_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(${PB_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${pb_saved_options}")
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
else()
  find_package(GTest REQUIRED)
endif()

# Header-only libraries the tests use (Boost.CRC as a reference) come from
# the build machine in a cross build.
if(CMAKE_CROSSCOMPILING)
  include_directories(SYSTEM ${PB_BUILD_MACHINE_HEADERS})
endif()

# wine makes its prefix on first use; made here once, so that tests started
# in parallel find it ready.
if(CMAKE_CROSSCOMPILING_EMULATOR AND WIN32 AND NOT EXISTS ${CMAKE_BINARY_DIR}/wine/system.reg)
  message(STATUS "Making the wine prefix ${CMAKE_BINARY_DIR}/wine")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  RESULT_VARIABLE pb_wineboot OUTPUT_QUIET ERROR_QUIET)
  if(NOT pb_wineboot EQUAL 0)
    message(WARNING "wineboot failed (${pb_wineboot}): the tests may not run")
  endif()
endif()
