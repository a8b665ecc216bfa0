#pragma once
// Which tables sync carries, and which stay on this machine. Every table of the schema is in one
// list or the other (a test fails on a table in neither): a new module's table is a decision.

#include <span>
#include <string_view>

namespace vx::sync {

struct SyncedTable {
  std::string_view name;
  // The column whose value, edited on both sides since the last sync, keeps the loser as a
  // version "conflit — <device>" (a document's or note's text, a cell's value); empty for none.
  std::string_view kept_text;
};

// In the order rows are applied: a parent's table before its children's.
std::span<const SyncedTable> synced_tables();
// Tables that belong to this machine, and tables sync derives or keeps for itself.
std::span<const std::string_view> device_local_tables();

const SyncedTable* find_synced_table(std::string_view name);

}  // namespace vx::sync
