#include "db/fts_snippet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::db {
namespace {

// One hit of a phrase in the column: its phrase and the tokens it covers (both ends included).
struct Hit {
  int phrase = 0;
  int first = 0;
  int last = 0;
};

// The column's hits the snippet looks at, in token order: the first kSnippetHitsRead (the
// candidates), then those that a window started at one of them may still reach (counted and
// marked, never a window's start). The few hits of most rows are held in place: a function called
// once per row allocates nothing for them.
struct Hits {
  std::array<std::byte, 1024> room;
  std::pmr::monotonic_buffer_resource held{room.data(), room.size()};
  std::pmr::vector<Hit> all{&held};
  std::size_t candidates = 0;
};

// The text a function answers, written straight into memory that SQLite then takes over, so it
// is neither copied nor grown twice. A failed allocation leaves it marked, and answered as such.
class ResultText {
 public:
  ResultText() = default;
  ResultText(const ResultText&) = delete;
  ResultText& operator=(const ResultText&) = delete;
  ~ResultText() { sqlite3_free(data_); }

  void reserve(std::size_t n) {
    if (n <= capacity_ || failed_) return;
    auto* grown = static_cast<char*>(sqlite3_realloc64(data_, n));
    if (!grown) {
      failed_ = true;
      return;
    }
    data_ = grown;
    capacity_ = n;
  }
  void append(const char* p, std::size_t n) {
    if (size_ + n > capacity_) reserve(std::max(size_ + n, 2 * capacity_));
    if (failed_ || n == 0) return;
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  ResultText& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }

