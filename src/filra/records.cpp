/*
 * Converts search scopes between Json and SearchScope by hand, and compiles the converters of the
 * header's record list. Decoding takes an object or a two-element array; both forms end in
 * with_content, which checks the content against the kind. Failures come back as the unexpected
 * side of Decoded.
 */
#include "filra/records.hpp"
#include "base/try.hpp"

namespace vx {

namespace {

constexpr std::string_view kScopeExpectation = "adjacently tagged enum SearchScope";

// The content once the tag is known: a path for Disk and FolderRecursive, nothing (or null)
// for AllDisks.
Decoded<SearchScope> with_content(SearchScope::Kind kind, const Json* content) {
  SearchScope out;
  out.kind = kind;
  if (kind == SearchScope::Kind::AllDisks) {
    if (content && !content->is_null()) {
      return std::unexpected(invalid_type(*content, "unit variant SearchScope::AllDisks"));
    }
    return out;
  }
  if (!content) return std::unexpected(missing_field_text("value"));
  VX_TRY(auto path, Decoder<std::string>::decode(*content));
  out.value = std::move(path);
  return out;
}

}  // namespace

Decoded<SearchScope> Decoder<SearchScope>::decode(const Json& v) {
  if (v.is_object()) {
    std::optional<SearchScope::Kind> kind;
    const Json* content = nullptr;
    // Keys may come in either order and unknown ones are ignored; if one repeats, the last wins.
    for (const auto& [key, val] : v.get_ref<const Json::object_t&>()) {
      if (key == "kind") {
        VX_TRY(auto k, Decoder<SearchScope::Kind>::decode(val));
        kind = k;
      } else if (key == "value") {
        content = &val;  // kept until the tag is known: it may come first
      }
    }
    if (!kind) return std::unexpected(missing_field_text("kind"));
    return with_content(*kind, content);
  }
  if (v.is_array()) {
    // ["all_disks"] fails with length 1: the array form needs its second element, even if it is
    // null.
    if (v.size() < 2) return std::unexpected(invalid_length_text(v.size(), kScopeExpectation));
    if (!v[0].is_string()) return std::unexpected(invalid_type(v[0], "string"));
    VX_TRY(auto k, Decoder<SearchScope::Kind>::decode(v[0]));
    auto out = with_content(k, &v[1]);
    if (!out) return out;
    // Checked after the content, so ["all_disks", "/x", 1] reports the unexpected path, not the
    // length 3.
    if (v.size() > 2) return std::unexpected(invalid_length_text(v.size(), "fewer elements in array"));
    return out;
  }
  return std::unexpected(invalid_type(v, kScopeExpectation));
}

Json Encoder<SearchScope>::encode(const SearchScope& s) {
  Json j(Json::value_t::object);
  auto& obj = j.get_ref<Json::object_t&>();
  obj.emplace_back("kind", std::string(to_text(s.kind)));
  // A Disk without a path is written with a null value, while AllDisks gets no value key at all.
  if (s.kind != SearchScope::Kind::AllDisks) obj.emplace_back("value", s.value ? Json(*s.value) : Json(nullptr));
  return j;
}

VX_FILRA_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
