/*
 * Finds what the user's own data holds, for a chat question or for a tool call. For a chat, the
 * question is reduced to its telling words, the notes and documents holding them are ranked, and
 * passages cut from the best become a numbered system prompt. For a tool, a name leads to a
 * handler that checks its JSON arguments, queries the owning module and writes JSON. A bad
 * argument gives an answer flagged as refused; a failed query gives an error Result. The passage
 * search does not look at the level, so own_data_allowed has to be asked before passages leave.
 */
#include "mindro/own_data/own_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "base/try.hpp"
#include "dayra/dayra.hpp"
#include "mindro/errors.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "scribo/scribo.hpp"
#include "search/search.hpp"

namespace vx::mindro {

namespace {

// More words are kept than are searched: find_items queries the first kWordsSearched, and the
// remaining ones still help passage_around choose where an excerpt starts.
constexpr std::size_t kMaxQuestionWords = 12;
constexpr std::size_t kWordsSearched = 8;
constexpr std::int64_t kNotesPerWord = 10;
constexpr std::size_t kReadMaxBytes = 200000;
// 31,622,400,000 ms, beyond 32 bits, hence the LL on the first factor.
constexpr std::int64_t kMaxEventRangeMs = 366LL * 24 * 3600 * 1000;
constexpr std::size_t kMaxEventsListed = 500;

// The size is written out: a word added without raising it does not compile, and a size too large
// leaves empty entries at the end. Entries must be in lower case, as the lookup compares them with
// lowered words.
constexpr std::array<std::string_view, 96> kSmallWords = {
    "les",     "des",   "une",     "est",    "pas",   "que",   "qui",   "quoi",  "dans",  "pour",   "par",   "sur",
    "avec",    "sans",  "aux",     "ces",    "ses",   "mes",   "tes",   "nos",   "vos",   "leur",   "leurs", "elle",
    "elles",   "ils",   "nous",    "vous",   "mon",   "ton",   "son",   "mais",  "donc",  "car",    "comme", "quel",
    "quelle",  "quels", "quelles", "est-ce", "sont",  "ont",   "avait", "etait", "été",   "être",   "avoir", "fait",
    "faire",   "dit",   "dire",    "plus",   "moins", "très",  "tout",  "tous",  "toute", "toutes", "quand", "comment",
    "combien", "où",    "cette",   "cet",    "celui", "celle", "entre", "vers",  "chez",  "alors",  "ainsi", "the",
    "and",     "for",   "are",     "was",    "were",  "what",  "when",  "where", "which", "who",    "why",   "how",
    "with",    "from",  "this",    "that",   "have",  "has",   "does",  "did",   "about", "your",   "you",   "can"};

bool is_small_word(const std::string& lowered) {
  return std::find(kSmallWords.begin(), kSmallWords.end(), lowered) != kSmallWords.end();
}

// Turns another module's result into this module's: the value is moved out, and an error keeps its
// message but becomes a database error, whatever its kind was.
template <class T, class E>
Result<T> lift(Expected<T, E>&& r) {
  if (!r) return std::unexpected(MindroError::database(r.error().message));
  return std::move(*r);
}

// Where a passage of `text` should start and end so that it holds the first word found: from the
// start of that paragraph (or of the text, when it is short), cut at a space before max_bytes.
std::string passage_around(std::string_view text, const std::vector<std::string>& words, std::size_t max_bytes) {
  text = vx::trim_white_space(text);
  // A text that fits is returned whole, without ellipses.
  if (text.size() <= max_bytes) return std::string(text);
  // Offsets found in this copy are used on `text`, so the lowering must keep each byte in its
  // place.
  const std::string lowered = ascii_lower(text);
  std::size_t hit = std::string::npos;
  // npos is the largest size_t, so a word that is absent does not disturb the minimum. When no
  // word is found literally, hit stays npos and the passage starts at the beginning.
  for (const auto& w : words) hit = std::min(hit, lowered.find(ascii_lower(w)));
  std::size_t start = 0;
  // A hit in the first quarter is reached from the start of the text anyway. Otherwise, with
  // max_bytes 300 and a hit at 500, earliest is 350: a line break at 400 gives start 401, while
  // one at 200 is too far back and start is 350.
  if (hit != std::string::npos && hit > max_bytes / 4) {
    const std::size_t earliest = hit > max_bytes / 2 ? hit - max_bytes / 2 : 0;
    const std::size_t para = text.rfind('\n', hit);
    start = para != std::string_view::npos && para >= earliest ? para + 1 : earliest;
    // Not in the middle of a UTF-8 sequence, nor of a word.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    // The start fell inside a word, so it moves past the next space, but not past the hit: the
    // word found must stay in the passage.
    if (start > 0 && text[start - 1] != '\n' && text[start - 1] != ' ') {
      const std::size_t space = text.find(' ', start);
      if (space != std::string_view::npos && space < hit) start = space + 1;
    }
  }
  // The limit covers the text alone; the two ellipses with their spaces can add 8 bytes.
  std::size_t end = std::min(text.size(), start + max_bytes);
  if (end < text.size()) {
    // The search includes the byte at `end`, so a word finishing exactly at the limit is kept.
    // Without a space after start, the cut is made inside the word, at a character boundary.
    const std::size_t space = text.rfind(' ', end);
    if (space != std::string_view::npos && space > start) end = space;
    while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out;
  if (start > 0) out += "\u2026 ";
  out += vx::trimmed(text.substr(start, end - start));
  if (end < text.size()) out += " \u2026";
  return out;
}

// One note or document found, with the words it holds.
struct Found {
  std::string kind;
  std::string id;
  std::string title;
  // The full text; the callers cut their passage from it after ranking.
  std::string text;
  // The searched words that led to this item. A set, so that its size, the first sort key, counts
  // different words and not hits.
  std::set<std::string> words;
  double score = 0;  // notes: the sum of the index's scores (lower is better)
  std::int64_t updated_at = 0;
};

// Every live note and document of the tenant that holds one of the words, the ones holding more
// words first, then the better index score, then the newer.
Result<std::vector<Found>> find_items(TenantScopedConn& conn, const std::vector<std::string>& words, bool notes,
                                      bool documents) {
  // The kind in the key keeps a note and a document with the same id apart.
  std::map<std::string, Found> found;  // by kind and id
  const std::size_t n = std::min(words.size(), kWordsSearched);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& w = words[i];
    if (notes) {
      // A failed search ends the whole call, so a ranking is not built from part of the words.
      VX_TRY(auto hits, lift(nuvra::search_notes(conn, w, kNotesPerWord)));
      for (auto& h : hits) {
        Found& f = found["note:" + h.id];
        // operator[] has just made a blank entry if the item is new, and an empty id tells so.
        // Later words then add to the same entry without copying the text again.
        if (f.id.empty()) {
          f = Found{"note", h.id, h.title, h.content_text.value_or(h.content_md), {}, 0, h.updated_at};
        }
        f.words.insert(w);
        // Documents have no such rank and keep 0, so among items with equal word counts a note
        // goes before a document when its sum is below 0.
        f.score += h.rank;
      }
    }
    if (documents) {
      VX_TRY(auto hits, lift(scribo::search_documents(conn, w)));
      for (auto& d : hits) {
        Found& f = found["document:" + d.id];
        if (f.id.empty()) f = Found{"document", d.id, d.title, d.content_text.value_or(""), {}, 0, d.updated_at};
        f.words.insert(w);
      }
    }
  }
  std::vector<Found> out;
  out.reserve(found.size());
  for (auto& [_, f] : found) out.push_back(std::move(f));
  // Three matched words beat two, whatever the scores. Items equal on the three keys keep the
  // map's order, by kind and then id, so repeated searches list them alike.
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
    if (a.words.size() != b.words.size()) return a.words.size() > b.words.size();
    if (a.score != b.score) return a.score < b.score;
    return a.updated_at > b.updated_at;
  });
  return out;
}

