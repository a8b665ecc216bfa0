# The shared rooms every module stands on (docs/modules.md).
set(VALTRIX_SHARED_ROOMS base db ipc platform dav)

# valtrix_module(<name> [DEPS <targets>...])
# Builds src/<name>/**/*.cpp into the static library valtrix_<name>. A shared room hands what it
# links on to whoever links it (a module that links the command layer compiles against the ground
# room's libraries as well); any other room links its libraries PRIVATE, so that a room it uses is
# one it links itself, never one a neighbour happened to bring.
function(valtrix_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${name}/*.c")
  add_library(valtrix_${name} STATIC ${srcs})
  target_include_directories(valtrix_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(valtrix_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  if(name IN_LIST VALTRIX_SHARED_ROOMS)
    target_link_libraries(valtrix_${name} PUBLIC ${ARG_DEPS})
  else()
    target_link_libraries(valtrix_${name} PRIVATE ${ARG_DEPS})
  endif()
  valtrix_use_pch(valtrix_${name} valtrix_pch)
endfunction()

# valtrix_check_module_links(<room>...)
# Every room outside the shared ones links the other rooms PRIVATE, and only rooms it includes
# something of: a link nobody's include asks for is a stale one, and fails the configure step
# here. (The rooms are the folders of src/; libraries that are not a room, such as a room's
# second library or a system library, are not judged.)
function(valtrix_check_module_links)
  foreach(room IN LISTS ARGN)
    if(room IN_LIST VALTRIX_SHARED_ROOMS OR NOT TARGET valtrix_${room})
      continue()
    endif()
    get_target_property(vx_public valtrix_${room} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS vx_public)
      vx_room_of(vx_linked "${lib}")
      if(vx_linked)
        message(FATAL_ERROR "valtrix_${room} links ${lib} PUBLIC; a module links the rooms it uses PRIVATE "
                            "(docs/modules.md)")
      endif()
    endforeach()
    file(GLOB_RECURSE vx_files "${CMAKE_SOURCE_DIR}/src/${room}/*.[ch]pp" "${CMAKE_SOURCE_DIR}/src/${room}/*.[ch]")
    set(vx_included)
    foreach(f IN LISTS vx_files)
      file(STRINGS "${f}" vx_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
      foreach(line IN LISTS vx_lines)
        string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" vx_top "${line}")
        list(APPEND vx_included "${vx_top}")
      endforeach()
    endforeach()
    get_target_property(vx_links valtrix_${room} LINK_LIBRARIES)
    foreach(lib IN LISTS vx_links)
      vx_room_of(vx_linked "${lib}")
      if(vx_linked AND NOT vx_linked IN_LIST vx_included)
        message(FATAL_ERROR "valtrix_${room} links ${lib} and includes nothing of ${vx_linked}/; "
                            "drop the link (docs/modules.md)")
      endif()
    endforeach()
  endforeach()
endfunction()

# The room (folder of src/) whose library `lib` is, or nothing.
function(vx_room_of out lib)
  set(${out} "" PARENT_SCOPE)
  if(lib MATCHES "^valtrix_(.+)$")
    if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/src/${CMAKE_MATCH_1}")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
  endif()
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
  if(VALTRIX_SANITIZE)
    # The sanitizer run takes the tests that run in-process: a source that starts the application
    # is left out of it, and so is a test of the window (the window system's libraries are not
    # built for the sanitizers). A test left out whole is still declared, for the lines after
    # this call, but never built nor registered.
    set(vx_all_sources ${ARG_SOURCES})
    set(ARG_SOURCES)
    if(NOT ARG_RESOURCE_LOCK MATCHES "x_display")
      valtrix_in_process_sources(ARG_SOURCES ${vx_all_sources})
    endif()
    if(NOT ARG_SOURCES)
      add_executable(${name} EXCLUDE_FROM_ALL ${vx_all_sources})
      return()
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} valtrix_testsupport valtrix_test_settle GTest::gtest GTest::gtest_main
                                        GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VALTRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VALTRIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  valtrix_use_pch(${name} valtrix_pch_test)
  # Only a test that starts the application (the headless or the window executable) waits for it
  # to be linked; the others build as soon as their own libraries are.
  file(GLOB vx_test_headers "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
  foreach(src IN LISTS ARG_SOURCES vx_test_headers)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(READ "${src}" vx_text)
    if(NOT VALTRIX_SANITIZE AND vx_text MATCHES "VALTRIX_(HEADLESS_)?EXE|headless_client\\.hpp|HeadlessClient")
      add_dependencies(${name} valtrix)
      break()
    endif()
  endforeach()
  include(GoogleTest)
  set(vx_props TIMEOUT 300)
  if(ARG_RESOURCE_LOCK)
    list(APPEND vx_props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(VALTRIX_SANITIZE)
    list(APPEND vx_props LABELS sanitized)
    set_property(GLOBAL APPEND PROPERTY VALTRIX_SANITIZED_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${vx_props})
endfunction()

# valtrix_in_process_sources(<out> <sources>...)
# The sources that do not start the application: none names the executables or the headless
# client, directly or through a header of tests/ that does (support/headless_client.hpp itself
# also holds the temporary folders every kind of test uses, so including it is not enough).
function(valtrix_in_process_sources out)
  get_property(vx_driving GLOBAL PROPERTY VALTRIX_DRIVING_HEADERS)
  get_property(vx_known GLOBAL PROPERTY VALTRIX_DRIVING_HEADERS_KNOWN)
  if(NOT vx_known)
    # The headers that start it, to a fixed point (a header may do so through another one).
    file(GLOB_RECURSE vx_headers "${CMAKE_SOURCE_DIR}/tests/*.hpp")
    list(REMOVE_ITEM vx_headers "${CMAKE_SOURCE_DIR}/tests/support/headless_client.hpp")
    set(vx_driving)
    set(vx_grew TRUE)
    while(vx_grew)
      set(vx_grew FALSE)
      foreach(h IN LISTS vx_headers)
        get_filename_component(vx_base "${h}" NAME)
        if(NOT vx_base IN_LIST vx_driving)
          vx_starts_application(vx_hit "${h}" "${vx_driving}")
          if(vx_hit)
            list(APPEND vx_driving "${vx_base}")
            set(vx_grew TRUE)
          endif()
        endif()
      endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY VALTRIX_DRIVING_HEADERS "${vx_driving}")
    set_property(GLOBAL PROPERTY VALTRIX_DRIVING_HEADERS_KNOWN TRUE)
  endif()
  set(vx_kept)
  foreach(src IN LISTS ARGN)
    get_filename_component(vx_path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    vx_starts_application(vx_hit "${vx_path}" "${vx_driving}")
    if(NOT vx_hit)
      list(APPEND vx_kept "${src}")
    endif()
  endforeach()
  set(${out} "${vx_kept}" PARENT_SCOPE)
endfunction()

# Whether the file names the executables or the headless client, or includes one of `headers`.
function(vx_starts_application out path headers)
  file(READ "${path}" vx_text)
  set(${out} FALSE PARENT_SCOPE)
  if(vx_text MATCHES "VALTRIX_(HEADLESS_)?EXE|HeadlessClient")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(h IN LISTS headers)
    string(FIND "${vx_text}" "${h}\"" vx_at)
    if(vx_at GREATER -1)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# valtrix_bench(<name> SOURCES ... LIBS ...)
function(valtrix_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/bench" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE VALTRIX_EXE="$<TARGET_FILE:valtrix>"
                             VALTRIX_HEADLESS_EXE="$<TARGET_FILE_DIR:valtrix>/valtrix-headless")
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

# valtrix_unsanitized(<target>...)
# A child program that runs under an address-space limit stays uninstrumented in the sanitizer
# build: AddressSanitizer's shadow memory alone is larger than any such limit.
function(valtrix_unsanitized)
  if(NOT VALTRIX_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(vx_opts ${target} ${prop})
      if(vx_opts)
        list(REMOVE_ITEM vx_opts -fsanitize=address,undefined -fno-omit-frame-pointer)
        set_property(TARGET ${target} PROPERTY ${prop} ${vx_opts})
      endif()
    endforeach()
  endforeach()
endfunction()
# fmt's compiled part (cmake/Dependencies.cmake) is linked by the uninstrumented child programs as
# well as by the instrumented ones: left uninstrumented, a dependency's code links into both.
valtrix_unsanitized(vx_fmt)
