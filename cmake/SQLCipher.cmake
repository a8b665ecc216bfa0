# SQLCipher (SQLite with the encryption codec) built from the unpacked amalgamation, with OpenSSL's
# libcrypto as crypto provider. Include once; defines the static library vx_sqlcipher.
include_guard(GLOBAL)

set(VX_SQLCIPHER_DIR "${VALTRIX_THIRD_PARTY}/sqlcipher/src" CACHE PATH "SQLCipher amalgamation folder")
if(NOT EXISTS "${VX_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${VX_SQLCIPHER_DIR} (run scripts/setup)")
endif()

add_library(vx_sqlcipher STATIC "${VX_SQLCIPHER_DIR}/sqlite3.c")
set_target_properties(vx_sqlcipher PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
# Our copy of sqlite3.h must win over the system's.
target_include_directories(vx_sqlcipher BEFORE PUBLIC "${VX_SQLCIPHER_DIR}")
target_compile_definitions(vx_sqlcipher
  PUBLIC
    SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_THREADSAFE=1
    SQLITE_ENABLE_FTS5
    # The memory statistics drive the soft heap limit that bounds every connection's page cache
    # together (src/db/page_cache.hpp). Each connection keeps a cache of its own: one shared by
    # all (SQLITE_ENABLE_MEMORY_MANAGEMENT) serialises concurrent readers on its lock, three times
    # slower for four scans at once.
    SQLITE_DEFAULT_MEMSTATUS=1
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_OMIT_DEPRECATED
    SQLITE_ENABLE_COLUMN_METADATA
    HAVE_USLEEP=1
    HAVE_FDATASYNC=1)
# Third-party C: no warnings for this file.
# No debug info: the amalgamation is huge, and without -g its object is shared by every build folder
# through ccache.
target_compile_options(vx_sqlcipher PRIVATE -w -g0)
# libcrypto is opened by the first call into it (src/platform/libraries): the cipher is first used
# at the first login, not at start.
target_link_libraries(vx_sqlcipher PUBLIC valtrix_system_libs Threads::Threads ${CMAKE_DL_LIBS} m)
