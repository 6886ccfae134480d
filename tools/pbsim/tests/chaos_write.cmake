# pbsim chaos --seed S --write DIR: each seed's plant file and INI, which
# pbsim takes as a plant: read, matched against its INI and run (exit 0: it
# has no expectations). The written plant keeps the seed's stations.
foreach(seed RANGE ${FIRST} ${LAST})
  set(dir ${WORK}/seed_${seed})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${PBSIM} chaos --seed ${seed} --write ${dir} RESULT_VARIABLE code OUTPUT_QUIET
                  ERROR_VARIABLE errors)
  if(NOT code EQUAL 0 OR NOT EXISTS ${dir}/plant.toml OR NOT EXISTS ${dir}/ProfibusDrv.ini)
    message(FATAL_ERROR "pbsim chaos --seed ${seed} --write ${dir}: exit ${code}\n${errors}")
  endif()
  execute_process(COMMAND ${PBSIM} --plant ${dir}/plant.toml --library ${LIBRARY} RESULT_VARIABLE code
                  OUTPUT_VARIABLE report ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "seed ${seed}'s plant file ran with exit ${code}:\n${errors}\n${report}")
  endif()
  # As many CC stations in the report as the seed describes.
  execute_process(COMMAND ${PBSIM} chaos --seeds ${seed} --describe OUTPUT_VARIABLE described)
  string(REGEX MATCH "chaos seed ${seed}: ([0-9]+) station" counted "${described}")
  file(STRINGS ${dir}/plant.toml tables REGEX "^\\[\\[station\\]\\]")
  list(LENGTH tables n)
  if(NOT n EQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "seed ${seed}: ${n} [[station]] tables for ${CMAKE_MATCH_1} stations")
  endif()
endforeach()
# Written again only with --force.
execute_process(COMMAND ${PBSIM} chaos --seed ${FIRST} --write ${WORK}/seed_${FIRST} RESULT_VARIABLE code
                OUTPUT_QUIET ERROR_QUIET)
if(NOT code EQUAL 2)
  message(FATAL_ERROR "chaos --write over a written plant exited ${code}, not 2")
endif()
execute_process(COMMAND ${PBSIM} chaos --seed ${FIRST} --write ${WORK}/seed_${FIRST} --force RESULT_VARIABLE code
                OUTPUT_QUIET ERROR_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "chaos --write --force exited ${code}, not 0")
endif()
message(STATUS "seeds ${FIRST} to ${LAST} written and run as plant files")