// ---- tool arguments ----

std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // A value of another type reads as absent, so callers cannot tell the two apart: a "kind" of 5
  // makes search_tool look in both kinds.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> int_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // A number written as 10.0 or as text is not an integer here, and the caller's default applies.
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A refusal is a successful Result with the flag set, so its French text reaches the client as the
// tool's answer. Errors proper are left for failed queries.
OwnDataAnswer refused(std::string why) { return OwnDataAnswer{std::move(why), true}; }
OwnDataAnswer answered(const Json& j) { return OwnDataAnswer{write_json(j), false}; }

// Digits at s[i..i+n) as a number; none when one is not a digit.
std::optional<int> digits(std::string_view s, std::size_t i, std::size_t n) {
  // This bound lets time_arg ask for fixed positions without measuring the text first.
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// A time of a tool's arguments: epoch milliseconds, or an ISO 8601 date ("2026-05-01", the start of
// that day in the computer's time zone; the day after for the end of a range) or date and time
// ("2026-05-01T09:30", local; with "Z" or "+02:00", as written).
std::optional<std::int64_t> time_arg(const Json& args, std::string_view key, bool range_end) {
  // Milliseconds are taken as given: range_end changes nothing for them.
  if (auto ms = int_arg(args, key)) return ms;
  auto text = string_arg(args, key);
  if (!text) return std::nullopt;
  std::string_view s = vx::trim_white_space(*text);
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The order matters: a day read at 8 and 9 proves there are at least 10 bytes, so s[4] and s[7]
  // can then be read.
  if (!year || !month || !day || s[4] != '-' || s[7] != '-' || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::optional<int> offset_minutes;  // none: local time
  if (s.size() == 10) {
    // Range ends are exclusive, so "2026-05-01" for both from and to covers that whole day. After
    // "2026-05-31" the day is 32, which mktime turns into 1 June.
    if (range_end) ++tm.tm_mday;
  } else {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2);
    // Minutes read at 14 and 15 prove that s[13] exists, so it is tested after them.
    if (!hour || !minute || s.size() < 16 || s[13] != ':' || *hour > 23 || *minute > 59) return std::nullopt;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    std::size_t i = 16;
    if (i < s.size() && s[i] == ':') {
      auto second = digits(s, i + 1, 2);
      // 60 is let through for a leap second.
      if (!second || *second > 60) return std::nullopt;
      tm.tm_sec = *second;
      i += 3;
      if (i < s.size() && s[i] == '.') {
        // Fractions of a second are accepted and dropped, so the result falls on a whole second.
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      }
    }
    if (i < s.size()) {
      // The zone must end the text; anything after it leads to the refusal below.
      if (s[i] == 'Z' && i + 1 == s.size()) {
        offset_minutes = 0;
      } else if ((s[i] == '+' || s[i] == '-') && s.size() == i + 6 && s[i + 3] == ':') {
        auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // "+02:00" gives 120 and "-03:30" gives -210.
        offset_minutes = (s[i] == '-' ? -1 : 1) * (*oh * 60 + *om);
      } else {
        return std::nullopt;
      }
    }
  }
  // With an offset, the fields are read as UTC and the offset is taken off: 09:30 at +02:00 is
  // 07:30 UTC. Without one, mktime reads them in the computer's time zone.
  std::time_t t = offset_minutes ? ::timegm(&tm) - static_cast<std::time_t>(*offset_minutes) * 60 : std::mktime(&tm);
  // mktime reports failure as -1; on the timegm path the same value is a real time, one second
  // before 1970, and is kept.
  if (t == static_cast<std::time_t>(-1) && !offset_minutes) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

// Epoch milliseconds as local ISO 8601 with the offset ("2026-05-12T10:00:00+02:00").
std::string local_iso(std::int64_t ms) {
  // Division truncates toward zero, so times before 1970 with a remainder go one second lower:
  // -1500 ms gives -2, not -1.
  std::time_t t = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const long off = tm.tm_gmtoff / 60;
  // The sign is printed apart from the hours, since an offset of -30 minutes has 0 hours and would
  // lose it.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
}

// Cuts without splitting a UTF-8 character: with max_bytes 5, "abcdé" (6 bytes) becomes "abcd",
// because byte 5 is the second half of "é". The result can thus be shorter than the limit.
std::string cut(std::string_view text, std::size_t max_bytes, bool* truncated = nullptr) {
  if (text.size() <= max_bytes) {
    if (truncated) *truncated = false;
    return std::string(text);
  }
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if (truncated) *truncated = true;
  return std::string(text.substr(0, end));
}

Result<OwnDataAnswer> search_tool(TenantScopedConn& conn, const Json& args) {
  auto query = string_arg(args, "query");
  if (!query || vx::trim_white_space(*query).empty()) {
    return refused("Argument « query » manquant : le texte à chercher dans les notes et documents.");
  }
  bool notes = true, documents = true;
  if (auto kind = string_arg(args, "kind")) {
    if (*kind == "note") {
      documents = false;
    } else if (*kind == "document") {
      notes = false;
    } else if (*kind != "all") {
      return refused("Argument « kind » : « note », « document » ou « all ».");
    }
  }
  // Out-of-range limits are brought in rather than refused: 0 gives 1, 100 gives 20, and none
  // gives 10.
  const std::int64_t limit = std::clamp<std::int64_t>(int_arg(args, "limit").value_or(10), 1, 20);
  // Small words are not filtered out here, unlike in question_words. If no word comes out, the
  // answer is an empty list of hits, not a refusal.
  auto words = nuvra::search_words(*query);
  if (words.size() > kMaxQuestionWords) words.resize(kMaxQuestionWords);
  VX_TRY(auto found, find_items(conn, words, notes, documents));
  Json hits = Json::array();
  for (const auto& f : found) {
    if (static_cast<std::int64_t>(hits.size()) >= limit) break;
    hits.push_back(Json{{"kind", f.kind},
                        {"id", f.id},
                        {"title", f.title},
                        {"excerpt", passage_around(f.text, words, 300)},
                        {"updated_at", local_iso(f.updated_at)}});
  }
  return answered(Json{{"query", *query}, {"hits", std::move(hits)}});
}

// The search box's own search, every kind at once: the same hits, the matched words' marks left
// out of the texts (a client reads them as plain text).
Result<OwnDataAnswer> search_all_tool(TenantScopedConn& conn, const Json& args) {
  auto query = string_arg(args, "query");
  if (!query || vx::trim_white_space(*query).empty()) {
    return refused("Argument « query » manquant : le texte à chercher.");
  }
  search::SearchAllOptions options{.per_kind = std::clamp<std::int64_t>(int_arg(args, "limit").value_or(5), 1, 20),
                                   .kinds = {},
                                   .out_of_time = search::deadline_from_now()};
  // The query was found above, so args is known to be an object. An empty list passes and leaves
  // options.kinds as empty as when the argument is absent.
  if (args.contains("kinds")) {
    const Json& kinds = args["kinds"];
    bool ok = kinds.is_array();
    // When `kinds` is not an array, the loop runs over an empty one and the refusal comes after
    // it. The conditional makes a temporary, which the range-for keeps alive.
    for (const auto& k : ok ? kinds : Json::array()) {
      const bool known = k.is_string() && std::find(search::kSearchKinds.begin(), search::kSearchKinds.end(),
                                                    k.get<std::string>()) != search::kSearchKinds.end();
      if (!known) ok = false;
      if (known) options.kinds.push_back(k.get<std::string>());
    }
    if (!ok) return refused("Argument « kinds » : une liste parmi note, document, mail, event, task, cell, file.");
  }
  VX_TRY(auto found, lift(search::search_all(conn, *query, options)));
  // The marks are removed from the encoded copy, so the search module's records stay as they came.
  Json groups = encode_record(found)["groups"];
  for (auto& g : groups) {
    for (auto& h : g["hits"]) {
      for (const char* key : {"title", "snippet"}) {
        std::string text = h[key].get<std::string>();
        for (std::string_view mark : {"\xEE\x80\x80", "\xEE\x80\x81"}) {
          // Looks again from the same offset, since erasing moves the following bytes there; two
          // marks side by side both go.
          for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.erase(at, mark.size());
        }
        h[key] = text;
      }
    }
  }
  return answered(Json{{"query", *query}, {"groups", std::move(groups)}});
}

// Without a kind, the id is tried as a note and then as a document, and the first live item wins.
Result<OwnDataAnswer> read_tool(TenantScopedConn& conn, const Json& args) {
  auto id = string_arg(args, "id");
  if (!id || vx::trim_white_space(*id).empty())
    return refused("Argument « id » manquant : l'identifiant renvoyé par la recherche.");
  const std::string kind = string_arg(args, "kind").value_or("");
  // "all" is refused here, though search_tool accepts it; leaving the kind out is the way to try
  // both.
  if (!kind.empty() && kind != "note" && kind != "document") {
    return refused("Argument « kind » : « note » ou « document ».");
  }
  const std::string wanted = vx::trimmed(*id);
  auto give = [&](std::string_view k, const std::string& item_id, const std::string& title, std::string_view text,
                  std::int64_t updated_at) {
    bool truncated = false;
    std::string body = cut(text, kReadMaxBytes, &truncated);
    return answered(Json{{"kind", k},
                         {"id", item_id},
                         {"title", title},
                         {"text", std::move(body)},
                         {"truncated", truncated},
                         {"updated_at", local_iso(updated_at)}});
  };
  if (kind.empty() || kind == "note") {
    VX_TRY(auto note, lift(nuvra::get_note(conn, wanted)));
    // A deleted item counts as not found, so its id ends in the same refusal as an unknown one.
    if (note && !note->deleted_at) {
      return give("note", note->id, note->title, note->content_text.value_or(note->content_md), note->updated_at);
    }
  }
  if (kind.empty() || kind == "document") {
    VX_TRY(auto doc, lift(scribo::get_document(conn, wanted)));
    if (doc && !doc->deleted_at) {
      return give("document", doc->id, doc->title, doc->content_text.value_or(""), doc->updated_at);
    }
  }
  // The id comes from the client, so no more than 64 bytes of it are repeated.
  return refused(fmt::format("Aucune note ni aucun document « {} ».", cut(wanted, 64)));
}

Result<OwnDataAnswer> events_tool(TenantScopedConn& conn, const Json& args) {
  auto from = time_arg(args, "from", false);
  // The end is read with range_end set, so a bare date includes its own day.
  auto to = time_arg(args, "to", true);
  if (!from || !to) {
    return refused(
        "Arguments « from » et « to » : des dates ISO 8601 (2026-05-01 ou 2026-05-01T09:00:00+02:00) ou des "
        "millisecondes depuis 1970.");
  }
  if (*to <= *from) return refused("La fin de la période doit venir après son début.");
  // Exactly 366 days passes, so a whole leap year given as two bare dates fits.
  if (*to - *from > kMaxEventRangeMs) return refused("Période trop longue : au plus 366 jours.");
  VX_TRY(auto listing, lift(dayra::list_events(conn, EventRange{*from, *to})));
  Json events = Json::array();
  for (const auto& o : listing.occurrences) {
    if (events.size() >= kMaxEventsListed) break;
    // The id and the times are those of the occurrence, while the title and the other details come
    // from its event.
    Json e{{"id", o.occurrence_id},
           {"title", o.event.title},
           {"start", local_iso(o.occurrence_starts_at)},
           {"end", local_iso(o.occurrence_ends_at)},
           {"all_day", o.event.all_day}};
    if (o.event.location) e["location"] = *o.event.location;
    if (o.event.description) e["description"] = cut(*o.event.description, 500);
    events.push_back(std::move(e));
  }
  // The period is echoed as it was understood: a "to" of 2026-05-01 comes back as midnight on 2
  // May. "more" is set when the calendar cut its list or when the cap above did.
  return answered(Json{{"from", local_iso(*from)},
                       {"to", local_iso(*to)},
                       {"events", std::move(events)},
                       {"more", listing.truncated || listing.occurrences.size() > kMaxEventsListed}});
}

Result<OwnDataAnswer> tasks_tool(TenantScopedConn& conn, const Json& args) {
  ListActionsRequest request;
  if (args.is_object() && args.contains("status")) {
    // A single name is wrapped into a list, so both forms go through one decoder.
    Json status = args["status"].is_string() ? Json::array({args["status"]}) : args["status"];
    auto decoded = decode_json<std::vector<ActionStatus>>(status);
    if (!decoded) {
      return refused("Argument « status » : todo, in_progress, waiting, done ou cancelled (un nom ou une liste).");
    }
    request.filter.status = std::move(*decoded);
  }
  // Clamped while still signed: a limit of -5 becomes 1 instead of wrapping to a huge unsigned
  // value.
  request.limit = static_cast<std::uint32_t>(std::clamp<std::int64_t>(int_arg(args, "limit").value_or(50), 1, 100));
  // Every task, the most urgent first (a sort by due date would leave out the tasks without one).
  request.sort = ActionSort::PriorityDesc;
  VX_TRY(auto page, lift(plan_action::list_actions(conn, request)));
  Json tasks = Json::array();
  for (const auto& a : page.actions) {
    Json t{{"id", a.id}, {"title", a.title}, {"status", encode_json(a.status)}, {"priority", encode_json(a.priority)}};
    // The first ten characters are the local date, so the time of day is not shown.
    if (a.due_date) t["due"] = local_iso(*a.due_date).substr(0, 10);
    if (a.description) t["description"] = cut(*a.description, 500);
    tasks.push_back(std::move(t));
  }
  return answered(Json{{"tasks", std::move(tasks)}, {"more", page.has_more}});
}

// Builds the input schema of a tool; "required" is left out when no argument is mandatory, as for
// list_tasks.
Json schema(Json properties, std::vector<std::string> required = {}) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) s["required"] = required;
  return s;
}

}  // namespace

