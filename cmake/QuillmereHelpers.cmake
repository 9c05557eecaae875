# Warnings and language settings for every target of our own.
function(quillmere_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 at -O3 reports overlapping copies inside std::string's own concatenation (a known false
  # positive of that compiler, fixed in 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QUILLMERE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 reports -Wrestrict inside std::string's own inlined code for ordinary concatenations once
  # it optimises (GCC bug 105329); the report is about the library's code, not ours.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_23)
  # Includes name their file from the repository root ("core/documents/TaskDoc.h").
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# quillmere_add_test(NAME SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [ZONES zone ...])
# One GoogleTest executable; each test case becomes a CTest test. With ZONES the whole executable
# runs once more under each time zone named (CTest test NAME.TZ=zone), for rules that must not read
# the process's zone.
function(quillmere_add_test name)
  if(NOT QUILLMERE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;ZONES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quillmere_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUILLMERE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLMERE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Each test carries its executable's name as a label, so a preset can run whole executables.
  if(T_ENV)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} ENVIRONMENT "${T_ENV}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name})
  endif()
  foreach(_tz IN LISTS T_ZONES)
    add_test(NAME ${name}.TZ=${_tz} COMMAND ${name})
    set_tests_properties(${name}.TZ=${_tz} PROPERTIES ENVIRONMENT TZ=${_tz})
  endforeach()
endfunction()

# quillmere_add_fuzz(NAME SOURCE file.cpp LIBS lib ...)
# With QUILLMERE_FUZZ a libFuzzer target; otherwise a replay program run by CTest over the seed corpus,
# so every build checks that the seeds still pass.
function(quillmere_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  if(QUILLMERE_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${name})
  elseif(QUILLMERE_TESTS)
    add_executable(${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  else()
    return()
  endif()
  quillmere_defaults(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# quillmere_add_bench(NAME SOURCES a.cpp ... LIBS lib ...)
function(quillmere_add_bench name)
  if(NOT QUILLMERE_BENCH OR QUILLMERE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  quillmere_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
