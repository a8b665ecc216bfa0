// Writes every module's record tables as JSON, for the interface's test that checks its copy of
// them (ui/src/core/records.ts):
//
//   {"<Record>": [{"key": "<key>", "presence": "required" | "optional" | "element" | "clearable",
//                  "shape": <the value's shape, base/type_shape.hpp>, "nullable": true,
//                  "omitted_when_none": true, "texts": ["<enumeration text>", ...]}, ...], ...}
//
// with the keys in the order the writer puts them; "omitted_when_none" only on a field the writer
// leaves out when it holds no value, "nullable" only on one that may hold none (written null),
// "texts" only on a field holding an enumeration (or an optional one, or a list of them). The
// records are the ones each module lists in its records.hpp (VX_<M>_RECORDS); the build finds
// those lists (all_records.inc). The interface's records.ts is generated from this table
// (scripts/gen-contracts).
//
//   record_table_dump <out.json>

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "all_records_includes.inc"
#include "base/json.hpp"
#include "base/records.hpp"
#include "base/type_shape.hpp"

namespace vx {
namespace {

template <class M>
struct element {
  using type = M;
};
template <class X>
struct element<std::vector<X>> {
  using type = X;
};

const char* presence_text(Presence p) {
  switch (p) {
    case Presence::Required: return "required";
    case Presence::Optional: return "optional";
    case Presence::OptionalElement: return "element";
    case Presence::Clearable: return "clearable";
  }
  return "?";
}

template <class F>
Json field_json(const F& f) {
  Json j = Json::object();
  j["key"] = std::string(f.key);
  j["presence"] = presence_text(f.presence);
  j["shape"] = field_shape<F>();
  if (is_std_optional<typename F::member_type>::value) j["nullable"] = true;
  if (f.omit_when_none) j["omitted_when_none"] = true;
  using V = typename element<typename records_detail::inner<typename F::member_type>::type>::type;
  if constexpr (is_text_enum_v<V>) {
    Json texts = Json::array();
    for (std::string_view t : EnumTexts<V>::texts) texts.push_back(std::string(t));
    j["texts"] = std::move(texts);
  }
  return j;
}

template <class T>
void dump(Json& out) {
  Json fields = Json::array();
  std::apply([&](const auto&... f) { (fields.push_back(field_json(f)), ...); }, RecordSchema<T>::fields);
  out[std::string(RecordSchema<T>::name)] = std::move(fields);
}

}  // namespace
}  // namespace vx

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: record_table_dump <out.json>\n");
    return 2;
  }
  try {
    vx::Json out = vx::Json::object();
#define VX_DUMP_RECORD(T) vx::dump<vx::T>(out);
#include "all_records_lists.inc"
#undef VX_DUMP_RECORD
    std::ofstream f(argv[1], std::ios::binary);
    f << vx::write_json(out) << "\n";
    return f ? 0 : 1;
  } catch (const std::exception& e) {  // a failure the build step shows, not an abort
    std::fprintf(stderr, "record_table_dump: %s\n", e.what());
    return 1;
  }
}
