/*
 * Keeps conversations and their messages in two tables, with a full-text index beside them for the
 * search. Row shapes pair each selected column with a record field, and the SELECT texts are built
 * from those shapes, so the columns and their decoding change together. The statements name the
 * tenant through :thex, which no parameter list here binds: the tenant-scoped connection has to
 * supply it. Functions that write several rows in steps open a write scope first and commit last,
 * so an error return on the way leaves without committing. Database errors pass through from_app
 * and come out as MindroError.
 */
#include "mindro/store/conversations.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/codec.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "mindro/errors.hpp"
#include "nuvra/nuvra.hpp"

namespace vx::mindro {

namespace {

// SQL gives the count as a 64-bit integer; the narrowing holds for any conversation of fewer than
// 2^32 messages.
std::uint32_t count_column(db::RowReader& r, int i) { return static_cast<std::uint32_t>(r.int64(i)); }

// A content that is not a JSON array reads as no blocks.
std::vector<Json> content_column(db::RowReader& r, int i) {
  std::vector<Json> out;
  const std::string text = r.text(i);
  if (auto parsed = parse_json(text); parsed && parsed->is_array()) {
    for (auto& block : *parsed) out.push_back(std::move(block));
  }
  return out;
}

// Sources that do not read as a list of sources read as none.
std::vector<ChatSource> sources_column(db::RowReader& r, int i) {
  // NULL is what append_message writes for a message without sources, so it is an ordinary case
  // and not a decoding failure.
  const std::optional<std::string> text = r.opt_text(i);
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed) return {};
  auto decoded = decode_json<std::vector<ChatSource>>(*parsed);
  if (!decoded) return {};
  return std::move(*decoded);
}

// The count is a correlated subquery on c.id, so each statement built from this shape has to name
// the conversations table c.
const auto kSummaryRow = db::row_shape<ConversationSummary>(
    db::col("id", &ConversationSummary::id), db::col("title", &ConversationSummary::title),
    db::col("created_at", &ConversationSummary::created_at), db::col("updated_at", &ConversationSummary::updated_at),
    db::col("(SELECT count(*) FROM mindro_messages m WHERE m.conversation_id = c.id AND m.tenant_id = :thex) "
            "AS message_count",
            &ConversationSummary::message_count, count_column));

// The interrupted flag has no column: get_conversation works it out from the neighbouring
// messages. seq orders the rows but is not read into the record.
const auto kMessageRow = db::row_shape<ConversationMessage>(
    db::col("id", &ConversationMessage::id), db::col("role", &ConversationMessage::role),
    db::col("content_json", &ConversationMessage::content, content_column),
    db::col("sources_json", &ConversationMessage::sources, sources_column),
    db::col("provider", &ConversationMessage::provider), db::col("model", &ConversationMessage::model),
    db::col("stopped", &ConversationMessage::stopped), db::col("created_at", &ConversationMessage::created_at));

// Columns are qualified because the search joins three tables. The snippet is cut from the index's
// column 0, holds at most 12 tokens, and has the bound marks :hs and :he around each match.
const auto kHitRow = db::row_shape<ConversationHit>(
    db::col("m.conversation_id", &ConversationHit::conversation_id), db::col("c.title", &ConversationHit::title),
    db::col("m.id", &ConversationHit::message_id),
    db::col("snippet(mindro_messages_fts, 0, :hs, :he, '\u2026', 12) AS snippet", &ConversationHit::snippet),
    db::col("c.updated_at", &ConversationHit::updated_at));

// The shapes above must stay defined before these texts: initialisation within one source file
// follows the order of definition, and list() reads the shape.
const std::string kGetSummary = fmt::format(
    "SELECT {} FROM mindro_conversations c WHERE c.id = :id AND c.tenant_id = :thex", kSummaryRow.list("c"));
// The id breaks ties between equal times. UUIDv7 ids begin with their creation time, so the
// conversation created later tends to come first.
const std::string kListSummaries =
    fmt::format("SELECT {} FROM mindro_conversations c WHERE c.tenant_id = :thex ORDER BY c.updated_at DESC, c.id DESC",
                kSummaryRow.list("c"));

// Ordered by seq and not by created_at, since two messages written in the same millisecond would
// otherwise have no fixed order.
const std::string kMessages =
    fmt::format("SELECT {} FROM mindro_messages WHERE conversation_id = :id AND tenant_id = :thex ORDER BY seq",
                kMessageRow.list());

// The full-text table outer (CROSS JOIN fixes the order): the match runs once.
const std::string kSearch = fmt::format(
    "SELECT {} FROM mindro_messages_fts f CROSS JOIN mindro_messages m ON m.rowid = f.rowid "
    "CROSS JOIN mindro_conversations c ON c.id = m.conversation_id AND c.tenant_id = m.tenant_id "
    "WHERE mindro_messages_fts MATCH :q AND m.tenant_id = :thex ORDER BY bm25(mindro_messages_fts) LIMIT :limit",
    kHitRow.list());

// Private-use characters, which ordinary text does not carry, so the reader of a snippet can tell
// a mark from the message's own characters without escaping anything.
constexpr std::string_view kHighlightStart = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kHighlightEnd = "\xEE\x80\x81";    // U+E001

// A statement run for its effect: its count of rows is not looked at.
Result<void> done(Expected<std::uint64_t, AppError>&& r) {
  VX_CHECK_AS(r, from_app<MindroError>);
  return {};
}

// The lookups filter on id and tenant together, so an id of another tenant gives the same answer
// as one that does not exist.
MindroError absent(std::string_view id) { return MindroError::not_found(fmt::format("conversation {}", id)); }

// The text of the text blocks, joined: what the search reads.
std::string text_of(const std::vector<Json>& content) {
  std::string out;
  for (const auto& block : content) {
    // The object test has to come first, as value() throws on other kinds of JSON. Blocks of
    // another type are skipped: a text "a", an image and a text "b" give "a", a blank line, then
    // "b".
    if (!block.is_object() || block.value("type", "") != "text") continue;
    auto t = block.find("text");
    if (t == block.end() || !t->is_string()) continue;
    if (!out.empty()) out += "\n\n";
    out += t->get_ref<const std::string&>();
  }
  return out;
}

// Answers the trimmed title, which is the form the callers store. The length is counted in Unicode
// scalars after trimming, so 120 accented letters pass although they take 240 bytes in UTF-8.
Result<std::string> checked_title(std::string_view title) {
  std::string t = vx::trimmed(title);
  if (t.empty()) return std::unexpected(MindroError::invalid_input("titre de conversation vide"));
  if (count_scalars(t) > kMaxConversationTitleScalars) {
    return std::unexpected(MindroError::invalid_input(
        fmt::format("titre de conversation trop long (max {} caractères)", kMaxConversationTitleScalars)));
  }
  return t;
}

}  // namespace

