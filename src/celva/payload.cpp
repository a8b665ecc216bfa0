#include "celva/payload.hpp"

#include <iterator>
#include <set>

#include <fmt/format.h>

#include "db/errors.hpp"
#include "ipc/codec.hpp"

namespace vx::celva {

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& open() {
    out_ += '{';
    first_ = true;
    return *this;
  }
  void close() { out_ += '}'; }
  Writer& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, k);
    out_ += ':';
    return *this;
  }
  Writer& text(std::string_view k, std::string_view v) {
    key(k);
    append_json_string(out_, v);
    return *this;
  }
  Writer& text(std::string_view k, const std::string& v) { return text(k, std::string_view(v)); }
  Writer& text(std::string_view k, const std::optional<std::string>& v) {
    if (!v) return null(k);
    return text(k, std::string_view(*v));
  }
  Writer& integer(std::string_view k, std::int64_t v) {
    key(k);
    fmt::format_to(std::back_inserter(out_), "{}", v);
    return *this;
  }
  Writer& integer(std::string_view k, const std::optional<std::int64_t>& v) {
    if (!v) return null(k);
    return integer(k, *v);
  }
  Writer& null(std::string_view k) {
    key(k);
    out_ += "null";
    return *this;
  }
  template <class T, class F>
  Writer& list(std::string_view k, const std::vector<T>& items, F each) {
    key(k);
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      Writer inner(out_);
      each(inner, item);
    }
    out_ += ']';
    first_ = false;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void spreadsheet(Writer& w, const Spreadsheet& s) {
  w.open()
      .text("id", s.id)
      .text("name", s.name)
      .text("description", s.description)
      .integer("created_at", s.created_at)
      .integer("updated_at", s.updated_at)
      .integer("last_opened_at", s.last_opened_at)
      .text("active_sheet_id", s.active_sheet_id)
      .close();
}

void sheet(Writer& w, const Sheet& s) {
  w.open()
      .text("id", s.id)
      .text("spreadsheet_id", s.spreadsheet_id)
      .text("name", s.name)
      .integer("order_index", s.order_index)
      .integer("row_count", s.row_count)
      .integer("col_count", s.col_count)
      .integer("color_id", s.color_id)
      .text("color_hex", s.color_hex)
      .integer("created_at", s.created_at)
      .integer("updated_at", s.updated_at)
      .close();
}

void cell(Writer& w, const Cell& c) {
  w.open()
      .text("sheet_id", c.sheet_id)
      .integer("row", c.row)
      .integer("col", c.col)
      .text("value", c.value)
      .text("formatted_value", c.formatted_value)
      .text("data_type", c.data_type)
      .integer("created_at", c.created_at)
      .integer("updated_at", c.updated_at)
      .close();
}

void metadata(Writer& w, const CellMetadata& m) {
  w.open()
      .text("sheet_id", m.sheet_id)
      .integer("row", m.row)
      .integer("col", m.col)
      .integer("color_id", m.color_id)
      .integer("bg_color_id", m.bg_color_id)
      .text("color_hex", m.color_hex)
      .text("bg_color_hex", m.bg_color_hex)
      .text("font_weight", m.font_weight)
      .text("font_style", m.font_style)
      .text("text_align", m.text_align)
      .text("number_format", m.number_format)
      .close();
}

void sheet_setting(Writer& w, const SnapshotSheetSetting& s) {
  w.open().text("sheet_id", s.sheet_id).text("key", s.key).text("value_json", s.value_json).close();
}

void setting(Writer& w, const SheetSetting& s) { w.open().text("key", s.key).text("value_json", s.value_json).close(); }

std::unexpected<StoreError> parse_fault(std::string_view what) {
  return std::unexpected(StoreError::internal(fmt::format("parse snapshot payload: {}", what)));
}

}  // namespace

std::string write_snapshot_payload(const SnapshotPayload& p) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  w.open().key("spreadsheet");
  {
    Writer inner(out);
    spreadsheet(inner, p.spreadsheet);
  }
  w.list("sheets", p.sheets, sheet).list("cells", p.cells, cell);
  if (p.cell_metadata) w.list("cell_metadata", *p.cell_metadata, metadata);
  if (p.sheet_settings) w.list("sheet_settings", *p.sheet_settings, sheet_setting);
  if (p.spreadsheet_settings) w.list("spreadsheet_settings", *p.spreadsheet_settings, setting);
  w.close();
  return out;
}

std::expected<SnapshotPayload, StoreError> read_snapshot_payload(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return parse_fault(parsed.error().message);
  auto payload = decode_json<SnapshotPayload>(*parsed);
  if (!payload) return parse_fault(payload.error());
  // Every cell must belong to a sheet the payload brings: a payload can never write elsewhere.
  std::set<std::string_view> sheets;
  for (const auto& s : payload->sheets) sheets.insert(s.id);
  for (const auto& c : payload->cells) {
    if (!sheets.contains(c.sheet_id)) {
      return parse_fault(fmt::format("cell ({},{}) names sheet {} outside the snapshot", c.row, c.col, c.sheet_id));
    }
  }
  return std::move(*payload);
}

std::optional<Json> payload_without_spreadsheet(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  parsed->erase("spreadsheet");
  return std::move(*parsed);
}

bool json_values_equal(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_equal(*it, *other)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, boolean, string: same type already checked
  }
}

}  // namespace vx::celva