// At N1 the data may be used without a further setting. At N2 it takes "share_own_data" set to the
// boolean true: missing settings, unreadable JSON or the text "true" all mean no. Other levels are
// refused.
bool own_data_allowed(const MindroSettings& settings) {
  if (settings.level == AiLevel::N1) return true;
  if (settings.level != AiLevel::N2 || !settings.providers_json) return false;
  auto p = parse_json(*settings.providers_json);
  if (!p || !p->is_object()) return false;
  auto flag = p->find("share_own_data");
  return flag != p->end() && flag->is_boolean() && flag->get<bool>();
}

// Keeps the telling words in the order asked. From the words Quel, est, le, budget, 2026, du,
// projet, it keeps budget, 2026 and projet.
std::vector<std::string> question_words(std::string_view question) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& w : nuvra::search_words(question)) {
    const std::string lowered = ascii_lower(w);
    const bool number = lowered.find_first_not_of("0123456789") == std::string::npos;
    // Numbers need two digits and other words three characters, counted as characters and not
    // bytes: "12" stays, while "5" and "le" go.
    if (count_scalars(w) < (number ? 2u : 3u) || is_small_word(lowered)) continue;
    // Repeats are recognized without regard to ASCII case, and the first spelling is the one kept.
    if (!seen.insert(lowered).second) continue;
    out.push_back(std::move(w));
    if (out.size() >= kMaxQuestionWords) break;
  }
  return out;
}

