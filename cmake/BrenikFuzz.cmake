# libFuzzer targets and their smoke runs.
#
# brenik_fuzz_target(<name> SOURCES ... [LIBS ...] CORPUS <seed dir> [DICT <file>])
#
# In the fuzz build (BRENIK_FUZZ, clang) this builds the target. In any other
# build with BRENIK_FUZZ_BUILD_DIR set (the asan preset points it at build/fuzz)
# it registers the ctest test fuzz_smoke.<name>: a short run of that build's
# binary from the committed seeds, with a fixed seed and resource limits. New
# inputs go to a scratch folder in the build tree, never to the seeds.

set(BRENIK_FUZZ_SMOKE_SECONDS 60 CACHE STRING "Length of each fuzz smoke run, in seconds")

if(BRENIK_FUZZ)
  # Our own code is instrumented for coverage; the fuzzer's main is linked only
  # into the targets.
  list(APPEND BRENIK_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
endif()

function(brenik_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "brenik_fuzz_target(${name}): CORPUS is required")
  endif()
  if(BRENIK_FUZZ)
    add_executable(${name} ${F_SOURCES})
    brenik_defaults(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
  elseif(BRENIK_FUZZ_BUILD_DIR)
    set(args -seed=1 -max_total_time=${BRENIK_FUZZ_SMOKE_SECONDS} -rss_limit_mb=2048 -timeout=30)
    if(F_DICT)
      list(APPEND args -dict=${F_DICT})
    endif()
    add_test(NAME fuzz_smoke.${name}
             COMMAND ${CMAKE_COMMAND}
               -DFUZZER=${BRENIK_FUZZ_BUILD_DIR}/fuzz/bin/${name}
               -DWORK=${CMAKE_BINARY_DIR}/fuzz-work/${name}
               -DSEEDS=${F_CORPUS}
               "-DARGS=${args}"
               -P ${PROJECT_SOURCE_DIR}/cmake/FuzzSmoke.cmake)
    set_tests_properties(fuzz_smoke.${name} PROPERTIES
      TIMEOUT 600 LABELS fuzz
      ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
