# SPDX-License-Identifier: MIT
# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).  CPack stamps every
# zip and .deb entry with SOURCE_DATE_EPOCH when it is set; without it, with the
# files' own times, which differ from build to build.  So the time comes from
# the caller, or else from the commit the source is at: git's, or in a tree that
# `git archive` made (no .git), the commit time it wrote into
# cmake/commit-time.txt (export-subst in .gitattributes).  A zip holds local
# time: UTC here, whatever the packer's zone.  (The .debs' member modes follow
# the umask, which a script cannot set for cpack: ./dev package packs with 022.)
#
# ./dev package asks once for all three builds, in script mode:
#   cmake -DCPACK_TORVEX_SOURCE_DIR=DIR -DTORVEX_PRINT_PACKAGE_TIME=ON -P cmake/package_time.cmake
# prints the time, or "none: REASON".
set(ENV{TZ} UTC)

# torvex_commit_time(DIR VAR): the commit time of the source in DIR, or empty.
function(torvex_commit_time dir var)
  set(${var} "" PARENT_SCOPE)
  # An archive's file first: a tree unpacked inside some other checkout must
  # not take that checkout's time.  In a clone the file holds the placeholder.
  if(EXISTS "${dir}/cmake/commit-time.txt")
    file(STRINGS "${dir}/cmake/commit-time.txt" written LIMIT_COUNT 1)
    if(written MATCHES "^[0-9]+$")
      set(${var} ${written} PARENT_SCOPE)
      return()
    endif()
  endif()
  if(NOT EXISTS "${dir}/.git")
    return()
  endif()
  # safe.directory: the checkout may belong to another user (a container
  # building a mounted folder); only its commit time is read.
  execute_process(COMMAND git -c safe.directory=* -C "${dir}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(${var} ${commit_time} PARENT_SCOPE)
  endif()
endfunction()

set(no_time_reason "no SOURCE_DATE_EPOCH, no git commit in ${CPACK_TORVEX_SOURCE_DIR} and no commit \
time in its cmake/commit-time.txt (a tree not made by git clone or git archive): the packages carry \
the files' own times and cannot be rebuilt bit for bit")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  torvex_commit_time("${CPACK_TORVEX_SOURCE_DIR}" commit_time)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  elseif(NOT TORVEX_PRINT_PACKAGE_TIME)
    message(WARNING "${no_time_reason}")
  endif()
endif()

if(TORVEX_PRINT_PACKAGE_TIME)
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "none: ${no_time_reason}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "$ENV{SOURCE_DATE_EPOCH}")
  endif()
endif()
