/*
 * Converts a spreadsheet's saved state to JSON text and back, and supplies two helpers for working
 * on JSON values. Reading runs in stages: parse, decode into records, then check each cell against
 * the sheets that came with it. A failure at any stage leaves through parse_fault, so callers see
 * one error kind with one prefix.
 */
#include "celva/payload.hpp"

#include <set>

#include <fmt/format.h>

#include "base/codec.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

std::unexpected<StoreError> parse_fault(std::string_view what) {
  return std::unexpected(StoreError::internal(fmt::format("parse snapshot payload: {}", what)));
}

}  // namespace

// The payload's keys, their order and their null forms are the records' own, written compactly.
std::string write_snapshot_payload(const SnapshotPayload& p) {
  std::string out;
  out.reserve(128);
  Encoder<SnapshotPayload>::write_to(out, p);
  return out;
}

Expected<SnapshotPayload, StoreError> read_snapshot_payload(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return parse_fault(parsed.error().message);
  auto payload = decode_json<SnapshotPayload>(*parsed);
  if (!payload) return parse_fault(payload.error());
  // Every cell must belong to a sheet the payload brings: a payload can never write elsewhere.
  std::set<std::string_view> sheets;
  // The set holds views into the ids inside payload->sheets, so that list must stay unchanged
  // until the cell check is over.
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
  // Comparing types first lets the number cases below read both sides with the same get<>.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        // Equal sizes plus every key of a found in b is enough: keys are unique within an object,
        // so b cannot hold an extra one.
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
    case Json::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Json::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    default: return a == b;  // null, boolean, string: same type already checked
  }
}

}  // namespace vx::celva
