#include "filra/flat_view.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/lower.hpp"
#include "filra/paths.hpp"
#include "filra/store/files.hpp"

namespace vx::filra {
namespace {

constexpr std::array<std::string_view, 16> kDocuments = {"pdf", "docx", "xlsx", "pptx", "odt",  "ods",  "odp", "md",
                                                         "txt", "rtf",  "tex",  "csv",  "json", "yaml", "yml", "toml"};
constexpr std::array<std::string_view, 13> kImages = {"jpg",  "jpeg", "png",  "gif", "webp", "svg", "bmp",
                                                      "tiff", "heic", "heif", "raw", "cr2",  "nef"};
constexpr std::array<std::string_view, 8> kVideos = {"mp4", "mkv", "avi", "mov", "wmv", "webm", "flv", "m4v"};
constexpr std::array<std::string_view, 7> kAudio = {"mp3", "wav", "flac", "aac", "ogg", "m4a", "wma"};
constexpr std::array<std::string_view, 21> kCode = {"ts",    "tsx",  "js",  "jsx", "py", "rs",  "go",
                                                    "rb",    "java", "c",   "cpp", "h",  "hpp", "cs",
                                                    "swift", "kt",   "php", "sql", "sh", "ps1", "lua"};
constexpr std::array<std::string_view, 7> kArchives = {"zip", "tar", "gz", "7z", "rar", "iso", "dmg"};
constexpr std::array<std::string_view, 11> kDocumentNames = {"readme",      "license",      "makefile", "dockerfile",
                                                             "vagrantfile", "procfile",     "rakefile", "changelog",
                                                             "authors",     "contributing", "notice"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A row completed from what the index holds.
FlatViewRow completed(FlatViewRow&& row) {
  row.parent_path = parent_part(row.canonical_path);
  row.category = classify_file(row.name, row.ext);
  return std::move(row);
}

}  // namespace

FileCategory classify_file(std::string_view name, const std::optional<std::string>& ext) {
  if (ext) {
    const std::string e = vx::to_lower_full(*ext);
    if (in(kDocuments, e)) return FileCategory::Documents;
    if (in(kImages, e)) return FileCategory::Images;
    if (in(kVideos, e)) return FileCategory::Videos;
    if (in(kAudio, e)) return FileCategory::Audio;
    if (in(kCode, e)) return FileCategory::Code;
    if (in(kArchives, e)) return FileCategory::Archives;
    return FileCategory::Others;
  }
  return in(kDocumentNames, vx::to_lower_full(name)) ? FileCategory::Documents : FileCategory::Others;
}

std::string_view category_display_name(FileCategory c) {
  switch (c) {
    case FileCategory::Documents: return "Documents";
    case FileCategory::Images: return "Images";
    case FileCategory::Videos: return "Videos";
    case FileCategory::Audio: return "Audio";
    case FileCategory::Code: return "Code";
    case FileCategory::Archives: return "Archives";
    case FileCategory::All:
    case FileCategory::Others: break;
  }
  return "Others";
}

void sort_flat_rows(std::vector<FlatViewRow>& rows, FlatViewSortBy sort_by, SortDir dir) {
  // Keys are computed once per row; the order is that of comparing them pairwise.
  struct Key {
    std::string text;
    std::string tie;
    std::int64_t number = 0;
  };
  std::vector<Key> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    switch (sort_by) {
      case FlatViewSortBy::Name: keys[i].text = vx::to_lower_full(rows[i].name); break;
      case FlatViewSortBy::Path: keys[i].text = vx::to_lower_full(rows[i].canonical_path); break;
      case FlatViewSortBy::Modified: keys[i].number = rows[i].mtime; break;
      case FlatViewSortBy::Size: keys[i].number = rows[i].size; break;
      case FlatViewSortBy::Type:
        keys[i].text = std::string(category_display_name(rows[i].category));
        keys[i].tie = vx::to_lower_full(rows[i].name);
        break;
    }
  }
  auto less = [&](std::size_t a, std::size_t b) {
    const Key& x = keys[a];
    const Key& y = keys[b];
    switch (sort_by) {
      case FlatViewSortBy::Modified:
      case FlatViewSortBy::Size: return x.number < y.number;
      case FlatViewSortBy::Type: return x.text != y.text ? x.text < y.text : x.tie < y.tie;
      default: return x.text < y.text;
    }
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  if (dir == SortDir::Asc) {
    std::stable_sort(order.begin(), order.end(), less);
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
  }
  std::vector<FlatViewRow> sorted;
  sorted.reserve(rows.size());
  for (auto i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

Result<FlatViewResult> flat_view(TenantScopedConn& conn, std::string_view root_path, FileCategory category,
                                 FlatViewSortBy sort_by, SortDir dir) {
  VX_TRY(auto disk, disk_of_root(conn, root_path));
  if (!disk) return fail(Kind::PathNotAllowed, "disk not indexed: " + std::string(root_path));
  const auto cutoff = now_epoch_ms() - kRecentWindowMs;
  FlatViewResult out;
  VX_TRY(out.recently_modified, recent_files(conn, *disk, cutoff, kRecentLimit));
  for (auto& row : out.recently_modified) row = completed(std::move(row));
  // The full list skips a row it cannot read; a failed step is a database error.
  VX_CHECK(each_active_file(conn, *disk, [&](FlatViewRow&& r) {
    FlatViewRow row = completed(std::move(r));
    if (category != FileCategory::All && row.category != category) return;
    out.filtered_files.push_back(std::move(row));
  }));
  sort_flat_rows(out.filtered_files, sort_by, dir);
  return out;
}

}  // namespace vx::filra
