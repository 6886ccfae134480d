# Runs pbsim on a plant file that must end with exit code EXIT_CODE, and finds
# every "# expect: <text>" line of the plant file in what it printed: in
# stderr alone with MESSAGES_IN stderr, else in stdout and stderr; and no
# "# reject: <text>" line in stdout or stderr. A line "# args: <arguments>"
# gives the command line's other arguments; with a --plant or --check-ini
# among them, or "chaos" first, the plant file is not passed.
get_filename_component(dir ${PLANT} DIRECTORY)
get_filename_component(dir_name ${dir} NAME)
get_filename_component(file_name ${PLANT} NAME)
set(command ${PBSIM} --plant ${dir_name}/${file_name})
file(STRINGS ${PLANT} args_line REGEX "^# args: ")
if(args_line)
  # The shell splits the line, so that an empty argument ("") stays one.
  string(REGEX REPLACE "^# args: " "" args_text "${args_line}")
  # PBSIM may be a command of several words (an emulator and the program).
  string(REPLACE ";" "\" \"" pbsim_words "${PBSIM}")
  if(args_text MATCHES "--plant|--check-ini|^chaos")
    set(command sh -c "exec \"${pbsim_words}\" ${args_text}")
  else()
    set(command sh -c "exec \"${pbsim_words}\" --plant ${dir_name}/${file_name} ${args_text}")
  endif()
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL EXIT_CODE)
  message(FATAL_ERROR "expected exit code ${EXIT_CODE}, got ${code}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(MESSAGES_IN STREQUAL "stderr")
  set(printed "${err}")
else()
  set(printed "${out}${err}")
endif()
file(STRINGS ${PLANT} expected REGEX "^# expect: ")
if(NOT expected)
  message(FATAL_ERROR "${PLANT} has no '# expect: ' line")
endif()
# "# expect-posix: <text>" and "# expect-win32: <text>": what only one
# platform prints (the system's own words for a reason), checked there.
if(PLATFORM)
  file(STRINGS ${PLANT} platform_expected REGEX "^# expect-${PLATFORM}: ")
  list(APPEND expected ${platform_expected})
endif()
foreach(line ${expected})
  string(REGEX REPLACE "^# expect(-${PLATFORM})?: " "" text "${line}")
  string(FIND "${printed}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the output lacks '${text}':\n${printed}")
  endif()
endforeach()
file(STRINGS ${PLANT} rejected REGEX "^# reject: ")
foreach(line ${rejected})
  string(REGEX REPLACE "^# reject: " "" text "${line}")
  string(FIND "${out}${err}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the output has '${text}', which it must not:\n${out}${err}")
  endif()
endforeach()
message(STATUS "exited with ${code} as expected:\n${printed}")
