#pragma once
// Records of the file manager and of the saved PDF signatures: disks, folder listings, colours,
// search hits and scopes, the flat view, stored preferences and signatures.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class EntryKind { Folder, File };
template <>
struct EnumTexts<EntryKind> {
  static constexpr std::array<std::string_view, 2> texts{"folder", "file"};
};

enum class FileCategory { All, Documents, Images, Videos, Audio, Code, Archives, Others };
template <>
struct EnumTexts<FileCategory> {
  static constexpr std::array<std::string_view, 8> texts{"all",   "documents", "images",   "videos",
                                                         "audio", "code",      "archives", "others"};
};

enum class FlatViewSortBy { Name, Path, Modified, Size, Type };
template <>
struct EnumTexts<FlatViewSortBy> {
  static constexpr std::array<std::string_view, 5> texts{"name", "path", "modified", "size", "type"};
};

enum class SortDir { Asc, Desc };
template <>
struct EnumTexts<SortDir> {
  static constexpr std::array<std::string_view, 2> texts{"asc", "desc"};
};

// Where a search looks. Tagged as {"kind": ..., "value": ...} (or the array [kind, value]);
// value holds the disk or folder path and is absent for AllDisks.
struct SearchScope {
  enum class Kind { AllDisks, Disk, FolderRecursive };
  Kind kind = Kind::AllDisks;
  std::optional<std::string> value;
  friend bool operator==(const SearchScope&, const SearchScope&) = default;
};
template <>
struct EnumTexts<SearchScope::Kind> {
  static constexpr std::array<std::string_view, 3> texts{"all_disks", "disk", "folder_recursive"};
};
template <>
struct Decoder<SearchScope> {
  static Decoded<SearchScope> decode(const Json& v);
};
template <>
struct Encoder<SearchScope> {
  static Json encode(const SearchScope& s);
};

// ---- results -------------------------------------------------------------------------------

// kind: "internal", "usb" or "network" for drives, "cloud" for cloud-sync folders.
struct DiskInfo {
  std::string label;
  std::string root_path;
  std::string kind;
  friend bool operator==(const DiskInfo&, const DiskInfo&) = default;
};
VX_RECORD_SCHEMA(DiskInfo, label, root_path, kind);

