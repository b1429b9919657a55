# Writes OUT holding `#define ZELV_BUILD_ID "<commit>"` for the checkout at SOURCE (empty outside a
# git checkout), touching the file only when the text changes so that only a new commit rebuilds.
execute_process(COMMAND git -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT id MATCHES "^[0-9a-f]+$")
  set(id "")
endif()
set(text "#define ZELV_BUILD_ID \"${id}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
