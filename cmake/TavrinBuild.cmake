# Shared build settings: warnings, sanitizers, ccache; the target functions are in
# TavrinTargets.cmake.

option(TAVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIN_SANITIZE_THREAD "Build with ThreadSanitizer (not together with TAVRIN_SANITIZE)" OFF)
option(TAVRIN_FUZZ "Build the libFuzzer harnesses in fuzz/ (clang; every library gets coverage and sanitizers)" OFF)
option(TAVRIN_WERROR "Treat warnings as errors" OFF)
option(TAVRIN_BUILD_BENCH "Build the benchmarks in bench/" ON)
option(TAVRIN_TEST_PCH "Compile the test programs with one shared precompiled header" ON)
set(TAVRIN_DEBUG_INFO "lines" CACHE STRING
  "Debug information of Debug and RelWithDebInfo builds: lines (function names and line tables: \
backtraces, sanitizer reports and profilers) or full (also variables and types, for a debugger)")
set_property(CACHE TAVRIN_DEBUG_INFO PROPERTY STRINGS lines full)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_library(tavrin_warnings INTERFACE)
target_compile_options(tavrin_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TAVRIN_WERROR}>:-Werror>)

# The test programs' own sources (not the libraries they test, not the benchmarks) at -Og in
# optimised builds: a gtest-heavy test file compiles in about a quarter less time than at -O2,
# and test sources make most of the build (-O1 compiles as fast but makes GCC 12 warn falsely
# about std::string concatenations). The precompiled header of the tests carries it too.
add_library(tavrin_test_flags INTERFACE)
target_compile_options(tavrin_test_flags INTERFACE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)

if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRIN_SANITIZE_THREAD)
  if(TAVRIN_SANITIZE)
    message(FATAL_ERROR "TAVRIN_SANITIZE_THREAD and TAVRIN_SANITIZE cannot be combined: use two build folders")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TAVRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRIN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
include(GoogleTest)

# Line tables alone make the compile about a quarter faster and the objects much smaller;
# configure with -DTAVRIN_DEBUG_INFO=full to step through variables in a debugger.
if(TAVRIN_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT TAVRIN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TAVRIN_DEBUG_INFO must be lines or full, not \"${TAVRIN_DEBUG_INFO}\"")
endif()

# Link with mold where the compiler can: the tree links several hundred test, benchmark and tool
# programs against the same static libraries, and mold does each in a fraction of the default
# linker's time. (lld 14 is not an option: in programs built by GCC 12 it loses the handlers of
# exceptions thrown from a function's cold part.) -DTAVRIN_LINKER=default keeps the compiler's
# own linker.
set(TAVRIN_LINKER "mold" CACHE STRING "Linker for programs: mold (when the compiler can use it) or default")
set_property(CACHE TAVRIN_LINKER PROPERTY STRINGS mold default)
if(TAVRIN_LINKER STREQUAL "mold")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=mold" TAVRIN_HAVE_MOLD)
  if(TAVRIN_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  else()
    message(STATUS "mold is not usable here; programs link with the compiler's default linker")
  endif()
elseif(NOT TAVRIN_LINKER STREQUAL "default")
  message(FATAL_ERROR "TAVRIN_LINKER must be mold or default, not \"${TAVRIN_LINKER}\"")
endif()

# Source paths in __FILE__ and std::source_location are relative to the source tree, so
# diagnostics name "libtavrin/src/..." wherever the tree is checked out.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

include(TavrinTargets)
tavrin_add_test_pch()
