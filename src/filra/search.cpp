#include "filra/search.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "filra/colors.hpp"
#include "filra/flat_view.hpp"
#include "filra/paths.hpp"
#include "nuvra/nuvra.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kFileBranch =
    "SELECT 'file' AS item_type, mf.id, mf.name, mf.canonical_path, mf.ext, mf.size, mf.mtime, mf.state, "
    "highlight(filra_files_fts, 0, char(57344), char(57345)) AS name_highlighted, rank AS match_rank, "
    "mf.rowid AS text_row "
    "FROM filra_files_fts JOIN filra_files mf ON mf.rowid = filra_files_fts.rowid "
    "WHERE filra_files_fts MATCH :match AND mf.tenant_id = :tenant AND mf.state = 'active'";
constexpr std::string_view kFolderBranch =
    "SELECT 'folder' AS item_type, mfo.id, '' AS name, mfo.canonical_path, NULL AS ext, 0 AS size, 0 AS mtime, "
    "'' AS state, highlight(filra_folders_fts, 0, char(57344), char(57345)) AS name_highlighted, rank AS match_rank, "
    "NULL AS text_row "
    "FROM filra_folders_fts JOIN filra_folders mfo ON mfo.rowid = filra_folders_fts.rowid "
    "WHERE filra_folders_fts MATCH :match AND mfo.tenant_id = :tenant";
// Hits whose own name matched come first: a file's name, or the last part of a folder's path (the
// text after its last "/", which rtrim finds by trimming every other character from the end).
constexpr std::string_view kNameFirst =
    "CASE WHEN item_type = 'file' AND instr(name_highlighted, char(57344)) > 0 THEN 0 "
    "WHEN item_type = 'folder' AND instr(substr(name_highlighted, "
    "length(rtrim(name_highlighted, replace(name_highlighted, '/', ''))) + 1), char(57344)) > 0 THEN 0 ELSE 1 END";
// The words around the match inside one file, and its path highlighted, for the hits kept.
constexpr std::string_view kTextOfHit =
    "SELECT snippet(filra_files_fts, 3, char(57344), char(57345), '…', 16), "
    "highlight(filra_files_fts, 1, char(57344), char(57345)) "
    "FROM filra_files_fts JOIN filra_files mf ON mf.rowid = filra_files_fts.rowid "
    "WHERE filra_files_fts MATCH :match AND filra_files_fts.rowid = :row AND mf.tenant_id = :tenant";

constexpr std::string_view kOpen = "\xEE\x80\x80";  // U+E000

bool has_mark(std::string_view s) { return s.find(kOpen) != std::string_view::npos; }

Expected<SearchItem, AppError> item_row(const db::Row& r) {
  SearchItem it;
  auto type = r.try_text(0);
  if (!type) return std::unexpected(type.error());
  const bool folder = *type == "folder";
  it.item_type = folder ? EntryKind::Folder : EntryKind::File;
  auto id = r.try_blob(1);
  if (!id) return std::unexpected(id.error());
  it.id = id_to_hex(*id);
  auto name = r.try_text(2);
  if (!name) return std::unexpected(name.error());
  auto path = r.try_text(3);
  if (!path) return std::unexpected(path.error());
  it.canonical_path = std::move(*path);
  auto ext = r.try_opt_text(4);
  if (!ext) return std::unexpected(ext.error());
  auto size = r.try_int64(5);
  if (!size) return std::unexpected(size.error());
  auto mtime = r.try_int64(6);
  if (!mtime) return std::unexpected(mtime.error());
  auto state = r.try_text(7);
  if (!state) return std::unexpected(state.error());
  auto hl = r.try_text(8);
  if (!hl) return std::unexpected(hl.error());
  it.name = folder ? file_name_of_path(it.canonical_path) : std::move(*name);
  it.parent_path = parent_part(it.canonical_path);
  it.size = *size;
  it.ext = std::move(*ext);
  it.mtime = *mtime;
  it.state = std::move(*state);
  it.name_highlighted = std::move(*hl);
  if (!folder) it.category = classify_file(it.name, it.ext);
  it.rank = r.is_null(9) ? std::nan("") : r.real(9);
  if (folder) {
    // A folder matches by its own name or by the folders above it.
    const std::string& hl = it.name_highlighted;
    const auto last = hl.find_last_of('/');
    it.matched = has_mark(last == std::string::npos ? std::string_view(hl) : std::string_view(hl).substr(last))
                     ? MatchedField::Name
                     : MatchedField::Path;
  }
  return it;
}