Result<std::vector<ChatSource>> find_own_passages(TenantScopedConn& conn, std::string_view question,
                                                  OwnDataLimits limits) {
  const auto words = question_words(question);
  // A question made of small words alone gives no passages, which is not an error.
  if (words.empty()) return std::vector<ChatSource>{};
  VX_TRY(auto found, find_items(conn, words, true, true));
  std::vector<ChatSource> out;
  for (auto& f : found) {
    // The items come best first, so the limit drops the weakest ones.
    if (out.size() >= limits.passages) break;
    out.push_back(ChatSource{f.kind, f.id, f.title, passage_around(f.text, words, limits.passage_bytes)});
  }
  return out;
}

// The numbers follow the order of `sources`, starting at 1. The same list must be shown to the
// user in the same order, or a citation such as [2] would point to another passage.
std::string own_data_system_prompt(const std::vector<ChatSource>& sources) {
  std::string out =
      "Voici des passages des notes et documents de l'utilisateur, trouvés pour sa question. Appuie-toi sur eux "
      "quand ils répondent et cite leur numéro entre crochets, par exemple [1]. S'ils ne contiennent pas la "
      "réponse, dis-le plutôt que d'inventer.";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    out += fmt::format("\n\n[{}] {} « {} »\n{}", i + 1, s.kind == "note" ? "Note" : "Document", s.title, s.passage);
  }
  return out;
}

