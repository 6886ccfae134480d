# A chaos run over SEEDS against a driver with a planted fault fails, and
# some failing seed names INVARIANT. -DPBSIM -DLIBRARY -DSEEDS -DINVARIANT
execute_process(COMMAND ${PBSIM} chaos --seeds ${SEEDS} --jobs 4 --library ${LIBRARY}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT code EQUAL 1)
  message(FATAL_ERROR "pbsim chaos exited with ${code}, not 1: the planted fault went unseen")
endif()
string(FIND "${out}" ": ${INVARIANT}: " at)
if(at LESS 0)
  message(FATAL_ERROR "no failing seed names the invariant \"${INVARIANT}\"")
endif()
