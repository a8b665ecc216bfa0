find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# fmt: its headers from the system, its compiled part from a static archive of our own (see
# cmake/fmt/fmt_static.cpp) under the name the package gives it, fmt::fmt, with the package's own
# flags.
find_path(VX_FMT_INCLUDE fmt/format-inl.h REQUIRED)
add_library(vx_fmt STATIC "${CMAKE_CURRENT_LIST_DIR}/fmt/fmt_static.cpp")
set_target_properties(vx_fmt PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(vx_fmt PUBLIC FMT_SHARED)
target_include_directories(vx_fmt SYSTEM PUBLIC "${VX_FMT_INCLUDE}")
add_library(fmt::fmt ALIAS vx_fmt)
# spdlog: its headers from the system, its compiled part from a static archive of our own (see
# cmake/spdlog/spdlog_static.cpp) under the name the package gives it, spdlog::spdlog, with the
# package's own flags. The executable exports it for the window library, which shares its loggers.
find_path(VX_SPDLOG_INCLUDE spdlog/spdlog.h REQUIRED)
add_library(vx_spdlog STATIC "${CMAKE_CURRENT_LIST_DIR}/spdlog/spdlog_static.cpp")
set_target_properties(vx_spdlog PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(vx_spdlog PUBLIC SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_include_directories(vx_spdlog SYSTEM PUBLIC "${VX_SPDLOG_INCLUDE}")
target_link_libraries(vx_spdlog PUBLIC Threads::Threads fmt::fmt)
add_library(spdlog::spdlog ALIAS vx_spdlog)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The dashboards' .xlsx exports, written in the analytics engine's child.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
# libsodium's functions are forwarders opened on first use (src/platform/libraries/sodium.cpp), which
# every target using them links through valtrix_platform: its target gives the headers only.
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES "")
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# Asio (standalone, header-only)
add_library(vx_asio INTERFACE)
target_compile_definitions(vx_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vx_asio INTERFACE Threads::Threads)

# Small libraries that only our code calls are linked in from their static archives where the
# system has them: each shared library costs every start a little time (about 0.3 ms here) and a
# few private pages. Not OpenSSL, GLib and libsodium (opened on first use instead, see
# src/platform/libraries: GLib is also used by libraries opened later, which must share its state;
# libsodium's archive carries its own argon2 functions under the names libargon2 exports), nor the
# libraries without an archive. The archives' symbols are never exported, so a shared copy another
# library loads (WebKit's Brotli) keeps its own.
option(VALTRIX_STATIC_SMALL_LIBS "Link RE2, Brotli, libargon2 and libical from their static archives" ON)
# valtrix_link_static(<imported target> <archive>... [EXTRA <libs>...])
function(valtrix_link_static target)
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  if(NOT VALTRIX_STATIC_SMALL_LIBS)
    return()
  endif()
  set(archives)
  set(excluded)
  foreach(name IN LISTS ARG_UNPARSED_ARGUMENTS)
    find_library(VX_STATIC_${name} NAMES lib${name}.a NO_CACHE)
    if(NOT VX_STATIC_${name})
      return()  # one missing: the target keeps its shared libraries
    endif()
    list(APPEND archives "${VX_STATIC_${name}}")
    list(APPEND excluded "lib${name}.a")
  endforeach()
  list(JOIN excluded ":" excluded)
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${archives} ${ARG_EXTRA})
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,${excluded}")
endfunction()
valtrix_link_static(PkgConfig::RE2 re2 EXTRA Threads::Threads)
# ICU's functions are forwarders opened on first use too (src/platform/libraries/icu.cpp, in
# valtrix_system_libs): its target gives the headers and the forwarders. The window library's WebKit
# loads ICU for itself and calls its own.
set_property(TARGET PkgConfig::ICU PROPERTY INTERFACE_LINK_LIBRARIES valtrix_system_libs)
valtrix_link_static(PkgConfig::BROTLI brotlienc brotlidec brotlicommon)
valtrix_link_static(PkgConfig::ARGON2 argon2 EXTRA Threads::Threads)
