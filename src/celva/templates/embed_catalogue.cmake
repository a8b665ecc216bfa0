# cmake -DOUT=<file.cpp> -DIN=<templates.json> -P embed_catalogue.cmake
# Writes the built-in template catalogue as one text constant, unchanged.
file(READ "${IN}" text)
string(FIND "${text}" ")vxjson\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}"
"// Generated from data/celva/templates.json at build time. Do not edit.
#include <string_view>

#include \"celva/templates/registry/catalogue.hpp\"

namespace vx::celva {
namespace {
constexpr char kCatalogue[] = R\"vxjson(${text})vxjson\";
}  // namespace

std::string_view builtin_catalogue_text() { return {kCatalogue, sizeof(kCatalogue) - 1}; }

}  // namespace vx::celva
")
