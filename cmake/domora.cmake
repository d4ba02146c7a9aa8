# Every source of the programs sees the deleted joins of text to a path
# (src/common/pathguard.h) before anything else.
set(DOMORA_PATH_GUARD "SHELL:-include ${CMAKE_SOURCE_DIR}/src/common/pathguard.h")

# Checks the compiler cannot make (cmake/sourcecheck.py): a throwing
# std::filesystem call outside a handler, a path made from a string out of
# the compiler's sight. Each runs with every build and as a ctest test.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DOMORA_SOURCECHECK ${CMAKE_SOURCE_DIR}/cmake/sourcecheck.py)
set(DOMORA_SOURCECHECK_KNOWN_throwing)
set(DOMORA_SOURCECHECK_KNOWN_textpath)
file(GLOB_RECURSE _domora_checked CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
foreach(check throwing textpath)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sourcecheck_${check}.stamp
    COMMAND ${Python3_EXECUTABLE} ${DOMORA_SOURCECHECK} ${check} ${CMAKE_SOURCE_DIR}/src
            ${DOMORA_SOURCECHECK_KNOWN_${check}} --stamp ${CMAKE_BINARY_DIR}/sourcecheck_${check}.stamp
    DEPENDS ${DOMORA_SOURCECHECK} ${_domora_checked}
    COMMENT "Checking the sources: ${check}"
    VERBATIM)
  add_custom_target(sourcecheck_${check} ALL DEPENDS ${CMAKE_BINARY_DIR}/sourcecheck_${check}.stamp)
endforeach()

# domora_library(<target> SOURCES ... [DEPS ...])
# A library of our own code: warnings on, includes rooted at src/.
function(domora_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${DOMORA_PATH_GUARD})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# domora_program(<target> SOURCES ... [DEPS ...]): a program file in bin/.
function(domora_program target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${DOMORA_PATH_GUARD})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()

# Tests that bind a fixed port of the protocol run each in a network namespace
# of their own when this machine can make one (as root), side by side;
# otherwise one at a time (RUN_SERIAL). -DDOMORA_TEST_NETNS=OFF forces the latter.
if(NOT DEFINED DOMORA_TEST_NETNS)
  execute_process(COMMAND unshare -n true RESULT_VARIABLE _domora_unshare OUTPUT_QUIET ERROR_QUIET)
  find_program(DOMORA_IP ip PATHS /usr/sbin /sbin)
  if(_domora_unshare EQUAL 0 AND DOMORA_IP)
    set(_domora_netns ON)
  else()
    set(_domora_netns OFF)
  endif()
  set(DOMORA_TEST_NETNS ${_domora_netns} CACHE BOOL "Tests on fixed ports in network namespaces of their own")
endif()
set(DOMORA_OWN_NETNS ${CMAKE_SOURCE_DIR}/tests/support/own_netns.sh)
# Every test binary runs through this: one that ends before its tests ran to
# their end fails, whatever its exit code.
set(DOMORA_RUN_CASE ${CMAKE_SOURCE_DIR}/tests/support/run_case.sh)

# domora_own_ports(<test> ...): ctest tests (not GoogleTest executables) that
# bind fixed ports and make their own namespace: side by side where that works.
function(domora_own_ports)
  set_tests_properties(${ARGN} PROPERTIES LABELS own_ports)
  if(NOT DOMORA_TEST_NETNS)
    set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# domora_test(<target> SOURCES ... [DEPS ...] [SERIAL] [LONG | LONG_CASES <regex>])
# One GoogleTest executable; forms run offscreen; each case is a ctest test.
# Every case may take far longer than it normally does (a loaded two-core
# machine, a sanitizer build): its limit only catches a hang.
# SERIAL for tests that bind a fixed port of the protocol: each case then runs
# in a network namespace of its own (tests/support/own_netns.sh), or one at a
# time where no namespace can be made. Either way they carry the label
# own_ports (ctest -L own_ports).
# LONG (every case) or LONG_CASES (the cases whose ctest name matches) for
# end-to-end and soak-like cases that take long and whose code the quicker
# tests already run: they carry the label long, which the sanitizer run
# leaves out (ctest -LE long). They are begun first (COST): in a fresh build
# ctest knows no times of its own and would leave them to end the run alone.
function(domora_test target)
  cmake_parse_arguments(A "SERIAL;LONG" "LONG_CASES" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # domora_testpaths: where the built programs and the sources are, for tests
  # that run programs or read fixtures (support/testpaths.h).
  target_link_libraries(${target} PRIVATE ${A_DEPS} domora_testpaths GTest::gtest GTest::gmock GTest::gtest_main)
  # Whatever the binary starts ends with it, also under a SIGKILL (support/guard.cpp).
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/guard.cpp)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  if(A_SERIAL AND DOMORA_TEST_NETNS)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${DOMORA_RUN_CASE};${DOMORA_OWN_NETNS}")
  else()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${DOMORA_RUN_CASE})
  endif()
  if(A_SERIAL AND NOT DOMORA_TEST_NETNS)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${props} TIMEOUT 1200)
  # Labels are set once the cases are known: gtest_discover_tests passes a
  # property of two values on as two properties.
  set(plain)
  if(A_SERIAL)
    set(plain own_ports)
  endif()
  set(long ${plain} long)
  if(A_LONG)
    set(A_LONG_CASES ".")
  endif()
  set(script "foreach(t IN LISTS ${target}_TESTS)\n")
  if(A_LONG_CASES)
    string(APPEND script "  if(t MATCHES [==[${A_LONG_CASES}]==])\n"
                         "    set_tests_properties(\${t} PROPERTIES LABELS \"${long}\" COST 100)\n"
                         "    continue()\n"
                         "  endif()\n")
  endif()
  if(plain)
    string(APPEND script "  set_tests_properties(\${t} PROPERTIES LABELS \"${plain}\")\n")
  endif()
  string(APPEND script "endforeach()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# domora_bench(<target> SOURCES ... [DEPS ...]): a Google Benchmark program in build/bench.
function(domora_bench target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PRIVATE ${A_DEPS} domora_testpaths benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
