# valtrix_module(<name> [DEPS <targets>...])
# Builds src/<name>/**/*.cpp into the static library valtrix_<name>.
function(valtrix_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${name}/*.c")
  add_library(valtrix_${name} STATIC ${srcs})
  target_include_directories(valtrix_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(valtrix_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  target_link_libraries(valtrix_${name} PUBLIC ${ARG_DEPS})
endfunction()

# valtrix_test(<name> LIBS <targets>...)
# Builds tests/<dir>/*.cpp into one GoogleTest executable registered with CTest.
# RESOURCE_LOCK <name>: tests holding the same lock never run at the same time (for example the
# ones that grab global keys on the shared X display).
function(valtrix_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} valtrix_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VALTRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VALTRIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Only a test that starts the application (the headless or the window executable) waits for it
  # to be linked; the others build as soon as their own libraries are.
  file(GLOB vx_test_headers "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
  foreach(src IN LISTS ARG_SOURCES vx_test_headers)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(READ "${src}" vx_text)
    if(vx_text MATCHES "VALTRIX_(HEADLESS_)?EXE|headless_client\\.hpp|HeadlessClient")
      add_dependencies(${name} valtrix)
      break()
    endif()
  endforeach()
  include(GoogleTest)
  if(ARG_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# valtrix_bench(<name> SOURCES ... LIBS ...)
function(valtrix_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/bench" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE VALTRIX_EXE="$<TARGET_FILE:valtrix>"
                             VALTRIX_HEADLESS_EXE="$<TARGET_FILE:valtrix-headless>")
endfunction()

# valtrix_headers_of(<target> <imported>...)
# Compiles <target> against the headers (include folders and compile options) of the imported
# library targets without linking them: for libraries opened on first use (src/platform/libraries).
function(valtrix_headers_of target)
  foreach(lib IN LISTS ARGN)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()
