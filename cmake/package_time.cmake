# SPDX-License-Identifier: MIT
# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).  CPack stamps every
# zip and .deb entry with SOURCE_DATE_EPOCH when it is set; without it, with the
# files' own times, which differ from build to build.  So the time comes from
# the caller, or else from the commit the source is at.  A zip holds local time:
# UTC here, whatever the packer's zone.  (The .debs' member modes follow the
# umask, which a script cannot set for cpack: ./dev package packs with 022.)
set(ENV{TZ} UTC)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_TORVEX_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    message(WARNING "no SOURCE_DATE_EPOCH and no git commit in ${CPACK_TORVEX_SOURCE_DIR}: "
      "the packages carry the files' own times and cannot be rebuilt bit for bit")
  endif()
endif()
