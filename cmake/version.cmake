# The version a build says it is, in its binary, its packages and its
# manual: the one in VERSION. A release's (1.1.0) is the release, whatever
# the checkout and its tags. Between releases VERSION holds the next one's
# with ~dev, which sorts before it, and a build from a git checkout adds
# its commit: 1.2.0~dev+g1a2b3c4. A tree with no git (a tarball) says what
# VERSION says. Included before project(), which takes the release number;
# toklist_commit_version() comes after it.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../VERSION" TOKLIST_VERSION_FULL LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../VERSION")
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" TOKLIST_RELEASE "${TOKLIST_VERSION_FULL}")
if(NOT TOKLIST_RELEASE)
  message(FATAL_ERROR "VERSION must begin with a release number such as 1.1.0, not \"${TOKLIST_VERSION_FULL}\"")
endif()

function(toklist_commit_version root)
  if(NOT TOKLIST_VERSION_FULL MATCHES "~dev")
    return()
  endif()
  find_package(Git QUIET)
  if(NOT GIT_FOUND OR NOT EXISTS "${root}/.git")
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${root}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT hash)
    return()
  endif()
  # A configure again when HEAD moves, so that the version stays true.
  foreach(ref IN ITEMS HEAD packed-refs)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${root}" rev-parse --git-path ${ref}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${root}/${path}")
    endif()
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endif()
  endforeach()
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${root}" symbolic-ref -q HEAD
    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(branch)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${root}" rev-parse --git-path "${branch}"
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${root}/${path}")
    endif()
    if(EXISTS "${path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endif()
  endif()
  set(TOKLIST_VERSION_FULL "${TOKLIST_VERSION_FULL}+g${hash}" PARENT_SCOPE)
endfunction()