std::string title_from_question(std::string_view text) {
  std::string_view first = vx::trim_white_space(text);
  // The text was trimmed before this search, so blank lines at its top do not yield an empty
  // title. The second trim takes off the "\r" of a CRLF line end and other trailing blanks.
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = vx::trim_white_space(first.substr(0, nl));
  if (first.empty()) return "Nouvelle conversation";
  // With the ellipsis a cut title has at most 81 scalars, which stays under the 120 that
  // checked_title accepts.
  constexpr std::size_t kCut = 80;
  if (count_scalars(first) <= kCut) return std::string(first);
  // Trimmed again because the cut may fall just after a space, which would otherwise stand before
  // the ellipsis.
  return vx::trimmed(first_scalars(first, kCut)) + "\u2026";
}

Result<ConversationSummary> create_conversation(TenantScopedConn& conn, std::string_view title) {
  VX_TRY(const std::string t, checked_title(title));
  const std::string id = new_uuid_v7_hex();
  // One clock reading serves both times, so a new conversation has equal created_at and
  // updated_at. The summary is then built from these values without reading the row back, with a
  // message count of 0.
  const std::int64_t now = now_epoch_ms();
  VX_CHECK(
      done(conn.execute("INSERT INTO mindro_conversations (id, tenant_id, title, created_at, updated_at) "
                        "VALUES (:id, :thex, :title, :now, :now)",
                        {{":id", id}, {":title", t}, {":now", now}})));
  return ConversationSummary{id, t, now, now, 0};
}

