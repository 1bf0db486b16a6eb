# SPDX-License-Identifier: MIT
# Binaries that come out byte for byte the same from the same source, whatever
# folder it is built in and whenever (see cmake/packaging.cmake for the packages).
#
# - The source and build folders never reach the objects: __FILE__ and the
#   debug information name the sources under /usr/src/torvex (in gdb:
#   set substitute-path /usr/src/torvex <your checkout>).
# - PE files carry 0 as their time stamp, so torvex.dll, zlib.dll and
#   torvex-cli.exe do not change with the clock (the linker here, objcopy in
#   cmake/strip_binary.cmake).
set(TORVEX_SOURCE_PREFIX /usr/src/torvex)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${TORVEX_SOURCE_PREFIX})
string(FIND "${PROJECT_BINARY_DIR}/" "${PROJECT_SOURCE_DIR}/" binary_in_source)
if(NOT binary_in_source EQUAL 0)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=${TORVEX_SOURCE_PREFIX}/build)
endif()
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
