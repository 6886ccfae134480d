# The default plant's report and the card's port trace are what they were when
# the golden files were recorded, byte for byte. The run's speed line varies
# from run to run and is left out. The trace is long: its SHA-256 and its line
# count stand for it.
#
# To record new golden files after a deliberate change of the report or of the
# driver's port accesses:
#   cmake -DPBSIM=build/tools/pbsim/pbsim -DGOLDEN=tools/pbsim/testdata/golden \
#         -DWORK=/tmp/golden -DUPDATE=ON -P tools/pbsim/tests/golden.cmake
include(${CMAKE_CURRENT_LIST_DIR}/strip_speed.cmake)
execute_process(COMMAND ${PBSIM} --trace ${WORK}_trace.txt
                RESULT_VARIABLE code OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the default plant exited with ${code}:\n${report}${errors}")
endif()
pbsim_strip_speed(report "${report}")
file(SHA256 ${WORK}_trace.txt trace_sha)
file(STRINGS ${WORK}_trace.txt trace_lines)
list(LENGTH trace_lines trace_count)
set(trace_summary "${trace_sha} ${trace_count}\n")

if(UPDATE)
  file(WRITE ${GOLDEN}/default_report.txt "${report}")
  file(WRITE ${GOLDEN}/default_trace.sha256 "${trace_summary}")
  message(STATUS "recorded ${GOLDEN}/default_report.txt and default_trace.sha256 (${trace_count} lines)")
  return()
endif()

file(READ ${GOLDEN}/default_report.txt golden_report)
if(NOT report STREQUAL golden_report)
  file(WRITE ${WORK}_report.txt "${report}")
  message(FATAL_ERROR "the default plant's report differs from ${GOLDEN}/default_report.txt; "
                      "this run's is ${WORK}_report.txt (diff them)")
endif()
file(READ ${GOLDEN}/default_trace.sha256 golden_trace)
if(NOT trace_summary STREQUAL golden_trace)
  message(FATAL_ERROR "the default plant's port trace ${WORK}_trace.txt (SHA-256 and lines: ${trace_summary}) "
                      "differs from the recorded one (${golden_trace})")
endif()
