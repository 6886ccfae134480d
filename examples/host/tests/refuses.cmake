# pbhost refuses a wrong command line or plant with exit 2 and a message,
# before it starts the driver. -DPBHOST=... -DPLANT=... [-DEMULATOR=...]
# Each case: the arguments, separated by commas, then | and the message.
# Every case that is not about --simulate itself names the plant too, so
# that a command line taken wrongly runs the simulated plant, never the ports.
set(cases
  "16.0.ai0|not an input point"
  "1.16.ai0|not an input point"
  "1.0.ai256|not an input point"
  "1.0.ao0|not an input point"
  "1.0.ai|not an input point"
  "1.0.ai0x|not an input point"
  "--write,1.3.ai0=5|--write: an output"
  "--write,1.3.ao0=65536|--write: an output"
  "--write,1.3.ao0=|--write: an output"
  "--write,1.3.do0=1,--write,1.3.do1=1|one output point only"
  "--cycles,0|--cycles"
  "--cycle-ms,x|--cycle-ms"
  "--simulate|unknown option or missing value"
  "--simulate,${PLANT}.absent|no such plant file")
foreach(case ${cases})
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} arguments)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 message)
  string(REPLACE "," ";" parts "${arguments}")
  if(NOT arguments MATCHES "^--simulate")
    list(PREPEND parts --simulate ${PLANT})
  endif()
  execute_process(COMMAND ${EMULATOR} ${PBHOST} ${parts} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 2)
    message(FATAL_ERROR "pbhost ${parts}: exit ${code}, expected 2\n${out}${err}")
  endif()
  string(FIND "${err}" "${message}" at)
  if(at LESS 0)
    message(FATAL_ERROR "pbhost ${parts}: stderr lacks \"${message}\":\n${err}")
  endif()
  if(out MATCHES "InitIODB")
    message(FATAL_ERROR "pbhost ${parts}: started the driver:\n${out}")
  endif()
endforeach()
