# What makes the board's ProfibusDrv.dll one that Windows CE on x86 loads:
#  - it imports COREDLL.dll alone, and from it exactly the calls of
#    IMPORTS_DEF, each one that COREDLL exports (EXPORTS_LIST);
#  - its subsystem is Windows CE GUI (9) and it asks for OS and subsystem
#    version VERSION (major.minor);
#  - it has no TLS directory and no constructor to run (none in the list the
#    linker keeps, none in the objects of OBJECTS_DIR), and its entry point
#    is the library's DllMain.
# The export names and ordinals are exported_names' (tests/check_exported_names.cmake).
# -DDLL=... -DOBJDUMP=... -DNM=... -DIMPORTS_DEF=... -DEXPORTS_LIST=... -DVERSION=5.0 -DOBJECTS_DIR=...
cmake_minimum_required(VERSION 3.25)

function(fail text)
  message(FATAL_ERROR "${DLL}: ${text}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("${OBJDUMP} -p failed")
endif()
if(NOT table MATCHES "file format pei-i386\n")
  fail("not a 32-bit x86 PE image")
endif()

# The import directory: DLL names, and the names imported from each.
string(REPLACE "\n" ";" lines "${table}")
set(dlls "")
set(imported "")
set(in_dll FALSE)
foreach(line ${lines})
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND dlls ${CMAKE_MATCH_1})
    set(in_dll TRUE)
  elseif(in_dll AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)$")
    list(APPEND imported ${CMAKE_MATCH_1})
  elseif(in_dll AND line MATCHES "^[ \t]*$")
    set(in_dll FALSE)
  endif()
endforeach()
if(NOT dlls STREQUAL "COREDLL.dll")
  fail("imports from ${dlls}; only COREDLL.dll may be named")
endif()

file(STRINGS ${EXPORTS_LIST} exported)
file(STRINGS ${IMPORTS_DEF} def_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*$")
set(expected "")
foreach(line ${def_lines})
  string(STRIP "${line}" name)
  list(APPEND expected ${name})
endforeach()
list(SORT expected)
list(SORT imported)
if(NOT imported STREQUAL expected)
  fail("imports differ from ${IMPORTS_DEF}\n expected: ${expected}\n actual:   ${imported}")
endif()
foreach(name ${imported})
  list(FIND exported ${name} found)
  if(found EQUAL -1)
    fail("imports ${name}, which COREDLL does not export")
  endif()
endforeach()

# Subsystem and versions.
string(REGEX MATCH "\nSubsystem[ \t]+([0-9a-fA-F]+)" _ "${table}")
if(NOT CMAKE_MATCH_1 STREQUAL "00000009")
  fail("subsystem ${CMAKE_MATCH_1}, not 9 (Windows CE GUI)")
endif()
string(REPLACE "." ";" version_parts ${VERSION})
list(GET version_parts 0 major)
list(GET version_parts 1 minor)
foreach(field MajorOSystemVersion:${major} MinorOSystemVersion:${minor}
              MajorSubsystemVersion:${major} MinorSubsystemVersion:${minor})
  string(REPLACE ":" ";" field ${field})
  list(GET field 0 name)
  list(GET field 1 wanted)
  string(REGEX MATCH "\n${name}[ \t]+([0-9]+)" _ "${table}")
  if(NOT CMAKE_MATCH_1 STREQUAL wanted)
    fail("${name} is ${CMAKE_MATCH_1}, not ${wanted}")
  endif()
endforeach()

# No TLS directory (data directory entry 9 empty).
if(NOT table MATCHES "\nEntry 9 00000000 00000000 Thread Storage Directory")
  fail("has a TLS directory")
endif()

# The entry point is DllMain; the constructor list is empty.
execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("${NM} failed (a stripped DLL cannot be checked)")
endif()
string(REGEX MATCH "\nImageBase[ \t]+([0-9a-fA-F]+)" _ "${table}")
set(image_base ${CMAKE_MATCH_1})
string(REGEX MATCH "\nAddressOfEntryPoint[ \t]+([0-9a-fA-F]+)" _ "${table}")
set(entry ${CMAKE_MATCH_1})
foreach(symbol _DllMain ___CTOR_LIST__ ___DTOR_LIST__)
  if(NOT symbols MATCHES "(^|\n)([0-9a-fA-F]+) [A-Za-z] ${symbol}\n")
    fail("no symbol ${symbol}")
  endif()
  set(at_${symbol} ${CMAKE_MATCH_2})
endforeach()
math(EXPR entry_address "0x${image_base} + 0x${entry}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR dllmain_address "0x${at__DllMain}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT entry_address EQUAL dllmain_address)
  fail("the entry point ${entry_address} is not DllMain (${dllmain_address})")
endif()
# The list is the marker -1, the constructors, then 0: eight bytes when empty.
math(EXPR ctor_bytes "0x${at____DTOR_LIST__} - 0x${at____CTOR_LIST__}")
if(NOT ctor_bytes EQUAL 8)
  fail("has static constructors (a constructor list of ${ctor_bytes} bytes); nothing would run them")
endif()
file(GLOB_RECURSE objects ${OBJECTS_DIR}/*.obj)
if(NOT objects)
  fail("no objects in ${OBJECTS_DIR}")
endif()
foreach(object ${objects})
  execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections)
  if(sections MATCHES "[ \t](\\.ctors|\\.init_array|\\.tls|\\.CRT\\$XL)[^ \t]*[ \t]")
    fail("${object} has a section ${CMAKE_MATCH_1}")
  endif()
endforeach()

list(LENGTH imported count)
message(STATUS "COREDLL.dll alone, ${count} calls, all COREDLL's; subsystem Windows CE GUI ${VERSION}; "
               "no TLS directory, no constructors; entry point DllMain")
