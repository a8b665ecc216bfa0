#include <algorithm>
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
  bool out_of_time = false;
  for (auto kind : kSearchKinds) {
    if (!options.kinds.empty() && std::find(options.kinds.begin(), options.kinds.end(), kind) == options.kinds.end()) {
      continue;
    }
    SearchAllGroup group{.kind = std::string(kind)};
    if (!out_of_time && options.out_of_time && options.out_of_time()) out_of_time = true;
    if (out_of_time) {
      group.complete = false;
    } else {
      Found f = search_kind(conn, kind, typed, limit, options.out_of_time);
      group.hits = std::move(f.hits);
      group.failed = f.failed;
      group.complete = !f.stopped;
      if (f.stopped) out_of_time = true;
    }
    out.groups.push_back(std::move(group));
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
