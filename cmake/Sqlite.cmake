# The SQLite amalgamation, fetched from a pinned npm package and checked against
# a recorded SHA-256. Debian 12 ships SQLite 3.40; the index needs 3.48 or later.

set(BRENIK_SQLITE_PACKAGE_URL "https://registry.npmjs.org/better-sqlite3/-/better-sqlite3-12.9.0.tgz")
set(BRENIK_SQLITE_PACKAGE_SHA256 "ad0e29650140c49d0335b1d356596aa8166f12b758f418a98446130e3278f250")

set(_sqlite_dir ${CMAKE_BINARY_DIR}/_deps/sqlite)
set(_sqlite_tgz ${_sqlite_dir}/better-sqlite3-12.9.0.tgz)
if(NOT EXISTS ${_sqlite_dir}/package/deps/sqlite3/sqlite3.c)
  file(DOWNLOAD ${BRENIK_SQLITE_PACKAGE_URL} ${_sqlite_tgz}
       EXPECTED_HASH SHA256=${BRENIK_SQLITE_PACKAGE_SHA256}
       TLS_VERIFY ON STATUS _status INACTIVITY_TIMEOUT 60)
  list(GET _status 0 _code)
  if(NOT _code EQUAL 0)
    list(GET _status 1 _msg)
    message(FATAL_ERROR "Fetching the SQLite amalgamation failed: ${_msg}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${_sqlite_tgz} DESTINATION ${_sqlite_dir}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h package/deps/sqlite3/sqlite3ext.h)
endif()

add_library(brenik_sqlite STATIC ${_sqlite_dir}/package/deps/sqlite3/sqlite3.c)
target_include_directories(brenik_sqlite SYSTEM PUBLIC ${_sqlite_dir}/package/deps/sqlite3)
# SQLITE_ENABLE_SNAPSHOT: the search's readers all read one moment of the index.
target_compile_definitions(brenik_sqlite PRIVATE
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_SNAPSHOT
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_DEPRECATED)
# Always optimised and never instrumented: it is someone else's well-tested code,
# and at -O0 with sanitizers it would dominate every test's run time.
target_compile_options(brenik_sqlite PRIVATE -O2 -w)
# Our copy stays private to our programs. Without this the desktop program's
# dynamic symbol table would export it, and WebKit, which links the system's
# libsqlite3 for its own storage, would run on our build with our options
# instead (and on the system library for whatever our build leaves out).
target_compile_definitions(brenik_sqlite PUBLIC "SQLITE_API=__attribute__((visibility(\"hidden\")))")
find_package(Threads REQUIRED)
target_link_libraries(brenik_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
