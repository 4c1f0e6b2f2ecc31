# One static library per src/ folder: every .cpp under the folder is a source, except in
# subfolders that have a CMakeLists.txt of their own (those are libraries of their own,
# added first so that the parent can link them).
# kn_module(<name> [DEPS <targets>...]) makes target kn_<name>.
set(KN_ALL_MODULES "" CACHE INTERNAL "")
function(kn_own_sources out)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    list(FILTER all EXCLUDE REGEX "^${dir}/")
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(kn_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# FLAT: only the files directly in the folder (its subfolders are all libraries of their own,
# even before they have a CMakeLists.txt).
function(kn_module folder)
  cmake_parse_arguments(ARG "FLAT" "" "DEPS" ${ARGN})
  set(name kn_${folder})
  if(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    kn_own_sources(sources)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    kn_apply_flags(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  set(KN_ALL_MODULES ${KN_ALL_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# The shared reference material (Squirrel corpus, samples) lies beside the checkout, unless
# KN_SHARED_DIR names another folder; tests that need it skip when it is absent.
get_filename_component(kn_shared_default ${PROJECT_SOURCE_DIR}/../shared ABSOLUTE)
set(KN_SHARED_DIR ${kn_shared_default} CACHE PATH "The shared reference material (Squirrel corpus, samples)")

# Time limits of the tests: a whole executable (CTest's TIMEOUT) and one test case in it
# (the watchdog of tests/support/test_watchdog.cpp), in seconds, so that a reader caught in a
# loop fails the run. The sanitizer builds run slower and get more.
set(KN_TEST_TIMEOUT 300)
set(KN_TEST_CASE_TIMEOUT 90)
if(KN_SANITIZE MATCHES "thread")
  set(KN_TEST_TIMEOUT 2400)
  set(KN_TEST_CASE_TIMEOUT 720)
elseif(KN_SANITIZE)
  set(KN_TEST_TIMEOUT 1200)
  set(KN_TEST_CASE_TIMEOUT 360)
endif()

# One GoogleTest executable per tests/ folder: test_<folder>, linking the given targets.
# TIMEOUT gives a suite a larger limit than the default.
function(kn_test folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  kn_own_sources(sources)
  if(NOT sources)
    return()
  endif()
  set(name test_${folder})
  set(timeout ${KN_TEST_TIMEOUT})
  if(ARG_TIMEOUT AND ARG_TIMEOUT GREATER timeout)
    set(timeout ${ARG_TIMEOUT})
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/test_watchdog.cpp)
  if(KN_SANITIZE MATCHES "address")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/keep_libraries_loaded.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kn_testsupport GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  kn_apply_flags(${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;KN_SOURCE_DIR=${PROJECT_SOURCE_DIR};KN_BINARY_DIR=${PROJECT_BINARY_DIR};KN_SHARED_DIR=${KN_SHARED_DIR};KN_TEST_CASE_TIMEOUT=${KN_TEST_CASE_TIMEOUT}"
    TIMEOUT ${timeout})
endfunction()

# A command-line tool: every .cpp in the folder, output in build/tools/.
function(kn_tool name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  kn_apply_flags(${name})
endfunction()

# A benchmark: bench_<name> from one source file.
function(kn_bench name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  kn_apply_flags(bench_${name})
endfunction()