struct FolderEntry {
  std::string name;
  std::string canonical_path;
  EntryKind kind = EntryKind::File;
  std::optional<std::uint64_t> size;  // null for a folder
  std::int64_t mtime = 0;
  std::optional<std::string> ext;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
VX_RECORD_SCHEMA(FolderEntry, name, canonical_path, kind, size, mtime, ext);

// parent is null for a disk root.
struct ScanResult {
  std::string canonical_path;
  std::optional<std::string> parent;
  std::vector<FolderEntry> items;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};
VX_RECORD_SCHEMA(ScanResult, canonical_path, parent, items);

struct FolderColor {
  std::int64_t id = 0;
  std::string name;
  std::string hex_clair;
  std::string hex_sombre;
  std::string hex_nuit;
  friend bool operator==(const FolderColor&, const FolderColor&) = default;
};
VX_RECORD_SCHEMA(FolderColor, id, name, hex_clair, hex_sombre, hex_nuit);

struct DescendantCounts {
  std::int64_t total = 0;
  std::int64_t with_color = 0;
  std::int64_t without_color = 0;
  friend bool operator==(const DescendantCounts&, const DescendantCounts&) = default;
};
VX_RECORD_SCHEMA(DescendantCounts, total, with_color, without_color);

struct ApplyColorResult {
  std::int64_t applied = 0;
  std::int64_t skipped = 0;
  friend bool operator==(const ApplyColorResult&, const ApplyColorResult&) = default;
};
VX_RECORD_SCHEMA(ApplyColorResult, applied, skipped);

// Where a search hit matched: its name (a file's name or extension, a folder's own name), the
// folders of its path, or the text inside the file.
enum class MatchedField { Name, Path, Content };
template <>
struct EnumTexts<MatchedField> {
  static constexpr std::array<std::string_view, 3> texts{"name", "path", "content"};
};

// One search hit, file or folder. category is null for a folder; a non-finite rank is written
// as null. `snippet` quotes the words around the match inside the file (highlighted as the name
// is), null when the text inside did not match.
struct SearchItem {
  std::string id;
  EntryKind item_type = EntryKind::File;
  std::string name;
  std::string canonical_path;
  std::string parent_path;
  std::int64_t size = 0;
  std::optional<std::string> ext;
  std::int64_t mtime = 0;
  std::optional<FileCategory> category;
  std::string state;
  std::string name_highlighted;
  double rank = 0;
  MatchedField matched = MatchedField::Name;
  std::optional<std::string> snippet;
  friend bool operator==(const SearchItem&, const SearchItem&) = default;
};
VX_RECORD_SCHEMA(SearchItem, id, item_type, name, canonical_path, parent_path, size, ext, mtime, category, state,
                 name_highlighted, rank, matched, snippet);

struct FlatViewRow {
  std::string id;
  std::string name;
  std::string canonical_path;
  std::string parent_path;
  std::int64_t size = 0;
  std::optional<std::string> ext;
  std::int64_t mtime = 0;
  FileCategory category = FileCategory::Others;
  std::string state;
  friend bool operator==(const FlatViewRow&, const FlatViewRow&) = default;
};
VX_RECORD_SCHEMA(FlatViewRow, id, name, canonical_path, parent_path, size, ext, mtime, category, state);

struct FlatViewResult {
  std::vector<FlatViewRow> recently_modified;
  std::vector<FlatViewRow> filtered_files;
  friend bool operator==(const FlatViewResult&, const FlatViewResult&) = default;
};
VX_RECORD_SCHEMA(FlatViewResult, recently_modified, filtered_files);

// Stored preference "flat_view_excluded_patterns": both lists required.
struct ExcludedPatterns {
  std::vector<std::string> dir_segments;
  std::vector<std::string> file_extensions;
  friend bool operator==(const ExcludedPatterns&, const ExcludedPatterns&) = default;
};
VX_RECORD_SCHEMA(ExcludedPatterns, dir_segments, file_extensions);

// What the content indexer is doing: the folder it reads (none when idle), how far it is in it,
// and how many folders wait after it.
struct IndexStatus {
  bool busy = false;
  std::optional<std::string> folder;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t queued = 0;
  friend bool operator==(const IndexStatus&, const IndexStatus&) = default;
};
VX_RECORD_SCHEMA(IndexStatus, busy, folder, done, total, queued);

// A folder indexed with everything below it: what is stored of it, and where the indexer stands
// with it in this run ("state": "queued", "walking", "paused" or "idle").
struct IndexRoot {
  std::string id;
  std::string path;
  bool cross_mounts = false;
  bool paused = false;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> walked_at;  // the end of its last whole walk
  std::int64_t folders = 0;               // counted by that walk
  std::int64_t files = 0;
  std::string state = "idle";
  std::int64_t folders_done = 0;  // of the walk under way
  std::int64_t files_seen = 0;
  std::int64_t files_read = 0;
  bool watch_limited = false;            // more folders than the system lets one watch
  std::optional<std::string> message;    // for the user, in French
  friend bool operator==(const IndexRoot&, const IndexRoot&) = default;
};
VX_RECORD_SCHEMA(IndexRoot, id, path, cross_mounts, paused, added_at, walked_at, folders, files, state, folders_done,
                 files_seen, files_read, watch_limited, message);

// What a walk of the indexed folders leaves out: folders and files whose name matches a pattern
// ("*" and "?" as wildcards, letter case ignored), whole folders by their path, and folders whose
// name starts with a dot.
struct IndexExclusions {
  std::vector<std::string> patterns;
  std::vector<std::string> folders;
  bool hidden = true;
  friend bool operator==(const IndexExclusions&, const IndexExclusions&) = default;
};
VX_RECORD_SCHEMA(IndexExclusions, patterns, folders, hidden);

// A usual folder of the user's (by the system's user folders) that exists, offered at first launch.
struct SuggestedRoot {
  std::string path;
  std::string label;
  bool indexed = false;
  friend bool operator==(const SuggestedRoot&, const SuggestedRoot&) = default;
};
VX_RECORD_SCHEMA(SuggestedRoot, path, label, indexed);

// ---- copy and move ----------------------------------------------------------------------------

// What to do with an item whose name is already taken at the destination.
enum class ConflictChoice { Replace, KeepBoth, Skip };
template <>
struct EnumTexts<ConflictChoice> {
  static constexpr std::array<std::string_view, 3> texts{"replace", "keep_both", "skip"};
};

// The user's answer for one source item.
struct ConflictAnswer {
  std::string source;
  ConflictChoice choice = ConflictChoice::Skip;
  friend bool operator==(const ConflictAnswer&, const ConflictAnswer&) = default;
};
VX_RECORD_SCHEMA(ConflictAnswer, source, choice);

// A source item whose name is taken at the destination, and by what.
struct TransferConflict {
  std::string source;
  std::string target;
  EntryKind kind = EntryKind::File;
  EntryKind target_kind = EntryKind::File;
  friend bool operator==(const TransferConflict&, const TransferConflict&) = default;
};
VX_RECORD_SCHEMA(TransferConflict, source, target, kind, target_kind);

struct TransferDone {
  std::string source;
  std::string target;
  friend bool operator==(const TransferDone&, const TransferDone&) = default;
};
VX_RECORD_SCHEMA(TransferDone, source, target);

// Why an item was left where it was: "skipped" (the user's choice), "conflict" (its name is taken
// and no answer was given), "same_place" (moved where it already is, or over itself),
// "special_file" (a device, FIFO or socket, inside a folder that was copied).
struct TransferSkip {
  std::string source;
  std::string reason;
  friend bool operator==(const TransferSkip&, const TransferSkip&) = default;
};
VX_RECORD_SCHEMA(TransferSkip, source, reason);

struct TransferReport {
  std::vector<TransferDone> done;
  std::vector<TransferSkip> skipped;
  bool cancelled = false;
  friend bool operator==(const TransferReport&, const TransferReport&) = default;
};
VX_RECORD_SCHEMA(TransferReport, done, skipped, cancelled);

// ---- the trash --------------------------------------------------------------------------------

// An item of the desktop's trash that came from an indexed folder. `id` is where it lies in the
// trash; `deleted_at` is 0 when its record gives no time.
struct TrashEntry {
  std::string id;
  std::string name;
  std::string original_path;
  std::string parent_path;
  std::int64_t deleted_at = 0;
  EntryKind kind = EntryKind::File;
  std::optional<std::uint64_t> size;
  friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};
VX_RECORD_SCHEMA(TrashEntry, id, name, original_path, parent_path, deleted_at, kind, size);

// ---- saved signatures (camelCase keys) -----------------------------------------------------

struct SavedSignature {
  std::string id;
  std::string name;
  std::string data_url;
  double ratio = 1;
  std::int64_t created_at = 0;
  friend bool operator==(const SavedSignature&, const SavedSignature&) = default;
};
template <>
struct RecordSchema<SavedSignature> {
  static constexpr std::string_view name = "SavedSignature";
  static constexpr auto fields =
      std::make_tuple(field("id", &SavedSignature::id), field("name", &SavedSignature::name),
                      field("dataUrl", &SavedSignature::data_url), field("ratio", &SavedSignature::ratio),
                      field("createdAt", &SavedSignature::created_at));
};

struct SignatureInput {
  std::string name;
  std::string data_url;
  double ratio = 0;
  friend bool operator==(const SignatureInput&, const SignatureInput&) = default;
};
template <>
struct RecordSchema<SignatureInput> {
  static constexpr std::string_view name = "SignatureInput";
  static constexpr auto fields =
      std::make_tuple(field("name", &SignatureInput::name), field("dataUrl", &SignatureInput::data_url),
                      field("ratio", &SignatureInput::ratio));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_FILRA_RECORDS(X) X(DiskInfo) X(FolderEntry) X(ScanResult) X(FolderColor) X(DescendantCounts) \
   X(ApplyColorResult) X(SearchItem) X(FlatViewRow) X(FlatViewResult) X(ExcludedPatterns) X(SavedSignature) \
   X(SignatureInput) X(IndexStatus) X(ConflictAnswer) X(TransferConflict) X(TransferDone) X(TransferSkip) \
   X(TransferReport) X(TrashEntry) X(IndexRoot) X(IndexExclusions) X(SuggestedRoot)
// clang-format on
VX_FILRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
