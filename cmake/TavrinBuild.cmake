# Shared build settings: warnings, sanitizers, ccache, and the test helper.

option(TAVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIN_SANITIZE_THREAD "Build with ThreadSanitizer (not together with TAVRIN_SANITIZE)" OFF)
option(TAVRIN_WERROR "Treat warnings as errors" OFF)
option(TAVRIN_BUILD_BENCH "Build the benchmarks in bench/" ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_library(tavrin_warnings INTERFACE)
target_compile_options(tavrin_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TAVRIN_WERROR}>:-Werror>)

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

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
include(GoogleTest)

# tavrin_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One executable per test group; its cases show up in ctest as "<name>.<Suite>.<Case>",
# so `ctest -R <name>` selects the group. Every test carries the label "cpu" unless
# it says "gpu" (needs a Vulkan device or a display), which the sanitizer run skips.
function(tavrin_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock tavrin_warnings Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT "gpu" IN_LIST labels)
    list(APPEND labels cpu)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${target}_TESTS)
  # Labels and environment are set by a script that ctest runs after discovery: list
  # values do not survive being passed through the discovery's own PROPERTIES.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" "
    "ENVIRONMENT \"TAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# tavrin_glob_subdirs(): add every direct subdirectory that has a CMakeLists.txt.
function(tavrin_glob_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
