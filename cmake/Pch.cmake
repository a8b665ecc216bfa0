# Precompiled headers.
#
# Nearly every object reads nlohmann/json (through base/json.hpp), fmt and the same standard
# headers; parsing them was about two seconds of each compile, a fifth of the whole build's time.
# They are compiled once for the libraries (valtrix_pch) and once for the tests (valtrix_pch_test,
# with GoogleTest as well), and every module and test target reuses one of the two.
#
# Only headers from outside the repository go in: a change to one of ours never has to rebuild
# everything, and the generated header's text is the same in every checkout, so that ccache shares
# the compiled header, and with it every object's entry, between checkouts. (The compiled header is
# forced into each object with -include; a header of ours that forgets an include still compiles
# here. Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON for the build without them, whose
# flags are exactly those the build had before.)
#
# GCC uses a compiled header only where the flags that shape it match the ones it was made with:
# -fPIC for libraries and -fPIE for programs (hence two), the optimisation and debug flags (global
# here), and every macro the command line defines that the headers read: -pthread's _REENTRANT
# (some libraries' flags bring -pthread, so every target using the header gets it), and GMime's
# _LARGEFILE64_SOURCE (its two targets disable the header). Where they differ, GCC quietly reads
# the headers instead; -Winvalid-pch makes it say so, naming the flag, and that warning is the sign
# a target lost the speed-up (CMake adds it to every compile that uses the header).
#
# ccache caches both the compiled headers and the objects that use them, given the sloppiness that
# scripts/cc-launch sets and -fpch-preprocess (for the compiles it runs through the preprocessor).

if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
  function(valtrix_use_pch)
  endfunction()
  return()
endif()

set(vx_pch_headers
    <nlohmann/json.hpp> <fmt/format.h>
    <algorithm> <array> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>)
set(vx_pch_cxx)
foreach(h IN LISTS vx_pch_headers)
  list(APPEND vx_pch_cxx "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
endforeach()

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/pch/pch_host.cpp"
     CONTENT "// The compiled header's own target compiles nothing else.\nint main() { return 0; }\n")

add_library(valtrix_pch STATIC "${CMAKE_BINARY_DIR}/generated/pch/pch_host.cpp")
target_link_libraries(valtrix_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
target_compile_options(valtrix_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
target_precompile_headers(valtrix_pch PRIVATE ${vx_pch_cxx})

add_executable(valtrix_pch_test "${CMAKE_BINARY_DIR}/generated/pch/pch_host.cpp")
target_link_libraries(valtrix_pch_test PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest GTest::gmock)
target_compile_options(valtrix_pch_test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
target_precompile_headers(valtrix_pch_test PRIVATE ${vx_pch_cxx} "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")

# valtrix_use_pch(<target> <valtrix_pch|valtrix_pch_test>)
function(valtrix_use_pch target host)
  target_precompile_headers(${target} REUSE_FROM ${host})
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-pthread;-fpch-preprocess>")
endfunction()
