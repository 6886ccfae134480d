# minimal on an absent bus: copied with the default plant's INI into a
# directory of its own (the driver reads the INI beside the executable), it
# loads the driver, which takes the configuration, and reads a plate slave's
# point (result 0, value 0: no card answers) and a CC station's (result 1:
# the station is never reached). On Windows a copy whose full path is longer
# than 78 characters also runs: the driver cannot know its directory, and
# InitIODB refuses.
# -DMINIMAL=... -DLIBRARY=... -DINI=... -DWORK=... [-DEMULATOR=...]
get_filename_component(program ${MINIMAL} NAME)
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
set(windows FALSE)
if(program MATCHES "\\.exe$")
  set(windows TRUE)
endif()

# Runs minimal from dir with the point; fails unless it exits with code and
# prints every line given after the code.
function(run_minimal dir point code)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${MINIMAL} ${INI} DESTINATION ${dir})
  if(windows)
    file(COPY ${LIBRARY} DESTINATION ${dir})  # LoadLibraryW looks beside the program first
    set(run ${EMULATOR} ${dir}/${program})
  else()
    set(run ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_dir} ${dir}/${program})
    # The bus must be absent: without CAP_SYS_RAWIO the driver's ioperm is
    # refused and no real port is touched, also for a test run as root.
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      find_program(SETPRIV setpriv)
      if(NOT SETPRIV)
        message(FATAL_ERROR "run as root without setpriv: the driver could reach this machine's ports")
      endif()
      list(PREPEND run ${SETPRIV} --bounding-set=-sys_rawio)
    endif()
  endif()
  execute_process(COMMAND ${run} ${point} RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT exit_code EQUAL code)
    message(FATAL_ERROR "minimal ${point} in ${dir}: exit ${exit_code}, expected ${code}\n${out}${err}")
  endif()
  foreach(line ${ARGN})
    string(FIND "${out}" "${line}\n" at)
    if(at LESS 0)
      message(FATAL_ERROR "minimal ${point} in ${dir}: the output lacks \"${line}\":\n${out}${err}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${dir})
endfunction()

set(here ${WORK})
if(windows)
  # Under wine the program's path is Z: and this one: keep it short.
  string(RANDOM LENGTH 8 tag)
  set(here /tmp/pbminimal-${tag})
endif()
set(loaded "InitIODB -> 0 (loaded, workers started)")
run_minimal(${here} 0x4003 0 "${loaded}" "GetAiAD(0x4003) -> 0, value 0"
            "online mask 0x0048, I/O not alive (no card answers)")
run_minimal(${here} 0x1101 0 "${loaded}" "GetAiAD(0x1101) -> 1")

if(windows)
  string(REPEAT "d" 80 long)
  run_minimal(${WORK}/${long} 0x4003 1 "InitIODB -> 1 (refused)")
endif()