Result<ConversationSummary> get_conversation_summary(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto row, from_app<MindroError>(conn.query_one(kGetSummary, {{":id", std::string(id)}}, kSummaryRow)));
  // No row is not a database error: it comes as an empty optional and is turned into NotFound
  // here. Rename, append and reopening rely on this.
  if (!row) return std::unexpected(absent(id));
  return std::move(*row);
}

Result<Conversation> get_conversation(TenantScopedConn& conn, std::string_view id) {
  // Read first so that an unknown id answers NotFound instead of a conversation with no messages.
  VX_TRY(auto summary, get_conversation_summary(conn, id));
  VX_TRY(auto messages, from_app<MindroError>(conn.query_all(kMessages, {{":id", std::string(id)}}, kMessageRow)));
  // A question is interrupted when no other role follows it directly. The roles user, user,
  // assistant, user give true, false, false, true. The size test must precede the look at i + 1,
  // which would run past the end on the last message.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].interrupted =
        messages[i].role == "user" && (i + 1 == messages.size() || messages[i + 1].role == "user");
  }
  return Conversation{std::move(summary), std::move(messages)};
}

Result<std::vector<ConversationSummary>> list_conversations(TenantScopedConn& conn) {
  return from_app<MindroError>(conn.query_all(kListSummaries, {}, kSummaryRow));
}

Result<ConversationSummary> rename_conversation(TenantScopedConn& conn, std::string_view id, std::string_view title) {
  // The title is checked before the update, so a refused one leaves the row and its activity time
  // untouched.
  VX_TRY(const std::string t, checked_title(title));
  // The rename also moves updated_at, so the conversation goes to the top of the list.
  VX_TRY(auto n,
         from_app<MindroError>(conn.execute("UPDATE mindro_conversations SET title = :title, updated_at = :now "
                                            "WHERE id = :id AND tenant_id = :thex",
                                            {{":title", t}, {":now", now_epoch_ms()}, {":id", std::string(id)}})));
  if (n == 0) return std::unexpected(absent(id));
  return get_conversation_summary(conn, id);
}

Result<void> delete_conversation(TenantScopedConn& conn, std::string_view id) {
  // Both deletes share one scope, so messages and conversation go together or not at all.
  VX_TRY(auto scope, from_app<MindroError>(db::WriteScope::open(conn.connection())));
  VX_CHECK(done(conn.execute("DELETE FROM mindro_messages WHERE conversation_id = :id AND tenant_id = :thex",
                             {{":id", std::string(id)}})));
  VX_TRY(auto n,
         from_app<MindroError>(conn.execute("DELETE FROM mindro_conversations WHERE id = :id AND tenant_id = :thex",
                                            {{":id", std::string(id)}})));
  // Returning here skips the commit, so message deletes made for an id without a conversation are
  // not committed.
  if (n == 0) return std::unexpected(absent(id));
  return from_app<MindroError>(scope.commit());
}

Result<std::vector<ConversationHit>> search_conversations(TenantScopedConn& conn, std::string_view typed) {
  auto query = nuvra::build_fts_query(typed);
  // Without a word there is no match expression to run, so the answer is an empty list and not an
  // error.
  if (!query) return std::vector<ConversationHit>{};
  // bm25 gives better matches lower numbers, so the ascending order with the limit keeps the best
  // 50.
  return from_app<MindroError>(conn.query_all(
      kSearch, {{":hs", kHighlightStart}, {":he", kHighlightEnd}, {":q", *query}, {":limit", kConversationSearchLimit}},
      kHitRow));
}

