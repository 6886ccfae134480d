# Runs every example plant with this build's pbsim (PBSIM, under EMULATOR when
# given) and with a reference pbsim of another platform (REFERENCE), both from
# SOURCE_DIR with the same relative plant path, in virtual time. The two must
# print the same report and the same messages line for line (line ends aside,
# the measured run speed left out), end with the same exit code, and write the
# same port trace.
include(${CMAKE_CURRENT_LIST_DIR}/strip_speed.cmake)
file(GLOB plants RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/examples/*.toml)
list(SORT plants)
if(NOT plants)
  message(FATAL_ERROR "no example plants under ${SOURCE_DIR}/examples")
endif()
file(MAKE_DIRECTORY ${WORK})
set(differences "")
foreach(plant ${plants})
  get_filename_component(name ${plant} NAME_WE)
  foreach(side reference own)
    if(side STREQUAL "reference")
      set(command ${REFERENCE})
    else()
      set(command ${EMULATOR} ${PBSIM})
    endif()
    execute_process(COMMAND ${command} --plant ${plant} --trace ${WORK}/${name}_${side}_trace.txt
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    RESULT_VARIABLE code_${side} OUTPUT_VARIABLE out_${side} ERROR_VARIABLE err_${side})
    foreach(stream out err)
      string(REPLACE "\r\n" "\n" text "${${stream}_${side}}")
      pbsim_strip_speed(text "${text}")
      set(${stream}_${side} "${text}")
      file(WRITE ${WORK}/${name}_${side}_${stream}.txt "${text}")
    endforeach()
  endforeach()
  if(NOT code_own STREQUAL code_reference)
    string(APPEND differences "${plant}: exit code ${code_own}, the reference's ${code_reference}\n")
  endif()
  foreach(stream out err)
    if(NOT ${stream}_own STREQUAL ${stream}_reference)
      string(APPEND differences "${plant}: std${stream} differs: ${WORK}/${name}_{own,reference}_${stream}.txt\n")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol
                          ${WORK}/${name}_own_trace.txt ${WORK}/${name}_reference_trace.txt
                  RESULT_VARIABLE trace_differs)
  if(NOT trace_differs EQUAL 0)
    string(APPEND differences "${plant}: the port traces differ: ${WORK}/${name}_{own,reference}_trace.txt\n")
  else()
    file(REMOVE ${WORK}/${name}_own_trace.txt ${WORK}/${name}_reference_trace.txt)
  endif()
endforeach()
if(differences)
  message(FATAL_ERROR "this build's pbsim and the reference differ:\n${differences}")
endif()
list(LENGTH plants count)
message(STATUS "${count} example plants: the same reports, messages, exit codes and port traces")
