# The three ways to add a target, so that every CMakeLists reads the same. Sources are
# always listed by name (no globbing); a listed file that does not exist is an error.

# tavrin_add_library(<name> SOURCES <files...> [INCLUDE <dirs...>] [PRIVATE_INCLUDE <dirs...>]
#                    [LIBS <public targets...>] [PRIVATE_LIBS <targets...>])
# A static library with the project's warnings. INCLUDE defaults to `include` when the
# directory has one; PRIVATE_INCLUDE to `src` when it has one. LIBS are the libraries
# below it that its public headers use; PRIVATE_LIBS those only its sources use.
function(tavrin_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;INCLUDE;PRIVATE_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "tavrin_add_library(${name}): no SOURCES")
  endif()
  tavrin_check_sources(${name} ${L_SOURCES})
  add_library(${name} STATIC ${L_SOURCES})
  if(NOT L_INCLUDE AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include")
    set(L_INCLUDE include)
  endif()
  if(NOT L_PRIVATE_INCLUDE AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/src")
    set(L_PRIVATE_INCLUDE src)
  endif()
  target_include_directories(${name} PUBLIC ${L_INCLUDE} PRIVATE ${L_PRIVATE_INCLUDE})
  target_link_libraries(${name} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS} tavrin_warnings)
endfunction()

# tavrin_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [SERIAL])
# One executable per test group, in tests/<library>/<component>/; <name> starts with the
# library's test prefix and an underscore. Its cases show up in ctest as
# "<name>.<Suite>.<Case>", so `ctest -R '^<prefix>_'` selects the library's tests. Every
# test carries the label "cpu" unless it says "gpu" (needs a Vulkan device or a display),
# which the sanitizer run skips. SERIAL runs its cases alone (a test that drives the shared
# display).
function(tavrin_add_gtest name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  tavrin_check_sources(test_${name} ${T_SOURCES})
  set(target test_${name})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock tavrin_warnings
    tavrin_test_flags Threads::Threads)
  # The shared header is C++ only: programs with C sources (translated code) parse as usual.
  set(only_cxx TRUE)
  foreach(source ${T_SOURCES})
    if(NOT source MATCHES "\\.cpp$")
      set(only_cxx FALSE)
    endif()
  endforeach()
  if(TARGET tavrin_test_pch AND only_cxx)
    target_precompile_headers(${target} REUSE_FROM tavrin_test_pch)
  endif()
  set(labels ${T_LABELS})
  if(NOT "gpu" IN_LIST labels)
    list(APPEND labels cpu)
  else()
    set_property(GLOBAL APPEND PROPERTY TAVRIN_GPU_TEST_TARGETS ${target})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${target}_TESTS)
  # Labels and environment are set by a script that ctest runs after discovery: list
  # values do not survive being passed through the discovery's own PROPERTIES.
  # SERIAL: the tests run alone (they need the display to themselves).
  set(serial "")
  if(T_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" "
    "ENVIRONMENT \"TAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}\"${serial})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# tavrin_add_test_pch(): the precompiled header of the test programs (GoogleTest, GoogleMock
# and the standard headers most tests use), made once and reused by every tavrin_add_gtest
# target: parsing them took a sixth of a test file's compile time. Reuse needs the same
# compile flags, so this target links what every test target links. A test whose flags
# differ in a way that matters still builds: the compiler then reads the headers as text.
function(tavrin_add_test_pch)
  if(NOT TAVRIN_TEST_PCH)
    return()
  endif()
  add_library(tavrin_test_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
  target_link_libraries(tavrin_test_pch PRIVATE GTest::gtest GTest::gmock tavrin_warnings tavrin_test_flags
    Threads::Threads)
  target_precompile_headers(tavrin_test_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/test_pch.hpp")
endfunction()

# tavrin_add_cpu_tests_target(): called once, after every directory has been added. The
# target `cpu_tests` builds what the tests labelled "cpu" need and skips the test programs
# that need a Vulkan device or a display, the benchmarks and the fuzzers: every other
# program and custom target of the tree (tools and fixtures that test commands run or read
# are among them), with the libraries they link. The sanitizer pass builds only this.
function(tavrin_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tavrin_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavrin_add_cpu_tests_target)
  get_property(gpu_tests GLOBAL PROPERTY TAVRIN_GPU_TEST_TARGETS)
  tavrin_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(needed)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT (type STREQUAL "EXECUTABLE" OR type STREQUAL "UTILITY") OR excluded
       OR target IN_LIST gpu_tests OR target MATCHES "^(bench_|fuzz_|fuzzers$)")
      continue()
    endif()
    list(APPEND needed ${target})
  endforeach()
  add_custom_target(cpu_tests)
  if(needed)
    add_dependencies(cpu_tests ${needed})
  endif()
  tavrin_add_sanitizer_tests_target("${needed}")
endfunction()

# The sanitizer pass runs the CPU tests of the libraries that parse outside input (game
# images, saves, configuration and mod files, zip archives, symbol files, markup and style
# sheets, controls, texture-pack databases, pack archives, DDS and PNG headers) and run the
# runtime's threads; every test still runs in the main build. The expression selects test
# names (as `ctest -R` does); it is written to sanitizer_tests.regex in the build folder for
# `./dev test`.
set(TAVRIN_SANITIZE_TESTS
  "^(libtavrin|vireomodern|tavrin_mods|tavrin_zip|VXATavrin|rml|tavrininput)_|^lumo_(texpack_db|pack_resolve|dds_header|image_file_check|files)\\."
  CACHE STRING "Test names (a ctest -R expression) the sanitizer pass builds and runs")

# tavrin_add_sanitizer_tests_target(<cpu targets>): the target `sanitizer_tests` builds the
# selected test programs, the other programs and custom targets of their test folders, and
# the tools and fixtures outside tests/ that do not link the renderer, the hardware interface
# or the UI (what the selected tests run never does).
function(tavrin_add_sanitizer_tests_target cpu_targets)
  file(WRITE "${PROJECT_BINARY_DIR}/sanitizer_tests.regex" "${TAVRIN_SANITIZE_TESTS}")
  set(heavy lumo varnel tavrinui)
  set(selected)
  foreach(target ${cpu_targets})
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source_dir}")
    if(target MATCHES "^test_(.+)$")
      # A test program: its group's cases are named "<group>.<Suite>.<Case>".
      if("${CMAKE_MATCH_1}." MATCHES "${TAVRIN_SANITIZE_TESTS}")
        list(APPEND selected ${target})
      endif()
    elseif(relative MATCHES "^tests/([^/]+)")
      # Helpers of a test folder go with the folder's library prefix.
      if("${CMAKE_MATCH_1}_" MATCHES "${TAVRIN_SANITIZE_TESTS}")
        list(APPEND selected ${target})
      endif()
    else()
      _tavrin_links_any(${target} "${heavy}" links_heavy)
      if(NOT links_heavy)
        list(APPEND selected ${target})
      endif()
    endif()
  endforeach()
  add_custom_target(sanitizer_tests)
  if(selected)
    add_dependencies(sanitizer_tests ${selected})
  endif()
endfunction()

# Sets <out> when <target> links, or depends on, one of <libraries> directly or through
# other targets.
function(_tavrin_links_any target libraries out)
  set(seen)
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current IN_LIST libraries)
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(next)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
      if(links)
        list(APPEND next ${links})
      endif()
    endif()
    get_target_property(depends ${current} MANUALLY_ADDED_DEPENDENCIES)
    if(depends)
      list(APPEND next ${depends})
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND next ${interface})
    endif()
    foreach(entry ${next})
      string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]+)>$" "\\1" entry "${entry}")
      if(NOT entry MATCHES "^\\$<" AND NOT entry MATCHES "^-")
        list(APPEND queue ${entry})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tavrin_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program `bench_<name>` in bench/<library>/<component>/; never run by
