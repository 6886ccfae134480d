# Points sampled over the default plant's run: the CSV has a column per
# point (inputs with their result code) and a row per sampling time, with the
# values the host read and the simulated plate had at that time.
execute_process(COMMAND ${PBSIM} --sample 1.1.ai1 4.0.ao0 --every 500 --csv ${WORK}.csv --json
                RESULT_VARIABLE code OUTPUT_VARIABLE json ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the default plant exited with ${code}:\n${errors}")
endif()
file(STRINGS ${WORK}.csv rows)
list(GET rows 0 header)
if(NOT header STREQUAL "t_ms,1.1.ai1,1.1.ai1 result,4.0.ao0")
  message(FATAL_ERROR "CSV header is '${header}'")
endif()
list(LENGTH rows count)
if(NOT count EQUAL 32)  # the header, then 0 ms to 15000 ms every 500 ms
  message(FATAL_ERROR "${count} CSV rows:\n${rows}")
endif()
# Before the station is configured the host's read is refused (result 1);
# the output reaches its plate 30 ms after the host set it at 10 s.
foreach(row "4500,0,1,0" "5000,1234,0,0" "10000,1234,0,0" "10500,1234,0,1000")
  list(FIND rows "${row}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the CSV lacks the row ${row}:\n${rows}")
  endif()
endforeach()
string(JSON point GET "${json}" samples 1 point)
string(JSON value GET "${json}" samples 1 values 21)
if(NOT point STREQUAL "4.0.ao0" OR NOT value EQUAL 1000)
  message(FATAL_ERROR "the JSON's samples are not the CSV's: ${point} ${value}")
endif()
# A point no simulated plate serves is refused.
execute_process(COMMAND ${PBSIM} --sample 9.0.ai0 RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT code EQUAL 2 OR NOT errors MATCHES "--sample: 9.0.ai0: no simulated plate serves station 9 plate 0")
  message(FATAL_ERROR "--sample 9.0.ai0 exited with ${code}: ${errors}")
endif()
