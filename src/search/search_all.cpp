#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "celva/celva.hpp"
#include "dayra/dayra.hpp"
#include "db/sqlite.hpp"
#include "filra/filra.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "postel/postel.hpp"
#include "scribo/scribo.hpp"
#include "search/search.hpp"

namespace vx::search {

namespace {

using Hits = std::vector<SearchAllHit>;

// The start of a text without marks of its own (an event's description), cut at a character's
// end, with an ellipsis when cut.
constexpr std::size_t kExcerptBytes = 160;
std::string excerpt(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::size_t end = kExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(trim_white_space(text.substr(0, end))) + "\u2026";
}

// What one kind's search answered: its hits, or why it has none.
struct Found {
  Hits hits;
  bool failed = false;
  bool stopped = false;
};

template <class T, class E, class F>
Found found_from(Expected<std::vector<T>, E>&& r, std::string_view kind, bool interrupted, F&& to_hit) {
  Found f;
  if (!r) {
    if (interrupted) {
      f.stopped = true;
    } else {
      f.failed = true;
      spdlog::warn("recherche globale : la recherche des {} a échoué : {}", kind, r.error().message);
    }
    return f;
  }
  for (auto& item : *r) f.hits.push_back(to_hit(item));
  return f;
}

SearchAllHit note_hit(const NoteSearchHit& n) {
  return SearchAllHit{.id = n.id, .title = n.title, .snippet = n.snippet, .at = n.updated_at};
}

SearchAllHit document_hit(const scribo::DocumentTextHit& d) {
  return SearchAllHit{.id = d.id, .title = d.title, .snippet = d.snippet, .at = d.updated_at};
}

SearchAllHit mail_hit(const postel::FoundMail& m) {
  const auto& i = m.item;
  return SearchAllHit{.id = std::to_string(i.id),
                      .title = i.subject,
                      .snippet = i.snippet,
                      .detail = i.from_name.empty() ? i.from_email : i.from_name,
                      .at = i.date,
                      .account_id = m.account_id,
                      .folder_id = i.folder_id};
}

SearchAllHit event_hit(const EventSearchHit& h) {
  const auto& e = h.event;
  return SearchAllHit{.id = e.id,
                      .title = e.title,
                      .snippet = excerpt(e.description.value_or("")),
                      .detail = e.location.value_or(""),
                      .at = e.starts_at};
}

SearchAllHit task_hit(const plan_action::ActionTextHit& a) {
  return SearchAllHit{.id = a.id, .title = a.title, .snippet = a.snippet, .at = a.due_date};
}

SearchAllHit cell_hit(const celva::CellTextHit& c) {
  return SearchAllHit{.id = c.spreadsheet_id,
                      .title = c.spreadsheet_name,
                      .snippet = c.snippet,
                      .detail = fmt::format("{}!{}", c.sheet_name, cell_name(c.row, c.col)),
                      .sheet_id = c.sheet_id,
                      .row = c.row,
                      .col = c.col};
}

SearchAllHit file_hit(const SearchItem& f) {
  return SearchAllHit{.id = f.canonical_path,
                      .title = f.name,
                      .snippet = f.snippet.value_or(""),
                      .detail = f.parent_path,
                      .at = f.mtime,
                      .is_folder = f.item_type == EntryKind::Folder};
}

// One kind searched, its statements stopped once the time is out.
Found search_kind(TenantScopedConn& conn, std::string_view kind, std::string_view typed, std::int64_t limit,
                  const std::function<bool()>& out_of_time) {
  if (kind == "file") {
    // The file search bounds itself (and interrupts its own statements).
    filra::SearchBounds bounds{.overtaken = {}, .out_of_time = out_of_time};
    auto r = filra::search(conn, typed, SearchScope{}, limit, bounds);
    const bool timed_out = !r && r.error().kind == FilraError::Kind::Timeout;
    return found_from(std::move(r), "fichiers", timed_out, file_hit);
  }
  db::InterruptWhen stop(conn.connection(), [&] { return out_of_time && out_of_time(); });
  const auto n = static_cast<std::size_t>(limit);
  if (kind == "note") return found_from(nuvra::search_notes(conn, typed, limit), "notes", stop.fired(), note_hit);
  if (kind == "document") {
    auto r = scribo::search_document_text(conn, typed, limit);
    return found_from(std::move(r), "documents", stop.fired(), document_hit);
  }
  if (kind == "mail") {
    auto r = postel::search_local_all(conn, typed, n);
    return found_from(std::move(r), "messages", stop.fired(), mail_hit);
  }
  if (kind == "event") {
    auto r = dayra::search_events_up_to(conn, typed, limit);
    return found_from(std::move(r), "événements", stop.fired(), event_hit);
  }
  if (kind == "task") {
    auto r = plan_action::search_action_text(conn, typed, limit);
    return found_from(std::move(r), "tâches", stop.fired(), task_hit);
  }
  auto r = celva::search_cell_text(conn, typed, limit);
  return found_from(std::move(r), "cellules", stop.fired(), cell_hit);
}

// What a kind costs beside the others, roughly (the notes' and documents' texts are long, the files
// many; events, tasks and cells few): to share the kinds out evenly between connections.
constexpr std::array<std::pair<std::string_view, int>, 7> kCost{
    {{"note", 6}, {"file", 5}, {"document", 4}, {"mail", 2}, {"cell", 1}, {"task", 1}, {"event", 1}}};

// The groups' indexes shared between `n` connections, the costliest kind first, each to the
// connection with the least to do so far; one connection takes them all in their own order.
std::vector<std::vector<std::size_t>> shares_of(const std::vector<SearchAllGroup>& groups, std::size_t n) {
  std::vector<std::vector<std::size_t>> shares(n);
  if (n == 1) {
    for (std::size_t i = 0; i < groups.size(); ++i) shares[0].push_back(i);
    return shares;
  }
  std::vector<int> load(n, 0);
  for (const auto& [kind, cost] : kCost) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].kind != kind) continue;
      const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      shares[least].push_back(i);
      load[least] += cost;
    }
  }
  return shares;
}

