#pragma once
// The records of the search across modules: one hit, the hits of one kind, the whole answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.hpp"

namespace vx {

// One hit, with what the window needs to open it in its screen: `id` is the note's, document's,
// event's or task's id, the message's number as text, the spreadsheet's id for a cell, the
// file's or folder's full path. `snippet` holds the words around the match; the modules that mark
// the matched words put them between U+E000 and U+E001. `detail` says where the hit is (the
// sender, the place, the sheet and cell, the folder), `at` when (a date in epoch milliseconds:
// the last change, the mail's date, the event's start, the task's due date).
struct SearchAllHit {
  std::string id{};
  std::string title{};
  std::string snippet{};
  std::string detail{};
  std::optional<std::int64_t> at{};
  // A mail: its account and folder. A cell: its sheet, row and column (from 0).
  std::optional<std::string> account_id{};
  std::optional<std::string> folder_id{};
  std::optional<std::string> sheet_id{};
  std::optional<std::int64_t> row{};
  std::optional<std::int64_t> col{};
  // A file's hit that is a folder.
  bool is_folder = false;
  friend bool operator==(const SearchAllHit&, const SearchAllHit&) = default;
};
VX_RECORD_SCHEMA(SearchAllHit, id, title, snippet, detail, at, account_id, folder_id, sheet_id, row, col, is_folder);

// The hits of one kind ("note", "document", "mail", "event", "task", "cell", "file"), best first.
// `complete` is false when the search of this kind was not run (the time ran out before it) or was
// cut short; `failed` when it answered an error (logged; the other kinds still answer).
struct SearchAllGroup {
  std::string kind{};
  std::vector<SearchAllHit> hits{};
  bool complete = true;
  bool failed = false;
  friend bool operator==(const SearchAllGroup&, const SearchAllGroup&) = default;
};
VX_RECORD_SCHEMA(SearchAllGroup, kind, hits, complete, failed);

// Every kind asked for, in the order of kSearchKinds, each even when it found nothing.
struct SearchAllResult {
  std::vector<SearchAllGroup> groups{};
  friend bool operator==(const SearchAllResult&, const SearchAllResult&) = default;
};
VX_RECORD_SCHEMA(SearchAllResult, groups);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_SEARCH_RECORDS(X) X(SearchAllHit) X(SearchAllGroup) X(SearchAllResult)
// clang-format on
VX_SEARCH_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
