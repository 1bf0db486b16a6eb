# SPDX-License-Identifier: MIT
# pugixml built from its source, for the cross builds (Debian's libpugixml-dev
# serves the Linux build but has no source to compile for Windows).
#
# The source is Debian's own tarball of the version Debian 12 ships, from the
# mirror apt uses, checked against the SHA-256 that Debian's signed .dsc gives
# before anything in it is used.  It is kept in build/third_party/, so each
# machine fetches it once; put it there by hand where there is no network.
# Defines the static library torvex_pugixml.
set(TORVEX_PUGIXML_VERSION 1.13)
set(TORVEX_PUGIXML_SHA256 5c5ad5d7caeb791420408042a7d88c2c6180781bf218feca259fd9d840a888e1)
set(TORVEX_PUGIXML_URL
  http://deb.debian.org/debian/pool/main/p/pugixml/pugixml_${TORVEX_PUGIXML_VERSION}.orig.tar.gz)
set(TORVEX_PUGIXML_TARBALL
  ${PROJECT_SOURCE_DIR}/build/third_party/pugixml_${TORVEX_PUGIXML_VERSION}.orig.tar.gz
  CACHE FILEPATH "Debian's pugixml source tarball (fetched when missing)")

if(NOT EXISTS ${TORVEX_PUGIXML_TARBALL})
  message(STATUS "fetching ${TORVEX_PUGIXML_URL}")
  # To a name of its own first: a cut download never passes for the tarball.
  set(partial ${TORVEX_PUGIXML_TARBALL}.part)
  file(DOWNLOAD ${TORVEX_PUGIXML_URL} ${partial} STATUS fetched TIMEOUT 120
    EXPECTED_HASH SHA256=${TORVEX_PUGIXML_SHA256})
  list(GET fetched 0 fetch_code)
  if(NOT fetch_code EQUAL 0)
    file(REMOVE ${partial})
    message(FATAL_ERROR "could not fetch ${TORVEX_PUGIXML_URL} (${fetched}); "
      "put pugixml_${TORVEX_PUGIXML_VERSION}.orig.tar.gz at ${TORVEX_PUGIXML_TARBALL}")
  endif()
  file(RENAME ${partial} ${TORVEX_PUGIXML_TARBALL})
endif()
file(SHA256 ${TORVEX_PUGIXML_TARBALL} tarball_sha256)
if(NOT tarball_sha256 STREQUAL TORVEX_PUGIXML_SHA256)
  message(FATAL_ERROR "${TORVEX_PUGIXML_TARBALL}: SHA-256 ${tarball_sha256}, "
    "not ${TORVEX_PUGIXML_SHA256}: remove it and configure again")
endif()

set(pugixml_dir ${CMAKE_BINARY_DIR}/third_party/pugixml-${TORVEX_PUGIXML_VERSION})
if(NOT EXISTS ${pugixml_dir}/src/pugixml.cpp)
  file(ARCHIVE_EXTRACT INPUT ${TORVEX_PUGIXML_TARBALL} DESTINATION ${CMAKE_BINARY_DIR}/third_party
    PATTERNS pugixml-${TORVEX_PUGIXML_VERSION}/src/* pugixml-${TORVEX_PUGIXML_VERSION}/LICENSE.md)
endif()
set(TORVEX_PUGIXML_LICENCE ${pugixml_dir}/LICENSE.md CACHE INTERNAL "pugixml's licence text")
add_library(torvex_pugixml STATIC ${pugixml_dir}/src/pugixml.cpp)
target_include_directories(torvex_pugixml SYSTEM PUBLIC ${pugixml_dir}/src)
target_compile_features(torvex_pugixml PUBLIC cxx_std_17)
