# The driver's folders copied from SOURCE_DIR into DEST with PATCH applied.
# Files are written only where their content changes, so that a change to
# one source rebuilds only what depends on it.
# -DSOURCE_DIR -DFOLDERS -DPATCH -DPATCH_PROGRAM -DDEST
set(stage ${DEST}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
foreach(folder ${FOLDERS})
  file(COPY ${SOURCE_DIR}/${folder} DESTINATION ${stage})
endforeach()
execute_process(COMMAND ${PATCH_PROGRAM} -p1 --batch --forward --no-backup-if-mismatch -i ${PATCH}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PATCH} does not apply to the driver's sources as they stand:\n${out}")
endif()
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
foreach(file ${files})
  get_filename_component(directory ${DEST}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  file(COPY_FILE ${stage}/${file} ${DEST}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${stage})
file(TOUCH ${DEST}/.patched)
