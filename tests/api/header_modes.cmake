# api/ProfibusDrv.h alone, in every language mode a host may use: C89, C99,
# C11, C++98 and C++20 with GCC and clang, the Microsoft target of clang
# (today's and the Visual C++ 2008 of CE's tool kits, which has no
# <stdint.h>), and C89 without <stdint.h>; all with -Wall -Wextra -pedantic
# -Werror. In each mode a layout check that fails must stop the compile, so
# that the checks bite where static_assert is missing too.
# -DHEADER=... -DWORK=... -DCOMPILERS="gcc;g++;clang;clang++" (those found).
file(MAKE_DIRECTORY ${WORK})
set(flags -Wall -Wextra -pedantic -Werror -fsyntax-only)
set(modes "")
foreach(compiler ${COMPILERS})
  get_filename_component(name ${compiler} NAME)
  if(name MATCHES "\\+\\+")
    list(APPEND modes "${compiler}|c++|-std=c++98" "${compiler}|c++|-std=c++20")
  else()
    list(APPEND modes "${compiler}|c|-std=c89" "${compiler}|c|-std=c99" "${compiler}|c|-std=c11"
                      "${compiler}|c|-std=c89 -DPROFIBUSDRV_NO_STDINT_H")
    if(name MATCHES "^clang")
      foreach(language c c++)
        list(APPEND modes "${compiler}|${language}|--target=i686-pc-windows-msvc -fms-extensions"
                          "${compiler}|${language}|--target=i686-pc-windows-msvc -fms-extensions -fms-compatibility-version=15")
      endforeach()
    endif()
  endif()
endforeach()
if(NOT modes)
  message(FATAL_ERROR "no compiler to try the header with")
endif()

get_filename_component(include_dir ${HEADER} DIRECTORY)
set(failed "")
set(index 0)
foreach(mode ${modes})
  string(REPLACE "|" ";" parts "${mode}")
  list(GET parts 0 compiler)
  list(GET parts 1 language)
  list(GET parts 2 options)
  separate_arguments(options)
  math(EXPR index "${index} + 1")
  set(alone ${WORK}/alone_${index}.${language})
  file(WRITE ${alone} "#include \"ProfibusDrv.h\"\n")
  execute_process(COMMAND ${compiler} -x ${language} ${options} ${flags} -I${include_dir} ${alone}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${mode}")
    message("${mode}:\n${out}")
  endif()
  set(bite ${WORK}/bite_${index}.${language})
  file(WRITE ${bite} "#include \"ProfibusDrv.h\"\nPROFIBUSDRV_LAYOUT(sizeof(HostStatusBlock) == 47, \"must fail\");\n")
  execute_process(COMMAND ${compiler} -x ${language} ${options} ${flags} -I${include_dir} ${bite}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    list(APPEND failed "${mode} (a failing layout check compiled)")
  endif()
  message(STATUS "${mode}")
endforeach()
if(failed)
  message(FATAL_ERROR "the header does not hold in: ${failed}")
endif()