// The names here must agree with is_own_data_tool and call_own_data_tool, and the limits with the
// clamps in the handlers. A tool added here alone would be announced but answered as unknown.
std::vector<Json> own_data_tool_descriptors() {
  return {
      Json{{"name", "search_notes_documents"},
           {"title", "Chercher dans les notes et documents"},
           {"description",
            "Cherche les mots donnés dans les notes et les documents de l'utilisateur de VALTRIX et renvoie les "
            "meilleurs résultats (type, identifiant, titre, extrait). Lecture seule."},
           {"inputSchema", schema(Json{{"query", {{"type", "string"}, {"description", "Les mots à chercher."}}},
                                       {"kind",
                                        {{"type", "string"},
                                         {"enum", {"all", "note", "document"}},
                                         {"description", "all (par défaut), note ou document."}}},
                                       {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 20}}}},
                                  {"query"})}},
      Json{{"name", "read_note_document"},
           {"title", "Lire une note ou un document"},
           {"description",
            "Renvoie le titre et le texte d'une note ou d'un document de l'utilisateur, par l'identifiant qu'a donné "
            "la recherche. Lecture seule."},
           {"inputSchema",
            schema(Json{{"id", {{"type", "string"}}}, {"kind", {{"type", "string"}, {"enum", {"note", "document"}}}}},
                   {"id"})}},
      Json{{"name", "list_events"},
           {"title", "Lister les événements"},
           {"description",
            "Renvoie les événements du calendrier de l'utilisateur entre deux dates (ISO 8601, par exemple "
            "2026-05-01 ou 2026-05-01T09:00:00+02:00 ; 366 jours au plus). Lecture seule."},
           {"inputSchema", schema(Json{{"from", {{"type", "string"}}}, {"to", {{"type", "string"}}}}, {"from", "to"})}},
      Json{{"name", "list_tasks"},
           {"title", "Lister les tâches"},
           {"description",
            "Renvoie les tâches de l'utilisateur, les plus prioritaires d'abord, avec leur statut, leur priorité et "
            "leur échéance, filtrées au besoin par statut (todo, in_progress, waiting, done, cancelled). Lecture "
            "seule."},
           {"inputSchema",
            schema(Json{
                {"status",
                 {{"type", "array"},
                  {"items", {{"type", "string"}, {"enum", {"todo", "in_progress", "waiting", "done", "cancelled"}}}}}},
                {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}})}},
      Json{{"name", "search_all"},
           {"title", "Chercher partout"},
           {"description",
            "Cherche les mots donnés partout dans les données de l'utilisateur de VALTRIX, comme sa boîte de "
            "recherche : notes, documents, courrier gardé sur l'appareil, événements, tâches, cellules des "
            "tableurs et fichiers indexés. Renvoie les résultats groupés par type (identifiant, titre, extrait, "
            "où et quand). Les accents et la casse ne comptent pas. Lecture seule."},
           {"inputSchema",
            schema(
                Json{{"query", {{"type", "string"}, {"description", "Les mots à chercher."}}},
                     {"kinds",
                      {{"type", "array"},
                       {"items",
                        {{"type", "string"}, {"enum", {"note", "document", "mail", "event", "task", "cell", "file"}}}},
                       {"description", "Les types cherchés (tous par défaut)."}}},
                     {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 20}}}},
                {"query"})}},
  };
}

// Tells the names call_own_data_tool can answer, so a caller can route a tool call without opening
// a connection.
bool is_own_data_tool(std::string_view name) {
  return name == "search_notes_documents" || name == "read_note_document" || name == "list_events" ||
         name == "list_tasks" || name == "search_all";
}

// The handlers check their own arguments, so `arguments` may come straight from the client. An
// unknown name gives a refused answer, not an error Result.
Result<OwnDataAnswer> call_own_data_tool(TenantScopedConn& conn, std::string_view name, const Json& arguments) {
  if (name == "search_notes_documents") return search_tool(conn, arguments);
  if (name == "read_note_document") return read_tool(conn, arguments);
  if (name == "list_events") return events_tool(conn, arguments);
  if (name == "list_tasks") return tasks_tool(conn, arguments);
  if (name == "search_all") return search_all_tool(conn, arguments);
  return refused(fmt::format("Outil inconnu : {}", name));
}

}  // namespace vx::mindro
