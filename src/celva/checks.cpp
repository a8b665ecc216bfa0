/*
 * Checks what callers give for cells, formats, settings, names and ranges, and answers refusals as
 * invalid-input store errors with a message. The functions keep no state and can be called in any
 * order. The metadata check builds on the palette and colour checks, while both name checks share
 * one helper that also trims, so their callers must use the returned string rather than the one
 * they passed.
 */
#include "celva/checks.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json_syntax.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

// Returned as std::unexpected, so the same helper serves functions that answer a Check and those
// that answer a string.
std::unexpected<StoreError> invalid(std::string message) {
  return std::unexpected(StoreError::invalid_input(std::move(message)));
}

// Exact comparison, case included: "Bold" is not "bold".
template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& allowed) {
  for (auto a : allowed) {
    if (a == v) return true;
  }
  return false;
}

// The error messages below spell these lists out by hand; a value added here must be added there
// too.
constexpr std::array<std::string_view, 5> kDataTypes{"text", "number", "date", "boolean", "formula"};
constexpr std::array<std::string_view, 2> kWeights{"normal", "bold"};
constexpr std::array<std::string_view, 2> kStyles{"normal", "italic"};
constexpr std::array<std::string_view, 3> kAligns{"left", "center", "right"};
constexpr std::array<std::string_view, 5> kNumberFormats{"general", "number", "currency", "percent", "date"};

Expected<std::string, StoreError> checked_name(std::string_view raw, std::size_t max, std::string_view subject) {
  // Trimmed before measuring, so outer spaces do not count towards `max`. The length is in bytes:
  // "é" in UTF-8 counts for two. A name of exactly `max` bytes passes.
  auto t = vx::trim_white_space(raw);
  if (t.empty()) return invalid(fmt::format("{} must not be empty", subject));
  if (t.size() > max) return invalid(fmt::format("{} too long (max {})", subject, max));
  return std::string(t);
}

}  // namespace

Check validate_cell_data_type(std::string_view data_type) {
  if (one_of(data_type, kDataTypes)) return {};
  return invalid(fmt::format("invalid data_type '{}' (allowed: text, number, date, boolean, formula)", data_type));
}

Check validate_hex_field(std::string_view value, std::string_view field) {
  if (vx::is_color_hex(value)) return {};
  // The doubled braces are fmt's escape; the message shows {6}.
  return invalid(fmt::format("{} must match ^#[0-9a-fA-F]{{6}}$ (got {})", field, value));
}

Check validate_palette_id(std::int64_t value, std::string_view field) {
  if (value >= 1 && value <= 8) return {};
  return invalid(fmt::format("{} must be in 1..=8 (got {})", field, value));
}

// Only the fields present are checked, each on its own: a palette id and a hexadecimal colour may
// be set together.
Check validate_cell_metadata(const CellMetadata& m) {
  if (m.color_id) VX_CHECK(validate_palette_id(*m.color_id, "color_id"));
  if (m.bg_color_id) VX_CHECK(validate_palette_id(*m.bg_color_id, "bg_color_id"));
  if (m.color_hex) VX_CHECK(validate_hex_field(*m.color_hex, "color_hex"));
  if (m.bg_color_hex) VX_CHECK(validate_hex_field(*m.bg_color_hex, "bg_color_hex"));
  if (m.font_weight && !one_of(*m.font_weight, kWeights)) {
    return invalid(fmt::format("font_weight must be normal|bold (got '{}')", *m.font_weight));
  }
  if (m.font_style && !one_of(*m.font_style, kStyles)) {
    return invalid(fmt::format("font_style must be normal|italic (got '{}')", *m.font_style));
  }
  if (m.text_align && !one_of(*m.text_align, kAligns)) {
    return invalid(fmt::format("text_align must be left|center|right (got '{}')", *m.text_align));
  }
  if (m.number_format && !one_of(*m.number_format, kNumberFormats)) {
    return invalid(
        fmt::format("number_format must be general|number|currency|percent|date (got '{}')", *m.number_format));
  }
  return {};
}

Check validate_setting_key(std::string_view key) {
  bool ok = !key.empty() && key.size() <= kMaxSettingKeyBytes;
  // Digits, capitals and hyphens are refused: "zoom_level" passes, "zoom2" does not.
  for (char c : key) ok = ok && ((c >= 'a' && c <= 'z') || c == '_');
  if (ok) return {};
  return invalid(fmt::format("setting key must match ^[a-z_]{{1,{}}}$", kMaxSettingKeyBytes));
}

Check validate_setting_value(std::string_view value) {
  // Size comes first, so that an oversized value is never parsed.
  if (value.size() > kMaxSettingValueBytes) {
    return invalid(fmt::format("setting value too large ({} bytes, max {})", value.size(), kMaxSettingValueBytes));
  }
  // The value must be JSON text: a bare word such as fr is refused, while "fr" with its quotes
  // passes.
  auto syntax = json_check_syntax(value);
  if (!syntax) return invalid(fmt::format("setting value is not valid JSON: {}", syntax.error().message));
  return {};
}

Check validate_cell_bounds(std::int64_t row, std::int64_t col) {
  // The casts fold two tests into one: -1 becomes the largest unsigned value and fails the upper
  // bound. The bounds are exclusive, so the last row is kMaxRows - 1.
  if (static_cast<std::uint64_t>(row) < static_cast<std::uint64_t>(kMaxRows) &&
      static_cast<std::uint64_t>(col) < static_cast<std::uint64_t>(kMaxCols)) {
    return {};
  }
  return invalid(fmt::format("cell ({},{}) out of bounds (rows 0..{}, cols 0..{})", row, col, kMaxRows, kMaxCols));
}

// Tests the sign only; unlike validate_cell_bounds, it sets no upper limit.
Check validate_cell_position(std::int64_t row, std::int64_t col) {
  if (row < 0 || col < 0) return invalid("row and col must be >= 0");
  return {};
}

Check require_id(std::string_view id, std::string_view message) { return vx::check_non_empty(id, message); }

Expected<std::string, StoreError> checked_spreadsheet_name(std::string_view raw) {
  return checked_name(raw, kMaxSpreadsheetNameBytes, "name");
}

Expected<std::string, StoreError> checked_sheet_name(std::string_view raw) {
  return checked_name(raw, kMaxSheetNameBytes, "sheet name");
}

Check validate_cell_range(const CellRange& r) {
  // The ends are exclusive: rows 2 to 3 hold row 2 alone, and equal ends, being empty, are
  // refused. Negative or very large positions are not looked at here.
  if (r.row_from >= r.row_to || r.col_from >= r.col_to) {
    return invalid("CellRange must have row_to > row_from and col_to > col_from");
  }
  return {};
}

// Looks at presence, not value: a font_weight of "normal" still counts as formatting. A new field
// in CellMetadata must be added here, or a cell holding only that field would pass for
// unformatted.
bool has_no_formatting(const CellMetadata& m) {
  return !m.color_id && !m.bg_color_id && !m.color_hex && !m.bg_color_hex && !m.font_weight && !m.font_style &&
         !m.text_align && !m.number_format;
}

}  // namespace vx::celva
