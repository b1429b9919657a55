# Fails when any of FILES (built programs, separated by "|") holds the name of a test setting
# ("ZELV_TEST_...") or of a test command ("zelv_test_..."): such a program could be steered by
# them, and the shipped programs must not be. Run with cmake -DFILES=... -P no_test_hooks.cmake.
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is not built")
  endif()
  file(STRINGS "${file}" found REGEX "(ZELV_TEST_|zelv_test_)")
  if(found)
    list(JOIN found "\n  " shown)
    message(FATAL_ERROR "${file} carries test hooks:\n  ${shown}")
  endif()
endforeach()
message(STATUS "No test hooks in: ${FILES}")
