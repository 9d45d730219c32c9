# Project-wide compile settings and helpers shared by every folder.

set(KL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers -Wno-unused-parameter)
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

# kl_add_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [IN_ROOT])
# One GoogleTest executable registered with ctest. Each test runs with its own
# KL_ROOT so that no two tests share a registry, event log or run directory,
# and GUI tests on the offscreen platform. Its main (kl_test_main) makes a
# temporary root of the program's own when it is run by hand without KL_ROOT.
# IN_ROOT runs it in that root as its working directory (a program bound to
# the analysis library, whose log goes into the working directory).
function(kl_add_test name)
  cmake_parse_arguments(T "IN_ROOT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  kl_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kl_test_wait kl_test_main GTest::gtest Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-root $<TARGET_FILE:${name}>)
  set(environment KL_BIN_DIR=${CMAKE_BINARY_DIR}/bin KL_SOURCE_DIR=${CMAKE_SOURCE_DIR} QT_QPA_PLATFORM=offscreen)
  if(T_IN_ROOT)
    list(APPEND environment KL_RUN_IN_ROOT=1)
  endif()
  if(KL_SANITIZE STREQUAL "thread")
    # What Qt's own thread pools do is left out (the file says why).
    list(APPEND environment "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/qt-thread-sanitizer.supp")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${environment}")
endfunction()

find_package(Threads REQUIRED)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# kl_add_folder(dir): a folder the build needs; configuration stops, naming
# it, when it has no CMakeLists.txt. (A macro: what a folder sets in its
# parent's scope reaches the caller's directory.)
macro(kl_add_folder dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}: folder missing or without CMakeLists.txt; the build needs it")
  endif()
  add_subdirectory(${dir})
endmacro()

# At the end of the configuration: every library a target links by a plain
# name must be a target of the build (or a system library), so that a
# missing folder stops the configuration with its name instead of leaving a
# target, or a test, out.
set(KL_SYSTEM_LIBRARIES dl m pthread rt)
function(kl_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kl_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
function(kl_check_link_names)
  kl_targets_in(${CMAKE_SOURCE_DIR} targets)
  set(missing)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs ilibs)
      if(lib MATCHES "^[A-Za-z_][A-Za-z0-9_.+]*$" AND NOT TARGET ${lib} AND NOT lib IN_LIST KL_SYSTEM_LIBRARIES)
        list(APPEND missing "${t} needs ${lib}")
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Targets the build needs are not defined (their folder or package is missing):\n  ${text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kl_check_link_names)