Result<void> withdraw_question(TenantScopedConn& conn, std::string_view conversation_id, std::string_view message_id,
                               bool began_it) {
  VX_TRY(auto scope, from_app<MindroError>(db::WriteScope::open(conn.connection())));
  // Only a user message of this very conversation is removed. The count is not looked at, so
  // withdrawing a message already gone still succeeds.
  VX_CHECK(done(conn.execute(
      "DELETE FROM mindro_messages WHERE id = :mid AND conversation_id = :id AND role = 'user' AND tenant_id = :thex",
      {{":mid", std::string(message_id)}, {":id", std::string(conversation_id)}})));
  // The question must be deleted before this statement, or NOT EXISTS would still see it. The test
  // also keeps the conversation when another message has been added meanwhile, even if the caller
  // says the question began it.
  if (began_it) {
    VX_CHECK(
        done(conn.execute("DELETE FROM mindro_conversations WHERE id = :id AND tenant_id = :thex AND NOT EXISTS "
                          "(SELECT 1 FROM mindro_messages m WHERE m.conversation_id = :id AND m.tenant_id = :thex)",
                          {{":id", std::string(conversation_id)}})));
  }
  return from_app<MindroError>(scope.commit());
}

Result<ConversationMessage> append_message(TenantScopedConn& conn, std::string_view conversation_id,
                                           const ConversationMessage& message) {
  // Opened before the number is read, so that reading max(seq), inserting the message and moving
  // the activity time belong to one transaction.
  VX_TRY(auto scope, from_app<MindroError>(db::WriteScope::open(conn.connection())));
  VX_TRY(const auto conversation, get_conversation_summary(conn, conversation_id));
  (void)conversation;  // only its being there matters
  // On an empty conversation max(seq) is NULL, so the first message gets 0 + 1 = 1. With 1, 2 and
  // 5 stored the next is 6: gaps left in the middle are not filled.
  VX_TRY(auto next, from_app<MindroError>(conn.query_one("SELECT coalesce(max(seq), 0) + 1 FROM mindro_messages "
                                                         "WHERE conversation_id = :id AND tenant_id = :thex",
                                                         {{":id", std::string(conversation_id)}},
                                                         [](const db::Row& r) { return r.int64(0); })));
  // Works on a copy whose id and created_at are replaced, so what the caller put in those two
  // fields is ignored. The copy returned at the end carries the stored values.
  ConversationMessage m = message;
  m.id = new_uuid_v7_hex();
  m.created_at = now_epoch_ms();
  std::optional<std::string> sources;
  if (!m.sources.empty()) sources = write_json(encode_json(m.sources));
  // The content is written twice, as JSON to reopen the message and as joined text for the search,
  // and both must come from the same blocks. An aggregate without GROUP BY gives one row, so
  // value_or(1) is just a fallback.
  VX_CHECK(
      done(conn.execute("INSERT INTO mindro_messages (id, tenant_id, conversation_id, seq, role, content_json, "
                        "content_text, sources_json, provider, model, stopped, created_at) VALUES (:id, :thex, "
                        ":conv, :seq, :role, :content, :text, :sources, :provider, :model, :stopped, :now)",
                        {{":id", m.id},
                         {":conv", std::string(conversation_id)},
                         {":seq", next.value_or(1)},
                         {":role", m.role},
                         {":content", write_json(Json(m.content))},
                         {":text", text_of(m.content)},
                         {":sources", sources},
                         {":provider", m.provider},
                         {":model", m.model},
                         {":stopped", static_cast<std::int64_t>(m.stopped ? 1 : 0)},
                         {":now", m.created_at}})));
  // Takes the message's own time and not a new clock reading, so the activity time equals
  // created_at of the last message appended.
  VX_CHECK(done(conn.execute("UPDATE mindro_conversations SET updated_at = :now WHERE id = :id AND tenant_id = :thex",
                             {{":now", m.created_at}, {":id", std::string(conversation_id)}})));
  VX_CHECK(from_app<MindroError>(scope.commit()));
  return m;
}

}  // namespace vx::mindro
