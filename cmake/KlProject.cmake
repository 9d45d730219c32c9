# Project-wide compile settings and helpers shared by every folder.

set(KL_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Wno-unused-parameter)
if(KL_WERROR)
  list(APPEND KL_WARNINGS -Werror)
endif()

if(KL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KL_SANITIZER=1)
elseif(KL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(KL_SANITIZER=2)
elseif(NOT KL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzzing: every object carries libFuzzer's coverage; the fuzz programs link
# its driver (tests/fuzz).
if(KL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KL_FUZZ needs clang (scripts/fuzz configures it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Debug CACHE STRING "Build type" FORCE)
endif()
# Debug builds check kernel level and lock-order rules.
add_compile_definitions($<$<CONFIG:Debug>:KL_DEBUG_CHECKS=1>)

# kl_target_defaults(target): warnings for the project's own code.
function(kl_target_defaults target)
  target_compile_options(${target} PRIVATE ${KL_WARNINGS})
endfunction()

# kl_add_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable registered with ctest. Each test runs with its own
# KL_ROOT so that no two tests share a registry, event log or run directory.
function(kl_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  kl_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kl_test_wait GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-root $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "KL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

find_package(Threads REQUIRED)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
