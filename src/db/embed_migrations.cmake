# cmake -DOUT=<file.cpp> -DDIR=<migrations folder> -P embed_migrations.cmake
# Writes the migration list: version and name from each file name (NNN_name.sql), the file's text
# unchanged as the SQL. Refuses a gap or a duplicate version.
file(GLOB files "${DIR}/[0-9][0-9][0-9]_*.sql")
list(SORT files)
set(body "")
set(expected 1)
foreach(f IN LISTS files)
  get_filename_component(base "${f}" NAME_WE)
  string(REGEX MATCH "^([0-9][0-9][0-9])_(.+)$" m "${base}")
  if(NOT m)
    message(FATAL_ERROR "migration file name not of the form NNN_name.sql: ${f}")
  endif()
  set(num "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  math(EXPR version "${num}")
  if(NOT version EQUAL expected)
    message(FATAL_ERROR "migration ${f}: version ${version}, expected ${expected}")
  endif()
  math(EXPR expected "${expected} + 1")
  file(READ "${f}" sql)
  string(FIND "${sql}" ")vxsql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "migration ${f} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {${version}, \"${name}\", R\"vxsql(${sql})vxsql\"},\n")
endforeach()
file(WRITE "${OUT}"
"// Generated from migrations/*.sql at build time. Do not edit.
#include <array>
#include <span>

#include \"db/migrations.hpp\"

namespace vx {
namespace {
constexpr Migration kMigrations[] = {
${body}};
}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace vx
")
