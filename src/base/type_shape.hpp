#pragma once
// The shape a value takes on the wire, as JSON, for the tools that write the interface's
// declarations from the core's tables (the command and record dumps):
//
//   "string" | "number" | "boolean" | "null" | "unknown"     a text, a number, ... any JSON
//   {"list": S}        an array of S                {"nullable": S}  S or null
//   {"map": S}         an object keyed by text      {"record": "Name"}  a record, by its schema name
//   {"enum": "Name", "texts": [...]}   one of an enumeration's texts
//   {"named": "Name"}  a value with a codec of its own, which the interface declares by hand
//
// A codec given to field_as<C>() may name its shape with `static Json shape()`; without one the
// member's own type decides. Nothing here runs on a command's path: the tables hold pointers to
// these functions and only the dumps call them.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/records.hpp"

namespace vx {

using ShapeFn = Json (*)();

namespace shape_detail {

// The type's name as the compiler spells it, without its namespaces: "vx::bi::BiSource::Kind"
// gives "BiSourceKind" (the lower-case segments are namespaces, the rest are joined).
template <class T>
std::string bare_type_name() {
  std::string_view f = __PRETTY_FUNCTION__;
  const auto at = f.find("T = ");
  std::string_view full = f.substr(at + 4);
  full = full.substr(0, full.find_first_of(";]"));
  std::string out;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find("::", start);
    std::string_view seg = full.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!seg.empty() && seg.front() >= 'A' && seg.front() <= 'Z') out += seg;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out.empty() ? std::string(full) : out;
}

template <class T>
struct is_std_vector : std::false_type {};
template <class X>
struct is_std_vector<std::vector<X>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class X>
struct is_text_map<std::map<std::string, X>> : std::true_type {};

}  // namespace shape_detail

// An enumeration's texts, in order.
template <class E>
Json enum_texts_json() {
  Json texts = Json::array();
  for (std::string_view t : EnumTexts<E>::texts) texts.push_back(std::string(t));
  return texts;
}

template <class T>
Json shape_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<U> || std::is_same_v<U, std::monostate>) {
    return "null";
  } else if constexpr (std::is_same_v<U, Json>) {
    return "unknown";
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<U>) {
    return "number";
  } else if constexpr (is_std_optional<U>::value) {
    return Json{{"nullable", shape_of<typename U::value_type>()}};
  } else if constexpr (shape_detail::is_std_vector<U>::value) {
    return Json{{"list", shape_of<typename U::value_type>()}};
  } else if constexpr (shape_detail::is_text_map<U>::value) {
    return Json{{"map", shape_of<typename U::mapped_type>()}};
  } else if constexpr (is_record_v<U>) {
    return Json{{"record", std::string(RecordSchema<U>::name)}};
  } else if constexpr (is_text_enum_v<U>) {
    return Json{{"enum", shape_detail::bare_type_name<U>()}, {"texts", enum_texts_json<U>()}};
  } else {
    return Json{{"named", shape_detail::bare_type_name<U>()}};
  }
}

// The shape of one record field's value (the value inside optional<> or Patch<>).
template <class F>
Json field_shape() {
  using C = typename F::codec;
  if constexpr (requires { C::shape(); }) {
    return C::shape();
  } else {
    return shape_of<typename records_detail::inner<typename F::member_type>::type>();
  }
}

}  // namespace vx
