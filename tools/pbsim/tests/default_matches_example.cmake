# examples/default_plant.toml is the embedded default plant, so that the
# README's walkthrough and the example tell the same story.
file(REMOVE_RECURSE ${WORK})  # --write-default keeps the files of an earlier run
execute_process(COMMAND ${PBSIM} --write-default ${WORK} RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "pbsim --write-default ${WORK} exited with ${code}")
endif()
file(READ ${WORK}/plant.toml embedded_plant)
file(READ ${WORK}/ProfibusDrv.ini embedded_ini)
file(READ ${EXAMPLES}/default_plant.toml example_plant)
file(READ ${EXAMPLES}/default_plant/ProfibusDrv.ini example_ini)
string(REPLACE "ini = \"ProfibusDrv.ini\"" "ini = \"default_plant/ProfibusDrv.ini\"" embedded_plant "${embedded_plant}")
if(NOT embedded_plant STREQUAL example_plant)
  message(FATAL_ERROR "examples/default_plant.toml differs from the embedded default plant (pbsim --write-default)")
endif()
if(NOT embedded_ini STREQUAL example_ini)
  message(FATAL_ERROR "examples/default_plant/ProfibusDrv.ini differs from the embedded default plant's INI")
endif()
