/*
 * Reads and writes BiSource, whose JSON fields depend on its kind, and compiles the module's plain
 * records. Decoding takes an object or an array and settles the kind first, since it decides how
 * many fields are expected and what each position means. decode_field then fills the source by
 * position for both forms. Encoding gives the object form.
 */
#include "bi/records.hpp"
#include "base/try.hpp"

#include <fmt/format.h>

namespace vx {

namespace {

// The variant's fields after the kind: {name, path} or {name, columns, rows}.
std::size_t field_count_of(BiSource::Kind k) { return k == BiSource::Kind::Inline ? 3 : 2; }

std::string_view variant_name(BiSource::Kind k) {
  switch (k) {
    case BiSource::Kind::Inline: return "Inline";
    case BiSource::Kind::Csv: return "Csv";
    case BiSource::Kind::Parquet: return "Parquet";
  }
  // Reached only by a value outside the enumeration; the function must still return a name.
  return "Inline";
}

Decoded<BiSource::Kind> decode_kind(const Json& v) {
  // Tested before the general decoder so that a kind that is not a text gets its own wording.
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  return Decoder<BiSource::Kind>::decode(v);
}

// Field i of the variant (0: name, then path, or columns and rows).
std::optional<std::string> decode_field(BiSource& out, std::size_t i, const Json& v) {
  // The member's own type picks its decoder. An empty result means success, a text is the fault,
  // and the member changes only once decoding has succeeded.
  auto take = [](auto& member, const Json& j) -> std::optional<std::string> {
    auto r = Decoder<std::remove_cvref_t<decltype(member)>>::decode(j);
    if (!r) return std::move(r.error());
    member = std::move(*r);
    return std::nullopt;
  };
  if (i == 0) return take(out.name, v);
  if (out.kind != BiSource::Kind::Inline) return take(out.path, v);
  if (i == 1) return take(out.columns, v);
  return take(out.rows, v);
}

constexpr std::string_view kFileFields[] = {"name", "path"};
constexpr std::string_view kInlineFields[] = {"name", "columns", "rows"};

}  // namespace

Decoded<BiSource> Decoder<BiSource>::decode(const Json& v) {
  BiSource out;
  if (v.is_object()) {
    const auto& obj = v.get_ref<const Json::object_t&>();
    std::optional<BiSource::Kind> kind;
    // The kind gets a pass of its own because the fields it governs may come before it in the
    // object.
    for (const auto& [key, val] : obj) {
      if (key != "kind") continue;
      VX_TRY(auto k, decode_kind(val));
      kind = k;
    }
    if (!kind) return std::unexpected(missing_field_text("kind"));
    out.kind = *kind;
    const std::string_view* names = out.kind == BiSource::Kind::Inline ? kInlineFields : kFileFields;
    const std::size_t n = field_count_of(out.kind);
    bool seen[3] = {false, false, false};
    for (const auto& [key, val] : obj) {
      // A key that matches no field of this kind is skipped, so a "path" on an inline source is
      // ignored rather than refused.
      for (std::size_t i = 0; i < n; ++i) {
        if (key != names[i]) continue;
        if (auto err = decode_field(out, i, val)) return std::unexpected(std::move(*err));
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i]) return std::unexpected(missing_field_text(names[i]));
    }
    if (out.kind == BiSource::Kind::Csv) {
      // Null options count as absent, and options on another kind are not read.
      if (auto it = obj.find("options"); it != obj.end() && !it->second.is_null()) {
        VX_TRY(auto options, Decoder<BiCsvOptions>::decode(it->second));
        out.csv = std::move(options);
      }
    }
    return out;
  }
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(missing_field_text("kind"));
    VX_TRY(auto k, decode_kind(v[0]));
    out.kind = k;
    const std::size_t n = field_count_of(out.kind);
    const std::size_t given = v.size() - 1;
    // Fields are decoded before their number is judged, so a wrong type is reported ahead of a
    // wrong length. ["csv", "a"] decodes the name, then fails with 1 field given out of 2.
    for (std::size_t i = 0; i < n && i < given; ++i) {
      if (auto err = decode_field(out, i, v[i + 1])) return std::unexpected(std::move(*err));
    }
    if (given < n) {
      return std::unexpected(invalid_length_text(
          given, fmt::format("struct variant BiSource::{} with {} elements", variant_name(out.kind), n)));
    }
    if (given > n) return std::unexpected(invalid_length_text(given, fmt::format("{} elements in sequence", n)));
    return out;
  }
  return std::unexpected(invalid_type(v, "internally tagged enum BiSource"));
}

Json Encoder<BiSource>::encode(const BiSource& s) {
  Json j(Json::value_t::object);
  auto& obj = j.get_ref<Json::object_t&>();
  obj.emplace_back("kind", std::string(to_text(s.kind)));
  obj.emplace_back("name", s.name);
  if (s.kind == BiSource::Kind::Inline) {
    obj.emplace_back("columns", Encoder<std::vector<std::string>>::encode(s.columns));
    // The rows' text is parsed back into a JSON array here; text that does not parse becomes an
    // empty array.
    obj.emplace_back("rows", Encoder<BiRowsText>::encode(s.rows));
  } else {
    obj.emplace_back("path", s.path);
    if (s.csv) obj.emplace_back("options", Encoder<BiCsvOptions>::encode(*s.csv));
  }
  return j;
}

// Supplies the definitions the header declares extern, from the same list, so a record added there
// is compiled here too.
VX_BI_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
