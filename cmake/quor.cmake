# Build helpers: sources are found per folder, so that nobody edits a shared list.

# The standard library and fmt headers nearly every source includes: parsed once per library, into
# a precompiled header.
set(QUOR_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <expected> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <ranges> <set> <span> <sstream>
    <string> <string_view> <thread> <utility> <variant> <vector> <fmt/format.h>)

# Unity builds: a target's sources are compiled a batch at a time, each batch one translation unit,
# so the headers and the templates they instantiate are parsed and optimised once per batch rather
# than once per file. Each source still compiles alone (ZELV_UNITY=OFF, as the fuzzing build does),
# which is what proves its includes. Sources whose file-local names clash with a neighbour's are
# listed in quor_unity's SKIP and compiled alone.
option(ZELV_UNITY "Compile the libraries and tests in unity batches" ON)
if(ZELV_FUZZ)
  set(ZELV_UNITY OFF)
endif()

# Compiles TARGET in unity batches of SIZE sources, leaving out the sources in SKIP.
function(quor_unity TARGET SIZE)
  cmake_parse_arguments(ARG "" "" "SKIP" ${ARGN})
  if(NOT ZELV_UNITY)
    return()
  endif()
  set_target_properties(${TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SIZE})
  if(ARG_SKIP)
    set_source_files_properties(${ARG_SKIP} TARGET_DIRECTORY ${TARGET} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Test code is compiled for a quick build rather than for speed: the engine it calls is the
# optimised library, and the test's own code only sets up and compares. The headers above and
# GoogleTest's are parsed once, into a precompiled header every test executable reuses.
set(QUOR_TEST_OPTIONS ${ZELV_WARNINGS} -Og -pthread)
set(QUOR_TEST_PCH_HEADERS ${QUOR_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
if(BUILD_TESTING AND NOT TARGET quor_test_pch)
  file(WRITE ${PROJECT_BINARY_DIR}/quor_test_pch.cpp "// Carries the tests' precompiled header.\n")
  add_library(quor_test_pch STATIC ${PROJECT_BINARY_DIR}/quor_test_pch.cpp)
  target_compile_options(quor_test_pch PRIVATE ${QUOR_TEST_OPTIONS})
  target_link_libraries(quor_test_pch PRIVATE fmt::fmt Threads::Threads GTest::gmock)
  target_precompile_headers(quor_test_pch PRIVATE ${QUOR_TEST_PCH_HEADERS})
endif()

# Every *_test.cpp in DIR (not below it) becomes one test executable named NAME, built as a few
# unity batches. CTest runs the executable's cases in one process (`SHARDS` processes when given,
# for a long suite), so a suite's fixtures are made once. The cases named in ISOLATED (GoogleTest
# filter patterns: cases that settle process-wide state, such as a model loaded once) run in a
# process each; so do those named in LARGE (cases that write gigabytes), labelled `large`.
function(quor_tests NAME DIR)
  cmake_parse_arguments(ARG "" "SHARDS" "LIBS;ISOLATED;LARGE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${NAME} ${tests})
  target_compile_options(${NAME} PRIVATE ${QUOR_TEST_OPTIONS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_precompile_headers(${NAME} REUSE_FROM quor_test_pch)
  quor_unity(${NAME} 12)

  set(env "ZELV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(shared_filter "*")
  set(apart ${ARG_ISOLATED} ${ARG_LARGE})
  if(apart)
    string(REPLACE ";" ":" apart_filter "${apart}")
    set(shared_filter "*:-${apart_filter}")
    foreach(pattern IN LISTS apart)
      string(REGEX REPLACE "[.]?[*]$" "" case "${pattern}")
      set(label unit)
      if(pattern IN_LIST ARG_LARGE)
        set(label large)
      endif()
      add_test(NAME ${NAME}.${case} COMMAND ${NAME} --gtest_filter=${pattern} --gtest_brief=1)
      set_tests_properties(${NAME}.${case} PROPERTIES ENVIRONMENT "${env}" LABELS ${label})
    endforeach()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test_name ${NAME})
    set(shard_env ${env})
    if(ARG_SHARDS GREATER 1)
      set(test_name ${NAME}.${shard})
      list(APPEND shard_env GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${test_name} COMMAND ${NAME} --gtest_filter=${shared_filter} --gtest_brief=1)
    set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${shard_env}" LABELS unit)
  endforeach()
endfunction()

# A test executable for each folder below ROOT (ROOT included) that holds tests. Per-folder
# options go in the ISOLATED_<name>, LARGE_<name> and SHARDS_<name> variables, <name> being the
# executable's.
function(quor_tests_below PREFIX ROOT)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${ROOT}/*_test.cpp)
  set(dirs "")
  foreach(t IN LISTS tests)
    get_filename_component(d ${t} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel ${ROOT} ${d})
    string(REPLACE "/" "_" rel "${rel}")
    set(name ${PREFIX})
    if(rel)
      set(name ${PREFIX}_${rel})
    endif()
    quor_tests(${name}_tests ${d} LIBS ${ARG_LIBS} ISOLATED ${ISOLATED_${name}_tests}
               LARGE ${LARGE_${name}_tests} SHARDS ${SHARDS_${name}_tests})
  endforeach()
endfunction()

# The sources below ROOT that are not tests, nor named in EXCLUDE.
function(quor_sources OUT ROOT)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ROOT}/*.cpp ${ROOT}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(e IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${ROOT}/${e})
  endforeach()
  set(${OUT} ${srcs} PARENT_SCOPE)
endfunction()

# Compiles FILES into TARGET: cmake/embed_files.cmake writes generated/NAME.cpp at build time,
# defining FUNCTION in NAMESPACE (both declared in HEADER), which gives the files as {file name,
# bytes} records of type ENTRY in the order given. An edited file is compiled in by the next build.
function(quor_embed_files TARGET NAME)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;ENTRY;FUNCTION;COMMENT" "FILES" ${ARGN})
  string(REPLACE ";" "|" list "${ARG_FILES}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${NAME}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFILES=${list} -DOUT=${out} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            -DENTRY=${ARG_ENTRY} -DFUNCTION=${ARG_FUNCTION} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${ARG_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${out})
endfunction()
