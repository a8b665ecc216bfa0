#include "filra/search.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "filra/flat_view.hpp"
#include "filra/paths.hpp"
#include "ipc/state_registry.hpp"
#include "nuvra/nuvra.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kOpen = "\xEE\x80\x80";  // U+E000

bool has_mark(std::string_view s) { return s.find(kOpen) != std::string_view::npos; }

// A hit completed in place from what the index holds: a folder's name is the last part of its path.
void complete(SearchItem& it) {
  const bool folder = it.item_type == EntryKind::Folder;
  if (folder) it.name = file_name_of_path(it.canonical_path);
  it.parent_path = parent_part(it.canonical_path);
  if (!folder) it.category = classify_file(it.name, it.ext);
  if (folder) {
    // A folder matches by its own name or by the folders above it.
    const std::string_view hl = it.name_highlighted;
    const auto last = hl.find_last_of('/');
    it.matched =
        has_mark(last == std::string_view::npos ? hl : hl.substr(last)) ? MatchedField::Name : MatchedField::Path;
  }
}

bool asks(const std::function<bool()>& f) { return f && f(); }

std::unexpected<FilraError> overtaken_error() {
  return fail(FilraError::Kind::Cancelled, "recherche remplacée par une plus récente");
}

std::unexpected<FilraError> out_of_time_error() {
  return fail(FilraError::Kind::Timeout,
              fmt::format("la recherche a dépassé {} s : précisez les mots cherchés", kSearchTimeLimit.count()));
}

// The hits chosen within the bounds, as many quoted on the way as may be kept (none once past the
// search's time): a statement stopped by one of the bounds answers its error.
Result<SearchHits> bounded_hits(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                std::int64_t limit, const SearchBounds& bounds) {
  db::InterruptWhen stop(conn.connection(), [&] { return asks(bounds.overtaken) || asks(bounds.out_of_time); });
  auto hits = search_hits(conn, match, scope, limit, asks(bounds.out_of_time) ? 0 : limit);
  if (!hits && stop.fired()) return asks(bounds.overtaken) ? overtaken_error() : out_of_time_error();
  return hits;
}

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

Result<std::vector<SearchItem>> search_items(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                             std::int64_t limit, const SearchBounds& bounds) {
  VX_TRY(SearchHits hits, bounded_hits(conn, match, scope, limit, bounds));
  // The files whose text holds the words and that the match met once its quota of quotations was
  // spent are quoted now that the hits are chosen, in one more pass over the match that quotes only
  // them, each only as far as its first hits. Past the search's time they go without.
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < hits.items.size(); ++i) {
    const HitMatch& m = hits.matches[i];
    if (m.text_row && m.text_hit && !hits.items[i].snippet) rows.push_back(*m.text_row);
  }
  bool quoting = !asks(bounds.out_of_time);
  std::unordered_map<std::int64_t, std::string> snippets;
  if (quoting && !rows.empty()) {
    db::InterruptWhen stop(conn.connection(), [&] { return asks(bounds.overtaken) || asks(bounds.out_of_time); });
    auto quoted = hits_snippets(conn, match, rows);
    if (!quoted && stop.fired()) {
      if (asks(bounds.overtaken)) return overtaken_error();
      quoting = false;
    } else {
      VX_CHECK(quoted);
      snippets = std::move(*quoted);
    }
  }
  if (asks(bounds.overtaken)) return overtaken_error();
  for (std::size_t i = 0; i < hits.items.size(); ++i) {
    SearchItem& item = hits.items[i];
    const HitMatch& m = hits.matches[i];
    complete(item);
    if (m.text_row) {
      if (auto found = snippets.find(*m.text_row); found != snippets.end()) item.snippet = std::move(found->second);
      if (item.snippet && !has_mark(*item.snippet)) item.snippet.reset();
      if (has_mark(item.name_highlighted)) item.matched = MatchedField::Name;
      else if (item.snippet) item.matched = MatchedField::Content;
      else if (m.path_hit) item.matched = MatchedField::Path;
      else if (!quoting) item.matched = MatchedField::Content;  // not quoted: inside, as far as is known
      else item.matched = MatchedField::Name;  // the extension
    }
  }
  return std::move(hits.items);
}

Result<std::vector<SearchItem>> search(TenantScopedConn& conn, std::string_view query, const SearchScope& scope,
                                       std::optional<std::int64_t> limit, const SearchBounds& bounds) {
  auto match = search_match_expression(query);
  if (!match) return std::vector<SearchItem>{};
  return search_items(conn, *match, scope, effective_search_limit(limit), bounds);
}

SearchBounds search_bounds_from_now(std::shared_ptr<const std::atomic<bool>> overtaken) {
  const auto until = std::chrono::steady_clock::now() + kSearchTimeLimit;
  SearchBounds b;
  if (overtaken) b.overtaken = [overtaken] { return overtaken->load(std::memory_order_relaxed); };
  b.out_of_time = [until] { return std::chrono::steady_clock::now() >= until; };
  return b;
}

SearchChannels::Flag SearchChannels::start(const std::string& window, const std::string& channel) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  auto& held = running_[window + '\0' + channel];
  if (held) held->store(true, std::memory_order_relaxed);
  held = flag;
  return flag;
}

void SearchChannels::end(const std::string& window, const std::string& channel, const Flag& flag) {
  std::lock_guard lock(mu_);
  auto it = running_.find(window + '\0' + channel);
  if (it != running_.end() && it->second == flag) running_.erase(it);
}

VX_STATES(filra_searches) { start.states.manage(std::make_shared<SearchChannels>()); }

}  // namespace vx::filra
