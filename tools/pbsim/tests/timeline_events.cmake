# The default plant's run as trace events: valid JSON with the tracks and
# events a reader looks for, and the same bytes on a second run.
foreach(run a b)
  execute_process(COMMAND ${PBSIM} --timeline ${WORK}_${run}.json --sample 1.1.ai0 RESULT_VARIABLE code OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the default plant exited with ${code}:\n${errors}")
  endif()
endforeach()
file(READ ${WORK}_a.json trace)
file(READ ${WORK}_b.json again)
if(NOT trace STREQUAL again)
  message(FATAL_ERROR "two runs wrote different trace events")
endif()
string(JSON count LENGTH "${trace}" traceEvents)
if(count LESS 100)
  message(FATAL_ERROR "only ${count} trace events")
endif()
foreach(event
    # a track per station, and one for its states
    "\"args\":{\"name\":\"station 1 requests\"}" "\"args\":{\"name\":\"station 5 state\"}"
    # the card's start-up as a span, its bus cycles as a counter
    "\"name\":\"card start-up\",\"cat\":\"card\",\"ts\":0,\"dur\":4200000"
    "\"name\":\"card bus cycles\""
    # the configuration read of station 1 as a request span with its wait
    "\"name\":\"read 0x0500 x3\",\"cat\":\"request\""
    # a host action as an instant event
    "\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":2,\"name\":\"host: SetAoAD(4.0.ao0 = 1000) -> 0\""
    # the station's state band and the sampled point as a counter
    "\"name\":\"online\",\"cat\":\"state\"" "\"ph\":\"C\",\"pid\":1,\"name\":\"1.1.ai0\"")
  string(FIND "${trace}" "${event}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the trace lacks ${event}")
  endif()
endforeach()
message(STATUS "${count} trace events")
