# SPDX-License-Identifier: MIT
# cmake -DOBJCOPY=... -DINPUT=built/binary -DOUTPUT=release/binary -P strip_binary.cmake
#
# OUTPUT: INPUT without its debug information, with a debug link to OUTPUT.debug, which
# holds that information (gdb looks for it beside the binary and in .debug/).
foreach(var OBJCOPY INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "strip_binary.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME)
file(MAKE_DIRECTORY ${dir})
# objcopy stamps the PE files it writes with the time, or with SOURCE_DATE_EPOCH:
# 0, the stamp the linker gives them too (cmake/reproducible.cmake).
set(ENV{SOURCE_DATE_EPOCH} 0)
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir} RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip_binary.cmake: ${ARGN} failed: ${errors}")
  endif()
endfunction()
run(${OBJCOPY} --only-keep-debug ${INPUT} ${name}.debug)
run(${OBJCOPY} --strip-debug --strip-unneeded ${INPUT} ${name}.tmp)
# The link is the debug file's name and checksum, made from the folder it is in.
run(${OBJCOPY} --add-gnu-debuglink=${name}.debug ${name}.tmp)
file(RENAME ${dir}/${name}.tmp ${OUTPUT})
