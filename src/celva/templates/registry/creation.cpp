/*
 * Builds a stored spreadsheet from a catalogue template. The template and the name are checked
 * first, then one write scope creates the spreadsheet, fills a new sheet for each template sheet
 * and removes the sheet that came with the spreadsheet. The ids of the sheets made so far are
 * collected in template order, because later cells and settings refer to sheets by their index in
 * the template. Small text helpers turn addresses into zero-based positions, choose the type of
 * "auto" cells and put real sheet ids in place of the placeholders.
 */
#include "celva/templates/registry/creation.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/settings.hpp"
#include "celva/store/spreadsheets.hpp"
#include "celva/templates/registry/catalogue.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then digits with at most one point (one digit at least), then an optional
// exponent; or inf, infinity, nan. Nothing else, not even a blank.
bool is_number_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equal_ignoring_ascii_case(s, "inf") || equal_ignoring_ascii_case(s, "infinity") ||
      equal_ignoring_ascii_case(s, "nan")) {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (ascii_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A lone sign or point stops here, while "5." and ".5" pass with one digit each.
  if (digits == 0) return false;
  // The loop stopped at the first character that fits no mantissa: "1.5" ends here, "1.5e-3" goes
  // on at the 'e', and "1.2.3" fails at its second point.
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t exp_digits = 0;
  for (; i < s.size() && ascii_digit(s[i]); ++i) ++exp_digits;
  // "1e" has no exponent digit and "1e5x" has text left over, so both are refused.
  return exp_digits > 0 && i == s.size();
}

std::unexpected<StoreError> internal(std::string m) { return std::unexpected(StoreError::internal(std::move(m))); }

}  // namespace

// Returns {row, column}, both zero-based, from a letters-then-digits address in either case: "B3"
// gives {2, 1}. Overflow of 64 bits gives none, but the sheet's own limits are not tested here.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_cell_address(std::string_view address) {
  std::string_view a = vx::trim_white_space(address);
  std::size_t i = 0;
  std::int64_t column = 0;
  for (; i < a.size() && ascii_letter(a[i]); ++i) {
    const char up = a[i] >= 'a' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    // Base 26 with digits 1 to 26 and no zero: "AA" is 1 * 26 + 1 = 27, which becomes column 26 on
    // return.
    if (__builtin_mul_overflow(column, 26, &column) || __builtin_add_overflow(column, up - 'A' + 1, &column)) {
      return std::nullopt;
    }
  }
  // Both parts are required: "12" has no letters and "AB" no row.
  if (i == 0 || i == a.size()) return std::nullopt;
  std::string_view rest = a.substr(i);
  bool negative = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  std::int64_t row = 0;
  for (char c : rest) {
    if (!ascii_digit(c)) return std::nullopt;
    const int digit = c - '0';
    // Accumulated towards the sign so that the lowest value still fits.
    if (__builtin_mul_overflow(row, 10, &row) ||
        (negative ? __builtin_sub_overflow(row, digit, &row) : __builtin_add_overflow(row, digit, &row))) {
      return std::nullopt;
    }
  }
  // Rows are written from 1, so "A0" and any negative row end here; "A+5" passes as row index 4.
  if (row < 1) return std::nullopt;
  return std::pair{row - 1, column - 1};
}

// The '=' test looks at the very first character, so a formula after a blank counts as text. "12"
// is a number, "1 000" is text.
std::string resolve_auto_data_type(std::string_view value) {
  if (!value.empty() && value.front() == '=') return "formula";
  if (is_number_text(value)) return "number";
  return "text";
}

std::string replace_sheet_placeholders(std::string_view text, const std::vector<std::string>& made) {
  std::string out(text);
  // Spares texts without placeholders the building of one token per sheet.
  if (out.find("{{sheet:") == std::string::npos) return out;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // Doubled braces are fmt's escape: for index 0 the token is "{{sheet:0}}". An index with no
    // entry in made keeps its placeholder in the text.
    const std::string token = fmt::format("{{{{sheet:{}}}}}", i);
    // The search resumes behind the inserted id, so replaced text is not scanned again for the
    // same token.
    for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + made[i].size())) {
      out.replace(at, token.size(), made[i]);
    }
  }
  return out;
}

Json spreadsheet_to_value(const Spreadsheet& s) { return encode_json(s); }

Expected<Spreadsheet, std::string> spreadsheet_from_value(const Json& value) { return decode_json<Spreadsheet>(value); }

