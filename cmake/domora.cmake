# domora_library(<target> SOURCES ... [DEPS ...])
# A library of our own code: warnings on, includes rooted at src/.
function(domora_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# domora_program(<target> SOURCES ... [DEPS ...]): a program file in bin/.
function(domora_program target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()

# domora_test(<target> SOURCES ... [DEPS ...] [SERIAL])
# One GoogleTest executable; forms run offscreen; each case is a ctest test.
# SERIAL for tests that bind a fixed port of the protocol.
function(domora_test target)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Where the built programs and the sources are, for tests that run programs
  # or read fixtures.
  target_compile_definitions(${target} PRIVATE
    DOMORA_BUILD_BIN="${CMAKE_BINARY_DIR}/bin" DOMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props} TIMEOUT 300)
endfunction()

# domora_bench(<target> SOURCES ... [DEPS ...]): a Google Benchmark program in build/bench.
function(domora_bench target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE
    DOMORA_BUILD_BIN="${CMAKE_BINARY_DIR}/bin" DOMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DOMORA_BENCH_DEFAULT_DIR="${CMAKE_BINARY_DIR}/bench-data")
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
