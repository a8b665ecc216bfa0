#pragma once
// What other modules may use of the search across modules: the one search of the search box, on
// the caller's tenant connection (the MCP tool over the user's data answers with it).
//
// Each kind is answered by its module's own search, through the module's public header: the
// notes' and the mail's words, the documents', tasks' and cells' full-text indexes, the events'
// search and the file index. Accents and letter case count as each of those searches counts them
// (not at all). A kind that fails is logged and answers no hit with `failed` set; the others still
// answer.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "filra/filra.hpp"
#include "search/records.hpp"

namespace vx::search {

// The kinds, in the order they are searched and answered.
inline constexpr std::array<std::string_view, 7> kSearchKinds{"note", "document", "mail", "event",
                                                              "task", "cell",     "file"};

inline constexpr std::int64_t kDefaultHitsPerKind = 5;
inline constexpr std::int64_t kMaxHitsPerKind = 50;
// The longest one search runs. Past it, the kind being searched stops (its statement is
// interrupted) and the kinds after it are not searched: they answer `complete` false.
inline constexpr std::chrono::milliseconds kSearchAllTimeLimit{3000};

struct SearchAllOptions {
  // Brought into 1..kMaxHitsPerKind.
  std::int64_t per_kind = kDefaultHitsPerKind;
  // The kinds to search, among kSearchKinds; empty: all of them.
  std::vector<std::string> kinds{};
  // Asked between kinds and while a kind's statement runs, from every connection searching;
  // empty: never.
  std::function<bool()> out_of_time{};
  // Another connection of the same tenant, free now, or none: the kinds then run side by side,
  // one connection each, up to kMaxSearchReaders in all. Never asked while the caller's
  // connection holds a transaction (the others would not see its writes). Empty: the kinds run
  // one after the other on the caller's connection.
  std::function<std::optional<TenantScopedConn>()> reader{};
};

// The most connections one search uses at once, the caller's included.
inline constexpr std::size_t kMaxSearchReaders = 4;

// The pool's connections of `ctx` that are free at the moment asked, never waiting for one.
std::function<std::optional<TenantScopedConn>()> free_readers(const TenantContext& ctx);

// The bound of a search starting now.
std::function<bool()> deadline_from_now(std::chrono::milliseconds limit = kSearchAllTimeLimit);

// The hits of every kind asked for. InvalidInput "type de résultat inconnu : <kind>" for a kind
// not in kSearchKinds. A text without a letter or digit gives every kind empty, complete.
Expected<SearchAllResult, StoreError> search_all(TenantScopedConn& conn, std::string_view typed,
                                                 const SearchAllOptions& options);

// The search of a window's search box on `channel`: a newer search started on the same channel
// of the same window overtakes it, which stops at its next check (its statement interrupted); the
// kinds it had not answered then answer `complete` false, and the window draws only the newer.
Expected<SearchAllResult, StoreError> search_all_on_channel(TenantScopedConn& conn, std::string_view typed,
                                                            SearchAllOptions options, filra::SearchChannels& channels,
                                                            const std::string& window, const std::string& channel);

// "A1" for row 0 and column 0, "AB12" for row 11 and column 27.
std::string cell_name(std::int64_t row, std::int64_t col);

}  // namespace vx::search
