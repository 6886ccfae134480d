# A reader that stops reading early (pbsim | head) does not change the exit
# code: a report longer than the pipe's buffer and a short one end alike,
# with the run's own code (0 here: every expectation holds).
foreach(args "--plant;${EXAMPLES}/largest_plant.toml;--json" "--plant;${EXAMPLES}/bus_down.toml")
  execute_process(COMMAND ${PBSIM} ${args} COMMAND ${HEAD} -c 16 RESULTS_VARIABLE codes OUTPUT_QUIET ERROR_QUIET)
  list(GET codes 0 code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "pbsim ${args} | head: pbsim exited with ${code}, not 0")
  endif()
endforeach()
message(STATUS "the exit code stays the run's when the reader stops early")
