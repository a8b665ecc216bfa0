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

# Build trees find the library where setup unpacked it; the installed binary finds the copy shipped
# next to it in <prefix>/lib/valtrix.
# (Called from other folders: everything is read back from the imported target.)
function(valtrix_ship_duckdb target)
  include(GNUInstallDirs)
  get_target_property(lib vx_duckdb IMPORTED_LOCATION)
  get_filename_component(lib_dir "${lib}" DIRECTORY)
  set(install_dir "${CMAKE_INSTALL_LIBDIR}/valtrix")
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "${lib_dir}")
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN/../${install_dir}")
  install(FILES "${lib}" DESTINATION "${install_dir}" RENAME libduckdb.so)
endfunction()
