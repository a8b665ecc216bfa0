# The analytics engine: DuckDB's prebuilt shared library, unpacked by scripts/setup. No header ships
# with it; src/bi/engine/duckdb_capi.hpp declares the functions the dashboards call. Include once;
# defines the imported target vx_duckdb and valtrix_ship_duckdb(<target>) for the installed binary.
include_guard(GLOBAL)

set(VX_DUCKDB_DIR "${VALTRIX_THIRD_PARTY}/duckdb" CACHE PATH "Folder holding libduckdb.so")
if(NOT EXISTS "${VX_DUCKDB_DIR}/libduckdb.so")
  message(FATAL_ERROR "DuckDB library not found in ${VX_DUCKDB_DIR} (run scripts/setup)")
endif()

add_library(vx_duckdb SHARED IMPORTED GLOBAL)
set_target_properties(vx_duckdb PROPERTIES
  IMPORTED_LOCATION "${VX_DUCKDB_DIR}/libduckdb.so"
  IMPORTED_SONAME "libduckdb.so")

# The install ships the library in <prefix>/<libdir>/valtrix, where the loader looks first (from the
# executable's own place); in the build tree it falls back to where setup unpacked it. Neither
# carries a run path: every other library comes from the system's folders, and the loader never
# searches the current folder.
# (Called from other folders: everything is read back from the imported target.)
function(valtrix_ship_duckdb target)
  include(GNUInstallDirs)
  get_target_property(lib vx_duckdb IMPORTED_LOCATION)
  set(install_dir "${CMAKE_INSTALL_LIBDIR}/valtrix")
  install(FILES "${lib}" DESTINATION "${install_dir}" RENAME libduckdb.so)
endfunction()
