# ProfibusDrv.lib, the import library for Microsoft's linker, does what a
# host built with Microsoft's tools needs: tests/api/msvc_host.c compiled by
# clang for the Microsoft target and linked by lld-link (which takes what
# link.exe takes) imports the plain names from ProfibusDrv.dll, and run under
# the emulator beside the DLL it gets the right answers.
# -DCLANG=... -DLLD_LINK=... -DOBJDUMP=... -DLIBRARY=ProfibusDrv.lib -DDLL_DIR=... -DSOURCE_DIR=... -DWORK=...
# -DEMULATOR=...
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CLANG} --target=i686-pc-windows-msvc -fms-extensions -O2 -Wall -Wextra -Werror
                        -I${SOURCE_DIR}/api -c ${SOURCE_DIR}/tests/api/msvc_host.c -o ${WORK}/msvc_host.obj
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the host failed:\n${err}")
endif()
# The program sits beside the DLL it imports (and, for the board's, the test coredll.dll).
set(program ${DLL_DIR}/msvc_host.exe)
execute_process(COMMAND ${LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib
                        /out:${program} ${WORK}/msvc_host.obj ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lld-link refused ${LIBRARY}:\n${out}${err}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE table)
foreach(name GetAiFloat SetAoFloat SetPlNo GetAiAD InitIODB)
  if(NOT table MATCHES "\n\t[0-9a-f]+\t +[0-9]+  ${name}\n")
    message(FATAL_ERROR "msvc_host.exe does not import ${name} by its plain name:\n${table}")
  endif()
endforeach()
if(NOT table MATCHES "DLL Name: ProfibusDrv.dll")
  message(FATAL_ERROR "msvc_host.exe does not import from ProfibusDrv.dll")
endif()
execute_process(COMMAND ${EMULATOR} ${program} RESULT_VARIABLE code)
file(REMOVE ${program})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "msvc_host.exe ended with ${code}, not 0")
endif()