  // The call's result, this text (empty, not NULL, when nothing was written).
  void answer(sqlite3_context* ctx) {
    if (failed_) {
      sqlite3_result_error_nomem(ctx);
    } else if (!data_) {
      sqlite3_result_text64(ctx, "", 0, SQLITE_STATIC, SQLITE_UTF8);
    } else {
      sqlite3_result_text64(ctx, data_, size_, sqlite3_free, SQLITE_UTF8);
      data_ = nullptr;
      size_ = capacity_ = 0;
    }
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

// Reads them for a window of `tokens`; with 0 tokens (a highlight of the whole column), every hit of
// the column. Either way the reading stops at the first hit past the column.
int read_hits(const Fts5ExtensionApi* api, Fts5Context* fts, int column, int tokens, Hits& out) {
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  int reach = -1;  // once the candidates are taken: the first token no window reaches
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, col = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &col, &offset);
    if (rc != SQLITE_OK) break;
    // Hits come ordered by column, then by token.
    if (col < column) continue;
    if (col > column || (reach >= 0 && offset >= reach)) break;
    out.all.push_back({phrase, offset, offset + api->xPhraseSize(fts, phrase) - 1});
    if (tokens > 0 && reach < 0 && out.all.size() == static_cast<std::size_t>(kSnippetHitsRead))
      reach = offset + tokens;
  }
  out.candidates = std::min(out.all.size(), static_cast<std::size_t>(kSnippetHitsRead));
  return rc;
}

// The tokens that begin a sentence (the first, and each after a '.' or ':' and white space), up
// to token `until`: no window starts later.
struct SentenceFinder {
  const char* doc = nullptr;
  int until = 0;
  int position = 0;
  std::array<std::byte, 512> room;  // the sentences of most windows, in place
  std::pmr::monotonic_buffer_resource held{room.data(), room.size()};
  std::pmr::vector<int> firsts{&held};
};

int sentence_token(void* p, int flags, const char*, int, int start, int) {
  auto& f = *static_cast<SentenceFinder*>(p);
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  if (f.position > f.until) return SQLITE_DONE;
  if (f.position == 0) {
    f.firsts.push_back(0);
  } else {
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = f.doc[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    if (i != start - 1 && (c == '.' || c == ':')) f.firsts.push_back(f.position);
  }
  ++f.position;
  return SQLITE_OK;
}

// The score of the window of `tokens` from `from`: a thousand for each phrase, one for each of its
// later hits; and where the window would best start to centre them.
int window_score(const Hits& hits, int phrases, int size, int from, int tokens, int* start) {
  // Which phrases the window holds: in place for the phrases of most queries.
  std::array<std::byte, 64> room;
  std::pmr::monotonic_buffer_resource held(room.data(), room.size());
  std::pmr::vector<unsigned char> seen(static_cast<std::size_t>(phrases), 0, &held);
  const long end = static_cast<long>(from) + tokens;
  int score = 0, first = -1, last = 0;
  for (const Hit& h : hits.all) {
    if (h.first < from || h.first >= end) continue;
    score += seen[static_cast<std::size_t>(h.phrase)] ? 1 : 1000;
    seen[static_cast<std::size_t>(h.phrase)] = 1;
    if (first < 0) first = h.first;
    last = h.last + 1;
  }
  if (start) {
    long adjusted = first - (tokens - (last - first)) / 2;
    if (adjusted + tokens > size) adjusted = size - tokens;
    *start = static_cast<int>(std::max(adjusted, 0L));
  }
  return score;
}

// The hits as highlighted runs: overlapping hits make one run.
struct Runs {
  const Hits* hits = nullptr;
  std::size_t next = 0;
  int first = -1;
  int last = -1;
  void advance() {
    first = last = -1;
    for (; next < hits->all.size(); ++next) {
      const Hit& h = hits->all[next];
      if (first < 0) {
        first = h.first;
        last = h.last;
      } else if (h.first <= last) {
        last = std::max(last, h.last);
      } else {
        break;
      }
    }
  }
};

struct Highlighter {
  Runs runs;
  int position = 0;
  int range_first = 0;
  int range_last = 0;
  std::string_view open, close;
  const char* text = nullptr;
  int offset = 0;  // the first byte of `text` not yet copied
  ResultText out;
  void copy_to(int end) {
    if (end > offset) out.append(text + offset, static_cast<std::size_t>(end - offset));
    offset = std::max(offset, end);
  }
};

// The window's tokens copied with their hits marked; stops after the window's last token.
int highlight_token(void* p, int flags, const char*, int, int start, int end) {
  auto& h = *static_cast<Highlighter*>(p);
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  const int at = h.position++;
  if (at < h.range_first) return SQLITE_OK;
  if (h.range_first != 0 && at == h.range_first) h.offset = start;
  if (at == h.runs.first) {
    h.copy_to(start);
    h.out += h.open;
  }
  if (at == h.runs.last) {
    if (h.runs.first < h.range_first) h.out += h.open;
    h.copy_to(end);
    h.out += h.close;
    h.runs.advance();
  }
  if (at == h.range_last) {
    h.copy_to(end);
    if (at >= h.runs.first && at < h.runs.last) h.out += h.close;
    return SQLITE_DONE;
  }
  return SQLITE_OK;
}

std::string_view text_of(sqlite3_value* v) {
  const auto* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return s ? std::string_view(s, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// A tokenizer stopped on purpose answers SQLITE_DONE.
int finished(int rc) { return rc == SQLITE_DONE ? SQLITE_OK : rc; }

// The column named by the first of the `want` arguments of the function `name`; none, with the
// call's error set, when the arguments are not that many or the column is not the table's.
std::optional<int> column_argument(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                                   sqlite3_value** argv, int want, std::string_view name) {
  if (argc != want) {
    const std::string text = "wrong number of arguments to function " + std::string(name) + "()";
    sqlite3_result_error(ctx, text.c_str(), -1);
    return std::nullopt;
  }
  const int column = sqlite3_value_int(argv[0]);
  if (column < 0 || column >= api->xColumnCount(fts)) {
    const std::string text = std::string(name) + "(): no such column";
    sqlite3_result_error(ctx, text.c_str(), -1);
    return std::nullopt;
  }
  return column;
}

void bounded_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                     sqlite3_value** argv) {
  const auto arg = column_argument(api, fts, ctx, argc, argv, 5, "bounded_snippet");
  if (!arg) return;
  const int column = *arg;
  const std::string_view ellipsis = text_of(argv[3]);
  const int tokens = std::clamp(sqlite3_value_int(argv[4]), 1, kSnippetMaxTokens);
  const int phrases = api->xPhraseCount(fts);

  Hits hits;
  int rc = read_hits(api, fts, column, tokens, hits);
  const char* doc = nullptr;
  int doc_bytes = 0, size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnText(fts, column, &doc, &doc_bytes);
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, column, &size);

  // The best window: at a hit, centred on the hits it holds, or at the start of that hit's
  // sentence, which is worth a little more.
  SentenceFinder sentences;
  if (rc == SQLITE_OK && hits.candidates > 0 && doc) {
    sentences.doc = doc;
    sentences.until = hits.all[hits.candidates - 1].first;
    rc = finished(api->xTokenize(fts, doc, doc_bytes, &sentences, &sentence_token));
  }
  int best_score = 0, best_start = 0;
  for (std::size_t i = 0; rc == SQLITE_OK && i < hits.candidates; ++i) {
    const int at = hits.all[i].first;
    if (at > size) {
      rc = SQLITE_CORRUPT_VTAB;
      break;
    }
    int start = 0;
    const int score = window_score(hits, phrases, size, at, tokens, &start);
    if (score > best_score) {
      best_score = score;
      best_start = start;
    }
    if (!sentences.firsts.empty() && size > tokens) {
      const auto& f = sentences.firsts;
      const auto k = std::upper_bound(f.begin() + 1, f.end(), at) - f.begin();
      const int sentence = f[static_cast<std::size_t>(k - 1)];
      if (sentence < at) {
        const int s = window_score(hits, phrases, size, sentence, tokens, nullptr) + (sentence == 0 ? 120 : 100);
        if (s > best_score) {
          best_score = s;
          best_start = sentence;
        }
      }
    }
  }

  Highlighter h;
  if (rc == SQLITE_OK && doc) {
    h.runs.hits = &hits;
    h.runs.advance();
    h.range_first = best_start;
    h.range_last = best_start + tokens - 1;
    h.open = text_of(argv[1]);
    h.close = text_of(argv[2]);
    h.text = doc;
    // Room for a window of words of common length, some marks and both ellipses: grown if short.
    const std::size_t window = std::min(static_cast<std::size_t>(doc_bytes), 16 * static_cast<std::size_t>(tokens));
    h.out.reserve(window + 8 * (h.open.size() + h.close.size()) + 2 * ellipsis.size());
    if (best_start > 0) h.out += ellipsis;
    while (h.runs.first >= 0 && h.runs.first < best_start) h.runs.advance();
    rc = finished(api->xTokenize(fts, doc, doc_bytes, &h, &highlight_token));
    if (h.range_last >= size - 1) {
      h.copy_to(doc_bytes);
    } else {
      h.out += ellipsis;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  if (!doc) {
    sqlite3_result_null(ctx);  // a NULL column has no snippet, as snippet() says
    return;
  }
  h.out.answer(ctx);
}

// quota_snippet(column, open, close, ellipsis, tokens, quota): bounded_snippet's text for the first
// `quota` rows of the match it is asked for, NULL for every row after them. A caller that cuts its
// hits after ranking them quotes as it goes, at a cost bounded by the quota whatever the number of
// rows matched, and quotes afterwards only the hits kept that came past it.
void quota_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  if (argc != 6) {
    sqlite3_result_error(ctx, "wrong number of arguments to function quota_snippet()", -1);
    return;
  }
  // The rows quoted so far, kept by the match for as long as it runs.
  auto* quoted = static_cast<sqlite3_int64*>(api->xGetAuxdata(fts, 0));
  if (!quoted) {
    quoted = static_cast<sqlite3_int64*>(sqlite3_malloc64(sizeof(sqlite3_int64)));
    if (!quoted) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    *quoted = 0;
    if (const int rc = api->xSetAuxdata(fts, quoted, sqlite3_free); rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);  // the count is freed by the failed call
      return;
    }
  }
  if (*quoted >= sqlite3_value_int64(argv[5])) {
    sqlite3_result_null(ctx);
    return;
  }
  ++*quoted;
  bounded_snippet(api, fts, ctx, 5, argv);
}

// highlight_text(column, text, open, close): highlight() of `column` over `text`, the column's text
// as the caller already holds it (a copy in a row it has joined), so the row's stored text is not
// looked up: the marks come from the match's hits, their places from splitting `text`. A NULL text
// gives NULL.
void highlight_text(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                    sqlite3_value** argv) {
  const auto arg = column_argument(api, fts, ctx, argc, argv, 4, "highlight_text");
  if (!arg) return;
  const int column = *arg;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  Hits hits;
  int rc = read_hits(api, fts, column, 0, hits);
  const std::string_view text = text_of(argv[1]);
  Highlighter h;
  h.runs.hits = &hits;
  h.runs.advance();
  h.range_last = std::numeric_limits<int>::max();
  h.open = text_of(argv[2]);
  h.close = text_of(argv[3]);
  h.text = text.data();
  // Each run of hits adds one pair of marks at most.
  h.out.reserve(text.size() + hits.all.size() * (h.open.size() + h.close.size()));
  if (rc == SQLITE_OK && h.runs.first >= 0) {
    rc = finished(api->xTokenize(fts, text.data(), static_cast<int>(text.size()), &h, &highlight_token));
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  h.copy_to(static_cast<int>(text.size()));
  h.out.answer(ctx);
}

// column_hit(column): 1 when a phrase of the match is found in that column of the row, else 0.
// What highlight() would mark there, from the hits the match already holds, without reading or
// splitting the column's text.
void column_hit(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(ctx, "wrong number of arguments to function column_hit()", -1);
    return;
  }
  const int column = sqlite3_value_int(argv[0]);
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, in_column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &in_column, &offset);
    if (rc == SQLITE_OK && in_column == column) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, 0);
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

}  // namespace

Expected<void, AppError> register_bounded_snippet(Connection& conn) {
  fts5_api* api = fts5_of(conn.handle());
  if (!api || api->iVersion < 2) return std::unexpected(AppError::db("FTS5 indisponible"));
  int rc = api->xCreateFunction(api, "bounded_snippet", nullptr, &bounded_snippet, nullptr);
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "column_hit", nullptr, &column_hit, nullptr);
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "highlight_text", nullptr, &highlight_text, nullptr);
  if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "quota_snippet", nullptr, &quota_snippet, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(conn.handle(), rc));
  return {};
}

}  // namespace vx::db
