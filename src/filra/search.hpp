#pragma once
// Search of the index by the words of names and paths, files and folders in one ranked list.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"
#include "filra/store/search.hpp"

namespace vx::filra {

inline constexpr std::int64_t kDefaultSearchLimit = 200;
inline constexpr std::int64_t kMaxSearchLimit = 1000;

// The words of a query that are searched; the ones after them are ignored. Each word is one more
// term of the full-text query, whose cost grows with the square of their number: no name or
// path needs more.
inline constexpr std::size_t kMaxSearchWords = 32;

// Words split at White_Space, each keeping only its letters and digits in place, each quoted with
// a prefix star: Plan (Q3) budget! gives "Plan"* "Q3"* "budget"*. Quoted, no word is ever read
// as query syntax (AND, OR, NOT and NEAR are words like any other). The first kMaxSearchWords
// words only. None without a word.
std::optional<std::string> search_match_expression(std::string_view query);

// 200 for none, zero or a negative value; at most 1000.
std::int64_t effective_search_limit(std::optional<std::int64_t> limit);

// The longest a search runs. Past it, the hits already chosen are answered, those whose words
// inside the file were not quoted yet without their quotation; a search that has not chosen its
// hits by then answers Timeout.
inline constexpr std::chrono::seconds kSearchTimeLimit{10};

// What ends a search early, each asked between the engine's steps and between two hits: a newer
// search in its place (Cancelled) and its time spent. Empty functions never end it.
struct SearchBounds {
  std::function<bool()> overtaken;
  std::function<bool()> out_of_time;
};

// The bounds of a search starting now: kSearchTimeLimit, and `overtaken` once raised.
SearchBounds search_bounds_from_now(std::shared_ptr<const std::atomic<bool>> overtaken);

Result<std::vector<SearchItem>> search_items(TenantScopedConn& conn, std::string_view match, const SearchScope& scope,
                                             std::int64_t limit, const SearchBounds& bounds = {});

// The command's work: an empty list when the query holds no word.
Result<std::vector<SearchItem>> search(TenantScopedConn& conn, std::string_view query, const SearchScope& scope,
                                       std::optional<std::int64_t> limit, const SearchBounds& bounds = {});

// The searches running, one per channel of a window (a search box): the search a window starts on
// a channel overtakes the one still running there, which stops at its next check and answers
// Cancelled. A search without a channel is never overtaken. A managed state.
class SearchChannels {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // The flag the new search watches; the one it replaces is raised.
  Flag start(const std::string& window, const std::string& channel);
  // The search of `flag` is done: its channel is free unless a newer one holds it.
  void end(const std::string& window, const std::string& channel, const Flag& flag);

 private:
  std::mutex mu_;
  std::map<std::string, Flag, std::less<>> running_;
};

}  // namespace vx::filra
