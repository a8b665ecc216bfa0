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

// One search hit, file or folder. category is null for a folder; a non-finite rank is written
// as null.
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
  friend bool operator==(const SearchItem&, const SearchItem&) = default;
};
VX_RECORD_SCHEMA(SearchItem, id, item_type, name, canonical_path, parent_path, size, ext, mtime, category, state,
                 name_highlighted, rank);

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
   X(SignatureInput)
// clang-format on
VX_FILRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
