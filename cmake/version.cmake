# SPDX-License-Identifier: MIT
# The one version of torvex: PROJECT_VERSION, set in the root CMakeLists.txt.
# Everything else takes it from here: the version resource of the Windows DLLs,
# the .so's SONAME, the --version of the tools and the packages.  torvex.h
# carries it too, for callers who compile against it; configuring stops when
# the header and the project disagree.

set(TORVEX_VERSION ${PROJECT_VERSION})

file(STRINGS ${PROJECT_SOURCE_DIR}/include/torvex.h header_version_lines
  REGEX "^#define TORVEX_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(header_version "")
foreach(part MAJOR MINOR PATCH STRING)
  set(value "")
  foreach(line IN LISTS header_version_lines)
    if(line MATCHES "^#define TORVEX_VERSION_${part} +\"?([0-9.]+)\"?")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(header_${part} "${value}")
endforeach()
if(NOT "${header_MAJOR}.${header_MINOR}.${header_PATCH}" STREQUAL PROJECT_VERSION
   OR NOT header_STRING STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/torvex.h says version ${header_MAJOR}.${header_MINOR}."
    "${header_PATCH} (\"${header_STRING}\"), the project ${PROJECT_VERSION}: make them agree")
endif()

# For the tools' --version: TORVEX_VERSION="1.0.0" as a compile definition.
add_library(torvex_version INTERFACE)
target_compile_definitions(torvex_version INTERFACE TORVEX_VERSION="${PROJECT_VERSION}")

# The holder named in LICENSE, in every version resource's LegalCopyright.
set(TORVEX_COPYRIGHT "Copyright (c) 2026 the torvex developers")

# torvex_version_resource(TARGET FILE_NAME DESCRIPTION [FILE_VERSION x.y.z]
#                         [COPYRIGHT text]): a VERSIONINFO resource in a Windows
# binary.  The product version is always torvex's; the file version defaults
# to it (zlib.dll gives zlib's own).  COPYRIGHT names a further holder of code
# built in (zlib's authors in zlib.dll), after torvex's.
function(torvex_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "FILE_VERSION;COPYRIGHT" "")
  set(RC_FILE_VERSION ${PROJECT_VERSION})
  if(arg_FILE_VERSION)
    set(RC_FILE_VERSION ${arg_FILE_VERSION})
  endif()
  string(REPLACE "." "," RC_FILE_VERSION_WORDS "${RC_FILE_VERSION}")
  string(REPLACE "." "," RC_PRODUCT_VERSION_WORDS "${PROJECT_VERSION}")
  # Four words each: x,y,z,0.
  string(REGEX REPLACE "^([0-9]+,[0-9]+,[0-9]+)$" "\\1,0" RC_FILE_VERSION_WORDS "${RC_FILE_VERSION_WORDS}")
  string(REGEX REPLACE "^([0-9]+,[0-9]+,[0-9]+)$" "\\1,0" RC_PRODUCT_VERSION_WORDS "${RC_PRODUCT_VERSION_WORDS}")
  set(RC_FILE_NAME ${file_name})
  set(RC_DESCRIPTION "${description}")
  set(RC_PRODUCT_VERSION ${PROJECT_VERSION})
  set(RC_COPYRIGHT "${TORVEX_COPYRIGHT}")
  if(arg_COPYRIGHT)
    string(APPEND RC_COPYRIGHT "; ${arg_COPYRIGHT}")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(APPEND RC_DESCRIPTION " (64-bit)")
  else()
    string(APPEND RC_DESCRIPTION " (32-bit)")
  endif()
  if(file_name MATCHES "\\.exe$")
    set(RC_FILE_TYPE VFT_APP)
  else()
    set(RC_FILE_TYPE VFT_DLL)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version_info.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
