# The source revision the build is made from: 12 hexadecimal digits of the commit.
#
# From a git checkout it is the checkout's HEAD. A source package made with `git archive` carries
# it in the file REVISION, which git fills in on export (export-subst in .gitattributes). Anything
# else reports "unknown".
#
# Included: sets KYR_SOURCE_REVISION and writes <binary dir>/generated/kyr_revision.h (rewritten
# only when the revision changes, so a new commit recompiles the two files that include it).
# As a script (cmake -DSOURCE_DIR=<dir> -P KyrRevision.cmake): prints the revision of <dir>.

function(kyr_find_revision source_dir out)
  set(revision "")
  find_program(KYR_GIT git)
  if(KYR_GIT AND EXISTS ${source_dir}/.git)
    execute_process(COMMAND ${KYR_GIT} rev-parse HEAD
                    WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(revision "")
    endif()
  endif()
  if(revision STREQUAL "" AND EXISTS ${source_dir}/REVISION)
    file(STRINGS ${source_dir}/REVISION revision LIMIT_COUNT 1)
  endif()
  string(STRIP "${revision}" revision)
  if(revision MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
    string(SUBSTRING "${revision}" 0 12 revision)
  else()
    set(revision "unknown")
  endif()
  set(${out} "${revision}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kyr_find_revision("${SOURCE_DIR}" revision)
  message("${revision}")
  return()
endif()

kyr_find_revision(${CMAKE_SOURCE_DIR} KYR_SOURCE_REVISION)
message(STATUS "Source revision: ${KYR_SOURCE_REVISION}")
# Reconfigure when HEAD moves, so that the revision follows the checkout.
if(EXISTS ${CMAKE_SOURCE_DIR}/.git/HEAD)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/HEAD)
  file(READ ${CMAKE_SOURCE_DIR}/.git/HEAD kyr_git_head)
  if(kyr_git_head MATCHES "^ref: ([^\n]+)" AND EXISTS ${CMAKE_SOURCE_DIR}/.git/${CMAKE_MATCH_1})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/${CMAKE_MATCH_1})
  endif()
endif()
# The desktop shows nine digits of it, the core library all twelve.
if(KYR_SOURCE_REVISION STREQUAL "unknown")
  set(kyr_short_revision "unknown")
else()
  string(SUBSTRING "${KYR_SOURCE_REVISION}" 0 9 kyr_short_revision)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kyr_revision.h CONTENT
"// Written by cmake/KyrRevision.cmake at configure time.
#pragma once
#define KYR_REVISION \"@KYR_SOURCE_REVISION@\"
#define KYR_SHORT_REVISION \"@kyr_short_revision@\"
" @ONLY)