// The connections beside the caller's that the kinds may run on: as many free ones as there are
// kinds to share, within the bound, none while the caller's connection holds a transaction.
std::vector<TenantScopedConn> more_readers(TenantScopedConn& conn, const SearchAllOptions& options, std::size_t kinds) {
  std::vector<TenantScopedConn> readers;
  if (!options.reader || conn.connection().in_transaction()) return readers;
  const std::size_t wanted = std::min(kinds, kMaxSearchReaders);
  while (readers.size() + 1 < wanted) {
    auto r = options.reader();
    if (!r) break;
    readers.push_back(std::move(*r));
  }
  return readers;
}

}  // namespace

std::function<bool()> deadline_from_now(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  return [end] { return std::chrono::steady_clock::now() >= end; };
}

std::string cell_name(std::int64_t row, std::int64_t col) {
  std::string letters;
  for (std::int64_t c = col + 1; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters + std::to_string(row + 1);
}

std::function<std::optional<TenantScopedConn>()> free_readers(const TenantContext& ctx) {
  return [ctx]() -> std::optional<TenantScopedConn> {
    auto c = ctx.pool.get(std::chrono::milliseconds(0));
    if (!c) return std::nullopt;
    return std::optional<TenantScopedConn>(std::in_place, std::move(*c), ctx.tenant_id);
  };
}

Expected<SearchAllResult, StoreError> search_all(TenantScopedConn& conn, std::string_view typed,
                                                 const SearchAllOptions& options) {
  for (const auto& k : options.kinds) {
    if (std::find(kSearchKinds.begin(), kSearchKinds.end(), k) == kSearchKinds.end()) {
      return std::unexpected(
          StoreError::text(StoreError::Kind::InvalidInput, fmt::format("type de résultat inconnu : {}", k)));
    }
  }
  const std::int64_t limit = std::clamp<std::int64_t>(options.per_kind, 1, kMaxHitsPerKind);
  SearchAllResult out;
  for (auto kind : kSearchKinds) {
    if (options.kinds.empty() || std::find(options.kinds.begin(), options.kinds.end(), kind) != options.kinds.end()) {
      out.groups.push_back(SearchAllGroup{.kind = std::string(kind), .complete = false});
    }
  }
  std::vector<TenantScopedConn> readers = more_readers(conn, options, out.groups.size());
  // The connections in a stable order (the pool hands out the same few while nothing else runs),
  // so that each kind keeps coming back to the connection whose cache holds its index.
  std::vector<TenantScopedConn*> conns{&conn};
  for (auto& r : readers) conns.push_back(&r);
  std::sort(conns.begin(), conns.end(), [](TenantScopedConn* a, TenantScopedConn* b) {
    return std::less<const db::Connection*>{}(&a->connection(), &b->connection());
  });
  const std::vector<std::vector<std::size_t>> shares = shares_of(out.groups, conns.size());
  // Once the time is out, the kinds not yet begun stay unanswered (`complete` false).
  std::atomic<bool> out_of_time{false};
  auto work = [&](TenantScopedConn& c, const std::vector<std::size_t>& share) {
    for (std::size_t i : share) {
      if (out_of_time.load() || (options.out_of_time && options.out_of_time())) {
        out_of_time.store(true);
        return;
      }
      SearchAllGroup& group = out.groups[i];
      Found f;
      try {
        f = search_kind(c, group.kind, typed, limit, options.out_of_time);
      } catch (const std::exception& e) {
        // On a connection beside the caller's, nothing above would catch it.
        spdlog::warn("recherche globale : la recherche de « {} » a échoué : {}", group.kind, e.what());
        f.failed = true;
      }
      group.hits = std::move(f.hits);
      group.failed = f.failed;
      group.complete = !f.stopped;
      if (f.stopped) out_of_time.store(true);
    }
  };
  {
    std::vector<std::jthread> side;
    side.reserve(readers.size());
    for (std::size_t k = 0; k < conns.size(); ++k) {
      if (conns[k] != &conn) side.emplace_back([&work, &shares, &conns, k] { work(*conns[k], shares[k]); });
    }
    for (std::size_t k = 0; k < conns.size(); ++k) {
      if (conns[k] == &conn) work(conn, shares[k]);
    }
  }
  return out;
}

Expected<SearchAllResult, StoreError> search_all_on_channel(TenantScopedConn& conn, std::string_view typed,
                                                            SearchAllOptions options, filra::SearchChannels& channels,
                                                            const std::string& window, const std::string& channel) {
  // The file search keeps its channels by the same names: the search box's are its own.
  const std::string key = "search-all/" + channel;
  const filra::SearchChannels::Flag overtaken = channels.start(window, key);
  options.out_of_time = [overtaken, out_of_time = std::move(options.out_of_time)] {
    return overtaken->load(std::memory_order_relaxed) || (out_of_time && out_of_time());
  };
  auto found = search_all(conn, typed, options);
  channels.end(window, key, overtaken);
  return found;
}

}  // namespace vx::search
