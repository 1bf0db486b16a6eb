# SPDX-License-Identifier: MIT
# cmake -DNM=... -DDEF=torvex.def -DOBJECTS="a.obj|b.obj" -DOUT=x.def -DDECORATE=ON
#       -P decorated_def.cmake
#
# The export list of torvex.def as the import libraries need it.  On 32-bit
# Windows a caller compiled with torvex.h refers to AbreSerialSAT as
# _AbreSerialSAT@20 (stdcall: the argument bytes are part of the name), so each
# name takes the decoration the compiler gave its definition, read from the
# objects; the DLL itself exports the plain names.  DECORATE=OFF (x64, one
# calling convention) copies the names as they are.
foreach(var NM DEF OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "decorated_def.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${DEF} def_lines REGEX "@[0-9]+")
set(decorations "")
if(DECORATE)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  execute_process(COMMAND ${NM} --defined-only ${objects}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status ERROR_VARIABLE nm_errors)
  if(NOT nm_status EQUAL 0)
    message(FATAL_ERROR "decorated_def.cmake: ${NM} failed: ${nm_errors}")
  endif()
  string(REGEX MATCHALL " T _[A-Za-z0-9_]+@[0-9]+" decorations "${symbols}")
endif()

set(out "LIBRARY torvex.dll\nEXPORTS\n")
foreach(line IN LISTS def_lines)
  if(NOT line MATCHES "^[ \t]*([A-Za-z0-9_]+)[ \t]+@([0-9]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  set(export ${name})
  if(DECORATE)
    set(export "")
    foreach(symbol IN LISTS decorations)
      if(symbol MATCHES "^ T _${name}(@[0-9]+)$")
        set(export ${name}${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(export STREQUAL "")
      message(FATAL_ERROR "decorated_def.cmake: no stdcall definition of ${name} in the objects")
    endif()
  endif()
  string(APPEND out "    ${export} @${ordinal}\n")
endforeach()
file(WRITE ${OUT} "${out}")
