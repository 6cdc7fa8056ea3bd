# Compiler settings for the project's own targets. Third-party code (the SQLite
# amalgamation) does not get them: it is built without warnings or sanitizers.

set(BRENIK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wnull-dereference -Wimplicit-fallthrough)
if(BRENIK_WERROR)
  list(APPEND BRENIK_WARNINGS -Werror)
endif()

set(BRENIK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(BRENIK_SANITIZE)
  # Every executable links the runtime, so set the link flag globally.
  add_link_options(${BRENIK_SANITIZER_FLAGS})
endif()

# brenik_defaults(<target>): warnings, sanitizers and the include rules of our own code.
function(brenik_defaults target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${BRENIK_WARNINGS}>)
  if(BRENIK_SANITIZE OR BRENIK_FUZZ)
    target_compile_options(${target} PRIVATE ${BRENIK_SANITIZER_FLAGS})
  endif()
endfunction()

# brenik_test(<name> SOURCES ... LIBS ...): one GoogleTest binary registered with ctest.
function(brenik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  brenik_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/BrenikFuzz.cmake)