# ctest. Figures are reported as ratios against a reference measured in the same run.
function(tavrin_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  tavrin_check_sources(bench_${name} ${B_SOURCES})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main tavrin_warnings Threads::Threads)
  if(TARGET tavrin_bench_support)
    target_link_libraries(bench_${name} PRIVATE tavrin_bench_support)
  endif()
endfunction()

# tavrin_add_subdirectories(<dirs...>): adds each listed directory; one that does not
# exist or has no CMakeLists.txt is an error.
function(tavrin_add_subdirectories)
  foreach(dir ${ARGN})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}: listed directory has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# tavrin_glob_subdirs(): adds every direct subdirectory that has a CMakeLists.txt (for
# tests/ and bench/, whose folders are one per library and component).
function(tavrin_glob_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Listed sources must exist (generated ones are marked GENERATED or live in the build tree).
function(tavrin_check_sources target)
  foreach(source ${ARGN})
    if(IS_ABSOLUTE "${source}")
      set(path "${source}")
    else()
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    string(FIND "${path}" "${PROJECT_BINARY_DIR}" in_build)
    if(NOT in_build EQUAL 0 AND NOT EXISTS "${path}" AND NOT source MATCHES "^\\$<")
      get_source_file_property(generated "${source}" GENERATED)
      if(NOT generated)
        message(FATAL_ERROR "${target}: listed source ${source} does not exist")
      endif()
    endif()
  endforeach()
endfunction()

# tavrin_export_to_mod_libraries(<executable>)
# Mod libraries loaded at run time resolve a few runtime functions against the program
# itself ("pause_self"): export exactly those from the executable's dynamic symbol table.
function(tavrin_export_to_mod_libraries target)
  set(list_file "${PROJECT_SOURCE_DIR}/cmake/mod_library_exports.list")
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${list_file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list_file}")
endfunction()
