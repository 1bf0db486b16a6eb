# SPDX-License-Identifier: MIT
# Import libraries of torvex.dll that link with torvex.h included:
#   libtorvex.dll.a  MinGW (GNU dlltool), for gcc and ld
#   torvex.lib       MSVC format (llvm-dlltool), for MSVC, clang and lld
# Both beside torvex.dll.  On 32-bit Windows their symbols carry the stdcall
# decoration (_AbreSerialSAT@20) and import the plain names the DLL exports.
function(torvex_import_libraries dll_target objects_target)
  find_program(TORVEX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool for ${CMAKE_SYSTEM_PROCESSOR} (binutils-mingw-w64)")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(decorate OFF)
    set(machine i386:x86-64)
  else()
    set(decorate ON)
    set(machine i386)
  endif()
  set(def ${PROJECT_SOURCE_DIR}/include/torvex.def)
  set(import_def ${CMAKE_CURRENT_BINARY_DIR}/torvex-imports.def)
  set(mingw_lib ${PROJECT_BINARY_DIR}/libtorvex.dll.a)
  set(msvc_lib ${PROJECT_BINARY_DIR}/torvex.lib)
  file(RELATIVE_PATH import_def_name ${PROJECT_BINARY_DIR} ${import_def})
  add_custom_command(
    OUTPUT ${import_def} ${mingw_lib} ${msvc_lib}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDEF=${def} -DOUT=${import_def}
            -DDECORATE=${decorate}
            "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${objects_target}>,|>"
            -P ${PROJECT_SOURCE_DIR}/cmake/decorated_def.cmake
    # --kill-at: the decorated name is the symbol, the plain one is imported.
    # dlltool makes its member and head symbol names from -l and -t, so both are
    # plain names: the build folder stays out of the library.
    COMMAND ${CMAKE_DLLTOOL} -m ${machine} --kill-at -d ${import_def_name} -D torvex.dll
            -t torvex -l libtorvex.dll.a
    COMMAND ${TORVEX_LLVM_DLLTOOL} -m ${machine} -k -d ${import_def_name} -D torvex.dll
            -l torvex.lib
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DEPENDS ${dll_target} ${def} ${PROJECT_SOURCE_DIR}/cmake/decorated_def.cmake
    COMMENT "Import libraries libtorvex.dll.a and torvex.lib"
    VERBATIM)
  add_custom_target(torvex_import_libraries ALL DEPENDS ${mingw_lib} ${msvc_lib})
  set_property(GLOBAL PROPERTY TORVEX_IMPORT_LIBRARIES ${mingw_lib} ${msvc_lib})
endfunction()
