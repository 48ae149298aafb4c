# tarvenel_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [LAUNCHER program] [SEPARATE])
# One GoogleTest executable, each case registered with ctest.
#
# A program of several files compiles as one unit (TARVENEL_TEST_UNITY): every test file
# expands the same JSON, Asio and container templates, and compiling them once per program
# rather than once per file halves the test programs' build. The files of a program therefore
# share one scope: helpers in anonymous namespaces need distinct names (a clash is a
# redefinition error, so it fails the build rather than passing silently). SEPARATE keeps a
# program's files apart (files that rely on being units of their own).
option(TARVENEL_TEST_UNITY "Compile each test program's files as one unit" ON)
function(tarvenel_test name)
  cmake_parse_arguments(T "SEPARATE" "LAUNCHER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  list(LENGTH T_SOURCES source_count)
  if(TARVENEL_TEST_UNITY AND NOT T_SEPARATE AND source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE 0)
    # A test's fixture class has external linkage and may hold a type of its file's anonymous
    # namespace; in a unit of several files g++ takes the files for headers and warns of it.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(T_LAUNCHER)
    # Runs the listing of the tests and each test through this program (a wrapper that sets up
    # what they need); set before the discovery, which reads it.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The tree's folders come from one object, so this program's objects hold no absolute path.
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/test_paths.h)
  target_link_libraries(${name} PRIVATE tarvenel_test_paths)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# tarvenel_fuzzer(NAME SOURCE file.cpp LIBS x CORPUS dir [SECONDS n])
# A libFuzzer target, run by ctest for a bounded time over its seed corpus.
function(tarvenel_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS;SECONDS" "LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${name}> -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 ${work} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  file(MAKE_DIRECTORY ${work})
endfunction()