Result<Spreadsheet> create_spreadsheet_from_template(TenantScopedConn& conn,
                                                     const std::vector<TemplateDefinition>& catalogue,
                                                     std::string_view template_id, std::string_view name) {
  const TemplateDefinition* tpl = nullptr;
  for (const auto& t : catalogue) {
    // With duplicate ids the first template in catalogue order wins.
    if (t.id == template_id) {
      tpl = &t;
      break;
    }
  }
  if (!tpl) return std::unexpected(StoreError::not_found(fmt::format("template {}", template_id)));
  // A template without sheets must stop here, since made.front() below needs at least one entry.
  if (tpl->sheets.empty()) return internal("template has no sheets");
  const std::string trimmed = vx::trimmed(name);
  if (trimmed.empty()) return std::unexpected(StoreError::invalid_input("spreadsheet_name must not be empty"));

  std::string spreadsheet_id;
  {
    // One write for the whole creation: a failure leaves no partial spreadsheet behind.
    VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
    VX_TRY(Spreadsheet made_spreadsheet, create_spreadsheet(conn, SpreadsheetInput{trimmed, tpl->description_fr}));
    spreadsheet_id = made_spreadsheet.id;
    // create_spreadsheet has already made a first sheet; its id is kept so that it can be deleted
    // once the template's sheets exist.
    VX_TRY(std::vector<Sheet> auto_sheets, list_sheets(conn, spreadsheet_id));
    if (auto_sheets.empty()) return internal("auto sheet not created");
    const std::string auto_sheet = auto_sheets.front().id;

    std::vector<std::string> made;
    for (std::size_t k = 0; k < tpl->sheets.size(); ++k) {
      const SheetTemplate& st = tpl->sheets[k];
      // Order indexes start at 1 because the automatic sheet holds 0; reorder_sheets later brings
      // them down to start at 0.
      VX_TRY(Sheet sheet, create_sheet(conn, spreadsheet_id, st.name, static_cast<std::int64_t>(k) + 1));
      if (st.color_id) VX_CHECK(set_sheet_color(conn, sheet.id, st.color_id));
      std::vector<CellInput> cells;
      cells.reserve(st.cells.size());
      for (const auto& ct : st.cells) {
        auto at = parse_cell_address(ct.address);
        if (!at) {
          return internal(
              fmt::format("template '{}' sheet '{}': invalid cell address '{}'", tpl->id, st.name, ct.address));
        }
        // The type is decided on the text as the catalogue has it, before placeholders are
        // replaced. A type other than "auto" is passed on unchanged.
        std::string type = ct.data_type == "auto" ? resolve_auto_data_type(ct.value) : ct.data_type;
        // made holds only the sheets before this one here, so a cell in sheet 2 can name sheets 0
        // and 1, but not its own.
        cells.push_back(CellInput{at->first, at->second, replace_sheet_placeholders(ct.value, made), std::move(type)});
      }
      if (!cells.empty()) VX_CHECK(set_cells_batch(conn, sheet.id, cells));
      for (const auto& mt : st.metadata) {
        auto at = parse_cell_address(mt.address);
        if (!at) {
          return internal(
              fmt::format("template '{}' sheet '{}': invalid metadata address '{}'", tpl->id, st.name, mt.address));
        }
        CellMetadata m;
        m.sheet_id = sheet.id;
        m.row = at->first;
        m.col = at->second;
        m.color_id = mt.color_id;
        m.bg_color_id = mt.bg_color_id;
        m.color_hex = mt.color_hex;
        m.bg_color_hex = mt.bg_color_hex;
        m.font_weight = mt.font_weight;
        m.font_style = mt.font_style;
        m.text_align = mt.text_align;
        m.number_format = mt.number_format;
        VX_CHECK(set_cell_metadata(conn, m));
      }
      // Settings may name their own sheet too.
      made.push_back(sheet.id);
      for (const auto& s : st.settings) {
        VX_CHECK(set_sheet_setting(conn, sheet.id, s.key, replace_sheet_placeholders(s.value_json, made)));
      }
    }
    // delete_sheet refuses a spreadsheet's last sheet, so this has to come after the template's
    // sheets are made.
    VX_CHECK(delete_sheet(conn, auto_sheet));
    VX_CHECK(reorder_sheets(conn, spreadsheet_id, made));
    VX_CHECK(set_active_sheet(conn, spreadsheet_id, made.front()));
    VX_CHECK(from_app<StoreError>(scope.commit()));
  }
  // Runs after the commit: an error from here on is returned although the new spreadsheet stays
  // stored. Opening it also stamps last_opened_at, so the record returned carries that time.
  VX_TRY(std::optional<OpenedSpreadsheet> opened, get_spreadsheet(conn, spreadsheet_id));
  if (!opened) return internal("spreadsheet vanished after creation");
  return std::move(opened->spreadsheet);
}

Result<Spreadsheet> create_spreadsheet_from_template(TenantScopedConn& conn, std::string_view template_id,
                                                     std::string_view name) {
  // An unreadable catalogue arrives as an empty list and so ends as NotFound for the template.
  return create_spreadsheet_from_template(conn, load_template_catalogue(), template_id, name);
}

}  // namespace vx::celva