struct Hit {
  SearchItem item;
  std::optional<std::int64_t> text_row;
};

}  // namespace

std::optional<std::string> search_match_expression(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  const auto n = static_cast<std::int32_t>(query.size());
  std::int32_t i = 0;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  while (i < n && words.size() < kMaxSearchWords) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(query.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    if (c < 0) continue;  // an invalid byte is neither a letter nor a separator
    if (vx::is_white_space(static_cast<char32_t>(c))) {
      flush();
    } else if (nuvra::is_word_character(static_cast<char32_t>(c))) {
      word.append(query.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
  }
  flush();
  if (words.empty()) return std::nullopt;
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    out += w;
    out += "\"*";
  }
  return out;
}

std::int64_t effective_search_limit(std::optional<std::int64_t> limit) {
  if (!limit || *limit <= 0) return kDefaultSearchLimit;
  return std::min(*limit, kMaxSearchLimit);
}

SearchStatement search_statement(std::string_view match, const SearchScope& scope, std::int64_t limit) {
  std::string file_sql(kFileBranch), folder_sql(kFolderBranch);
  SearchStatement st;
  st.params = {{":match", std::string(match)}, {":limit", limit}};
  switch (scope.kind) {
    case SearchScope::Kind::AllDisks: break;
    case SearchScope::Kind::Disk:
      file_sql += " AND mf.disk_id = (SELECT id FROM filra_disks WHERE tenant_id = :tenant AND root_path = :root)";
      folder_sql += " AND mfo.disk_id = (SELECT id FROM filra_disks WHERE tenant_id = :tenant AND root_path = :root)";
      st.params.emplace_back(":root", scope.value.value_or(""));
      break;
    case SearchScope::Kind::FolderRecursive: {
      const std::string value = scope.value.value_or("");
      auto files = descendant_condition("mf.canonical_path", value, false);
      auto folders = descendant_condition("mfo.canonical_path", value, false);
      file_sql += " AND " + files.sql;
      folder_sql += " AND " + folders.sql;
      for (auto& p : files.params) st.params.push_back(std::move(p));
      break;
    }
  }
  st.sql = "SELECT * FROM (" + file_sql + " UNION ALL " + folder_sql + ") ORDER BY " + std::string(kNameFirst) +
           ", match_rank, mtime DESC LIMIT :limit";
  return st;
}

Result<std::vector<SearchItem>> search_items(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                             std::int64_t limit) {
  auto st = search_statement(match, scope, limit);
  VX_TRY(std::vector<Hit> hits,
         db_result(conn.query_all(st.sql, st.params, [](const db::Row& r) -> Expected<Hit, AppError> {
           auto it = item_row(r);
           if (!it) return std::unexpected(it.error());
           return Hit{std::move(*it), r.is_null(10) ? std::nullopt : std::optional<std::int64_t>(r.int64(10))};
         })));
  std::vector<SearchItem> out;
  out.reserve(hits.size());
  // The quotations come once the hits are chosen: each reads the text of one file only.
  const std::string match_text(match);
  for (auto& h : hits) {
    if (h.text_row) {
      using Texts = std::pair<std::optional<std::string>, std::optional<std::string>>;
      VX_TRY(std::optional<Texts> row,
             db_result(conn.query_one(kTextOfHit, {{":match", match_text}, {":row", *h.text_row}},
                                      [](const db::Row& r) { return Texts{r.opt_text(0), r.opt_text(1)}; })));
      const std::string snippet = row && row->first ? *row->first : std::string();
      const std::string path_hl = row && row->second ? *row->second : std::string();
      if (has_mark(snippet)) h.item.snippet = snippet;
      if (has_mark(h.item.name_highlighted)) h.item.matched = MatchedField::Name;
      else if (h.item.snippet) h.item.matched = MatchedField::Content;
      else if (has_mark(path_hl)) h.item.matched = MatchedField::Path;
      else h.item.matched = MatchedField::Name;  // the extension
    }
    out.push_back(std::move(h.item));
  }
  return out;
}

Result<std::vector<SearchItem>> search(TenantScopedConn& conn, std::string_view query, const SearchScope& scope,
                                       std::optional<std::int64_t> limit) {
  auto match = search_match_expression(query);
  if (!match) return std::vector<SearchItem>{};
  return search_items(conn, *match, scope, effective_search_limit(limit));
}

}  // namespace vx::filra
