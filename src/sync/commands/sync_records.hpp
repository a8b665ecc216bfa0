#pragma once
// The records of the sync commands. No record carries a password or a recovery phrase: they
// travel as separate command arguments and go straight to the credential store or the key files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records.hpp"

namespace vx {

// Where to sync: "folder" with an absolute path, or "webdav" with an address and a user.
struct SyncTargetInput {
  std::string kind;
  std::optional<std::string> folder;
  std::optional<std::string> address;
  std::optional<std::string> user;
  friend bool operator==(const SyncTargetInput&, const SyncTargetInput&) = default;
};
template <>
struct RecordSchema<SyncTargetInput> {
  static constexpr std::string_view name = "SyncTargetInput";
  static constexpr auto fields =
      std::make_tuple(field("kind", &SyncTargetInput::kind), opt("folder", &SyncTargetInput::folder),
                      opt("address", &SyncTargetInput::address), opt("user", &SyncTargetInput::user));
};

// "Tester la connexion": whether the target answered, and the French text to show.
struct SyncConnectionTest {
  bool ok = false;
  std::string message;
  friend bool operator==(const SyncConnectionTest&, const SyncConnectionTest&) = default;
};
template <>
struct RecordSchema<SyncConnectionTest> {
  static constexpr std::string_view name = "SyncConnectionTest";
  static constexpr auto fields =
      std::make_tuple(field("ok", &SyncConnectionTest::ok), field("message", &SyncConnectionTest::message));
};

// What the settings screen shows of sync.
struct SyncStatusView {
  bool configured = false;
  bool enabled = false;
  std::string kind;     // "folder", "webdav" or "" before any configuration
  std::string folder;   // the folder's path
  std::string address;  // the WebDAV address
  std::string user;
  bool running = false;  // a pass under way
  std::string step;      // what it does now, in French
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::optional<std::int64_t> last_sync_at;  // the last pass that succeeded (epoch ms)
  std::optional<std::string> message;        // the last failure, in French, while it stands
  std::optional<std::int64_t> next_try_at;
  std::int64_t pending_changes = 0;  // written here, not yet on the target
  std::int64_t open_conflicts = 0;
  std::int64_t refused_files = 0;  // files of the target the last pass refused
  friend bool operator==(const SyncStatusView&, const SyncStatusView&) = default;
};
template <>
struct RecordSchema<SyncStatusView> {
  static constexpr std::string_view name = "SyncStatusView";
  static constexpr auto fields = std::make_tuple(
      field("configured", &SyncStatusView::configured), field("enabled", &SyncStatusView::enabled),
      field("kind", &SyncStatusView::kind), field("folder", &SyncStatusView::folder),
      field("address", &SyncStatusView::address), field("user", &SyncStatusView::user),
      field("running", &SyncStatusView::running), field("step", &SyncStatusView::step),
      field("done", &SyncStatusView::done), field("total", &SyncStatusView::total),
      field("lastSyncAt", &SyncStatusView::last_sync_at), field("message", &SyncStatusView::message),
      field("nextTryAt", &SyncStatusView::next_try_at), field("pendingChanges", &SyncStatusView::pending_changes),
      field("openConflicts", &SyncStatusView::open_conflicts), field("refusedFiles", &SyncStatusView::refused_files));
};

// A second machine joined: the account it now holds (sign in with its password as on the first).
struct SyncJoinResult {
  std::string tenant;
  std::int64_t rows_applied = 0;
  friend bool operator==(const SyncJoinResult&, const SyncJoinResult&) = default;
};
template <>
struct RecordSchema<SyncJoinResult> {
  static constexpr std::string_view name = "SyncJoinResult";
  static constexpr auto fields =
      std::make_tuple(field("tenant", &SyncJoinResult::tenant), field("rowsApplied", &SyncJoinResult::rows_applied));
};

// A text edited on both machines: the other side's text, kept aside under "conflit — <device>",
// with the record it belongs to (a note's or a document's id) so the window shows it there.
struct SyncConflictView {
  std::string id;
  std::string table;   // "nuvra_notes", "scribo_documents", "celva_cells", ...
  std::string row_id;  // the record's id; the stored key as is when it has several parts
  std::string name;    // "conflit — <device>"
  std::string text;    // the other side's text
  std::int64_t created_at = 0;
  friend bool operator==(const SyncConflictView&, const SyncConflictView&) = default;
};
template <>
struct RecordSchema<SyncConflictView> {
  static constexpr std::string_view name = "SyncConflictView";
  static constexpr auto fields =
      std::make_tuple(field("id", &SyncConflictView::id), field("table", &SyncConflictView::table),
                      field("rowId", &SyncConflictView::row_id), field("name", &SyncConflictView::name),
                      field("text", &SyncConflictView::text), field("createdAt", &SyncConflictView::created_at));
};

// The records above, compiled once in sync_records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_SYNC_COMMAND_RECORDS(X) X(SyncTargetInput) X(SyncConnectionTest) X(SyncStatusView) X(SyncJoinResult) \
  X(SyncConflictView)
// clang-format on
VX_SYNC_COMMAND_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
