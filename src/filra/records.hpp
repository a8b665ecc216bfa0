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
  static constexpr std::array<std::string_view, 8> texts{"all",  "documents", "images",   "videos",
                                                         "audio", "code",     "archives", "others"};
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
template <>
struct RecordSchema<DiskInfo> {
  static constexpr std::string_view name = "DiskInfo";
  static constexpr auto fields = std::make_tuple(field("label", &DiskInfo::label),
                                                 field("root_path", &DiskInfo::root_path), field("kind", &DiskInfo::kind));
};

struct FolderEntry {
  std::string name;
  std::string canonical_path;
  EntryKind kind = EntryKind::File;
  std::optional<std::uint64_t> size;  // null for a folder
  std::int64_t mtime = 0;
  std::optional<std::string> ext;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
template <>
struct RecordSchema<FolderEntry> {
  static constexpr std::string_view name = "FolderEntry";
  static constexpr auto fields = std::make_tuple(
      field("name", &FolderEntry::name), field("canonical_path", &FolderEntry::canonical_path),
      field("kind", &FolderEntry::kind), field("size", &FolderEntry::size), field("mtime", &FolderEntry::mtime),
      field("ext", &FolderEntry::ext));
};

// parent is null for a disk root.
struct ScanResult {
  std::string canonical_path;
  std::optional<std::string> parent;
  std::vector<FolderEntry> items;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};
template <>
struct RecordSchema<ScanResult> {
  static constexpr std::string_view name = "ScanResult";
  static constexpr auto fields = std::make_tuple(field("canonical_path", &ScanResult::canonical_path),
                                                 field("parent", &ScanResult::parent), field("items", &ScanResult::items));
};

struct FolderColor {
  std::int64_t id = 0;
  std::string name;
  std::string hex_clair;
  std::string hex_sombre;
  std::string hex_nuit;
  friend bool operator==(const FolderColor&, const FolderColor&) = default;
};
template <>
struct RecordSchema<FolderColor> {
  static constexpr std::string_view name = "FolderColor";
  static constexpr auto fields =
      std::make_tuple(field("id", &FolderColor::id), field("name", &FolderColor::name),
                      field("hex_clair", &FolderColor::hex_clair), field("hex_sombre", &FolderColor::hex_sombre),
                      field("hex_nuit", &FolderColor::hex_nuit));
};

struct DescendantCounts {
  std::int64_t total = 0;
  std::int64_t with_color = 0;
  std::int64_t without_color = 0;
  friend bool operator==(const DescendantCounts&, const DescendantCounts&) = default;
};
template <>
struct RecordSchema<DescendantCounts> {
  static constexpr std::string_view name = "DescendantCounts";
  static constexpr auto fields = std::make_tuple(field("total", &DescendantCounts::total),
                                                 field("with_color", &DescendantCounts::with_color),
                                                 field("without_color", &DescendantCounts::without_color));
};

struct ApplyColorResult {
  std::int64_t applied = 0;
  std::int64_t skipped = 0;
  friend bool operator==(const ApplyColorResult&, const ApplyColorResult&) = default;
};
template <>
struct RecordSchema<ApplyColorResult> {
  static constexpr std::string_view name = "ApplyColorResult";
  static constexpr auto fields =
      std::make_tuple(field("applied", &ApplyColorResult::applied), field("skipped", &ApplyColorResult::skipped));
};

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
template <>
struct RecordSchema<SearchItem> {
  static constexpr std::string_view name = "SearchItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &SearchItem::id), field("item_type", &SearchItem::item_type), field("name", &SearchItem::name),
      field("canonical_path", &SearchItem::canonical_path), field("parent_path", &SearchItem::parent_path),
      field("size", &SearchItem::size), field("ext", &SearchItem::ext), field("mtime", &SearchItem::mtime),
      field("category", &SearchItem::category), field("state", &SearchItem::state),
      field("name_highlighted", &SearchItem::name_highlighted), field("rank", &SearchItem::rank));
};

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
template <>
struct RecordSchema<FlatViewRow> {
  static constexpr std::string_view name = "FlatViewRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &FlatViewRow::id), field("name", &FlatViewRow::name),
      field("canonical_path", &FlatViewRow::canonical_path), field("parent_path", &FlatViewRow::parent_path),
      field("size", &FlatViewRow::size), field("ext", &FlatViewRow::ext), field("mtime", &FlatViewRow::mtime),
      field("category", &FlatViewRow::category), field("state", &FlatViewRow::state));
};

struct FlatViewResult {
  std::vector<FlatViewRow> recently_modified;
  std::vector<FlatViewRow> filtered_files;
  friend bool operator==(const FlatViewResult&, const FlatViewResult&) = default;
};
template <>
struct RecordSchema<FlatViewResult> {
  static constexpr std::string_view name = "FlatViewResult";
  static constexpr auto fields = std::make_tuple(field("recently_modified", &FlatViewResult::recently_modified),
                                                 field("filtered_files", &FlatViewResult::filtered_files));
};

// Stored preference "flat_view_excluded_patterns": both lists required.
struct ExcludedPatterns {
  std::vector<std::string> dir_segments;
  std::vector<std::string> file_extensions;
  friend bool operator==(const ExcludedPatterns&, const ExcludedPatterns&) = default;
};
template <>
struct RecordSchema<ExcludedPatterns> {
  static constexpr std::string_view name = "ExcludedPatterns";
  static constexpr auto fields = std::make_tuple(field("dir_segments", &ExcludedPatterns::dir_segments),
                                                 field("file_extensions", &ExcludedPatterns::file_extensions));
};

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
  static constexpr auto fields = std::make_tuple(field("name", &SignatureInput::name),
                                                 field("dataUrl", &SignatureInput::data_url),
                                                 field("ratio", &SignatureInput::ratio));
};

}  // namespace vx
