/*
 * Keeps a tenant's local copy of mail folders, messages and attachments in SQLite, fed by JSON
 * answers about the server's mail. save_folders records the folders; sync_args then describes what
 * a folder holds, apply_sync turns the answer into inserted, changed and deleted rows plus a new
 * UID range, and store_bodies adds texts and files. Flags changed by change_flags are marked
 * dirty, handed out by dirty_flags and released by flags_told; until then server flags do not
 * overwrite them. An answer of the wrong shape fails as a whole, while a malformed entry in a list
 * is mostly skipped. The searches and lists read only these tables.
 */
#include "postel/store/local_copy.hpp"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "postel/errors.hpp"
#include "postel/mail/text.hpp"
#include "postel/store/fts.hpp"

namespace vx::postel {
namespace {

PostelError db_error(const AppError& e) { return PostelError::database(e.message); }
// The argument names the part of the answer that could not be read, so the message tells which
// exchange failed.
PostelError unreadable(std::string_view what) {
  return PostelError::internal(fmt::format("réponse de valtrix-mail illisible : {}", what));
}

// Turns a database result into one of this module's, with the AppError mapped by db_error, so that
// a call can be wrapped in VX_TRY or VX_CHECK.
template <class T>
Result<T> db(Expected<T, AppError> r) {
  VX_CHECK_AS(r, db_error);
  return std::move(*r);
}
// Needed beside db() because db() on a row count picks the overload below, which drops the number.
Result<std::uint64_t> counted(Expected<std::uint64_t, AppError> r) {
  VX_CHECK_AS(r, db_error);
  return *r;
}
// Not a template, so overload resolution prefers it to the one above for what execute returns.
// Statements whose count does not matter become a plain success or failure.
Result<void> db(Expected<std::uint64_t, AppError> r) {
  VX_CHECK_AS(r, db_error);
  return {};
}
Result<void> db(Expected<void, AppError> r) {
  VX_CHECK_AS(r, db_error);
  return {};
}

// A missing key, another type or a value that is no object gives an empty text, so callers need
// not test first.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Integers only: a missing key, a text such as "12" or a fraction reads as 0.
std::int64_t num(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}
// Only a JSON true counts; the number 1 or the text "true" reads as false.
bool flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
// A UID in a reply: 1 to 2^32 - 1, else none.
std::optional<std::uint32_t> uid_in(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Signed values are tested while still signed, so the conversion to unsigned below sees positive
  // numbers only. The upper bound then refuses 4294967296, which would otherwise be cut to 0.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() <= 0) return std::nullopt;
  const auto u = v.get<std::uint64_t>();
  if (u == 0 || u > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(u);
}

// An address list as kept: a JSON array of {"name","email"} (strings only).
Json addresses(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const auto& a : list) {
    // The bound counts entries kept, so malformed ones passed over do not use it up.
    if (out.size() >= 500) break;
    if (a.is_object()) out.push_back(Json{{"name", str(a, "name")}, {"email", str(a, "email")}});
  }
  return out;
}
// Text that does not parse, or is no array, gives an empty list: a damaged cell costs its
// addresses and not the whole row.
std::vector<MailAddress> addresses_of(std::string_view stored) {
  std::vector<MailAddress> out;
  auto parsed = parse_json(stored);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& a : *parsed) out.push_back({str(a, "name"), str(a, "email")});
  return out;
}

// The people of a message as searched: every name and address of To and Cc.
std::string recipients_text(const Json& to, const Json& cc) {
  std::string out;
  for (const Json* list : {&to, &cc}) {
    for (const auto& a : *list) {
      for (const char* key : {"name", "email"}) {
        const std::string v = str(a, key);
        if (v.empty()) continue;
        if (!out.empty()) out += ' ';
        out += v;
      }
    }
  }
  return out;
}

// The first words of a text, on one line.
std::string snippet_of(std::string_view text) {
  std::string out;
  bool space = false;
  // Stops once 200 bytes are written; the last step may add a space and a byte together, so 201 is
  // possible.
  for (std::size_t i = 0; i < text.size() && out.size() < 200; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Only remembers that white space was seen. The space is written before the next visible
      // byte, so a run becomes one space and none is left at either end: "  Hi \r\n there " gives
      // "Hi there".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ', space = false;
    out += c;
  }
  // Never cut inside a character.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  // The lead byte goes after its continuation bytes. An ASCII byte has its top bit clear and
  // stays.
  if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
  return out;
}

// UIDs are stored as 64-bit integers. The cast loses nothing, because insert_header is given only
// values that uid_in has bounded to 32 bits.
std::uint32_t uid_column(db::RowReader& r, int i) { return static_cast<std::uint32_t>(r.int64(i)); }
std::vector<MailAddress> addresses_column(db::RowReader& r, int i) { return addresses_of(r.text(i)); }
std::string bytes_column(db::RowReader& r, int i) {
  const db::Blob b = r.blob(i);
  return std::string(b.begin(), b.end());
}

// low and high bound the UIDs the copy has been synchronised for: above low, up to and including
// high. apply_sync writes them and sync_args sends them back.
const auto kFolderRow = db::row_shape<FolderState>(
    db::col("id", &FolderState::id), db::col("account_id", &FolderState::account_id),
    db::col("name", &FolderState::name), db::col("special_use", &FolderState::special_use),
    db::col("uidvalidity", &FolderState::uidvalidity), db::col("sync_low", &FolderState::low),
    db::col("sync_high", &FolderState::high), db::col("sync_complete", &FolderState::complete),
    db::col("modseq", &FolderState::modseq));

Expected<FolderState, AppError> folder_of(const db::Row& r) { return kFolderRow.read(r); }

const auto kListedRow = db::row_shape<MailFolder>(
    db::col("id", &MailFolder::id), db::col("name", &MailFolder::name),
    db::col("display_name", &MailFolder::display_name), db::col("delimiter", &MailFolder::delimiter),
    db::col("special_use", &MailFolder::special_use), db::col("total", &MailFolder::total),
    db::col("unseen", &MailFolder::unseen), db::col("sync_complete", &MailFolder::complete),
    db::col("synced_at", &MailFolder::synced_at));

// Read from the messages as `m`.
const auto kItemRow =
    db::row_shape<MailItem>(db::col("id", &MailItem::id), db::col("folder_id", &MailItem::folder_id),
                            db::col("uid", &MailItem::uid, uid_column), db::col("thread_key", &MailItem::thread_id),
                            db::col("subject", &MailItem::subject), db::col("from_name", &MailItem::from_name),
                            db::col("from_email", &MailItem::from_email),
                            db::col("to_json", &MailItem::to, addresses_column), db::col("date", &MailItem::date),
                            db::col("flags", &MailItem::flags), db::col("has_attachments", &MailItem::has_attachments),
                            db::col("snippet", &MailItem::snippet), db::col("body_local", &MailItem::body_local));
// Each column is prefixed with m, so a query using this list must give postel_messages that alias.
const std::string kItemColumns = kItemRow.list("m");

// What an opened message has beyond its item, read after it.
const auto kOpenedRow = db::row_shape<MailMessage>(
    db::col("cc_json", &MailMessage::cc, addresses_column),
    db::col("reply_to_json", &MailMessage::reply_to, addresses_column), db::col("message_id", &MailMessage::message_id),
    db::col("in_reply_to", &MailMessage::in_reply_to), db::col("refs", &MailMessage::references),
    db::col("body_text", &MailMessage::text), db::col("body_html", &MailMessage::html));

// The bytes are not among the columns, so opening a message does not load its files;
// attachment_data reads one at a time.
const auto kAttachmentRow = db::row_shape<MailAttachmentInfo>(
    db::col("idx", &MailAttachmentInfo::index), db::col("name", &MailAttachmentInfo::name),
    db::col("content_type", &MailAttachmentInfo::content_type), db::col("content_id", &MailAttachmentInfo::content_id),
    db::col("inline", &MailAttachmentInfo::inline_part), db::col("size", &MailAttachmentInfo::size));
// A part of a message too large to fetch whole is kept as its description only: a size (the
// server's) and no bytes. A part of no bytes here otherwise has size 0.
constexpr const char* kLeftOnServer = "size > 0 AND length(data) = 0";

const auto kPartRow =
    db::row_shape<StoredPart>(db::col("name", &StoredPart::name), db::col("content_type", &StoredPart::content_type),
                              db::col("data", &StoredPart::data, bytes_column), db::col("size", &StoredPart::size));

FolderState folder_named(db::RowReader& r, int i) {
  FolderState f;
  f.id = r.text(i);
  return f;
}

// The folder of a place is its id only, until its state is read.
const auto kPlaceRow =
    db::row_shape<MessagePlace>(db::col("id", &MessagePlace::id), db::col("account_id", &MessagePlace::account_id),
                                db::col("folder_id", &MessagePlace::folder, folder_named),
                                db::col("uid", &MessagePlace::uid, uid_column), db::col("flags", &MessagePlace::flags));

// The lengths are compared first because strncasecmp looks at a.size() bytes only: without that,
// "Archive" would equal "Archives", and a shorter b could be read past its end.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The last part of a folder's name ("INBOX.Envoyés" → "Envoyés").
std::string_view leaf_of(std::string_view name, std::string_view delimiter) {
  // Without this, rfind of an empty text would return the length of the name and the leaf would
  // come out empty.
  if (delimiter.empty()) return name;
  const auto at = name.rfind(delimiter);
  return at == std::string_view::npos ? name : name.substr(at + delimiter.size());
}

// The conversation of a new message: the first message its references name, else the one it
// answers (that message's own conversation when it is here), else itself.
Result<std::string> thread_key(TenantScopedConn& conn, std::string_view account_id, const Json& h,
                               std::string_view fallback) {
  const Json& refs = h.value("references", Json::array());
  // References starts with the oldest message of the conversation, so replies that carry the whole
  // list share one key whatever is kept here and in whatever order they arrive.
  if (refs.is_array() && !refs.empty() && refs.front().is_string() && !refs.front().get<std::string>().empty())
    return refs.front().get<std::string>();
  const std::string parent = str(h, "inReplyTo");
  if (!parent.empty()) {
    // Follows chains that have no References: when B answers A it gets the key A, and C answering
    // B finds B's row and gets A too. LIMIT 1 is there because one message may be kept in several
    // folders.
    VX_TRY(auto known, db(conn.query_one("SELECT thread_key FROM postel_messages WHERE tenant_id = :thex AND "
                                         "account_id = :account AND message_id = :mid LIMIT 1",
                                         {{":account", std::string(account_id)}, {":mid", parent}},
                                         [](const db::Row& r) { return r.text(0); })));
    // When the parent is not here its own id becomes the key, so several answers to that same
    // parent still meet.
    return known.value_or(parent);
  }
  const std::string own = str(h, "messageId");
  // A message with no id at all is its own conversation, under the folder id and UID the caller
  // passed.
  return own.empty() ? std::string(fallback) : own;
}

// A header seen again changes the flags and nothing else, so the body, snippet, conversation and
// attachment mark already kept survive. Even the flags stay when a local change waits to be told.
// This relies on (folder_id, uid) being unique.
constexpr std::string_view kInsertMessage =
    "INSERT INTO postel_messages (tenant_id, account_id, folder_id, uid, message_id, in_reply_to, refs, thread_key, "
    "subject, from_name, from_email, to_json, cc_json, reply_to_json, recipients, date, size, flags, "
    "has_attachments) VALUES (:thex, :account, :folder, :uid, :mid, :irt, :refs, :thread, :subject, :from_name, "
    ":from_email, :to, :cc, :reply_to, :recipients, :date, :size, :flags, :mixed) "
    "ON CONFLICT (folder_id, uid) DO UPDATE SET flags = CASE WHEN flags_dirty = 1 THEN flags ELSE excluded.flags END";

// The header must be a JSON object, since value() throws on anything else; both callers test that
// first. Success does not tell whether a row was inserted or only had its flags refreshed.
Result<void> insert_header(TenantScopedConn& conn, const FolderState& f, const Json& h, std::uint32_t uid) {
  const Json to = addresses(h.value("to", Json::array()));
  const Json cc = addresses(h.value("cc", Json::array()));
  const Json from = h.value("from", Json::object());
  std::string refs;
  if (const Json& r = h.value("references", Json::array()); r.is_array()) {
    for (const auto& v : r) {
      if (!v.is_string()) continue;
      if (!refs.empty()) refs += ' ';
      refs += v.get<std::string>();
    }
  }
  VX_TRY(std::string thread, thread_key(conn, f.account_id, h, fmt::format("{}:{}", f.id, uid)));
  // The addresses are kept twice: as JSON to be shown, and as plain words in recipients to be
  // searched. Flags keep their low six bits, so 65 is stored as 1.
  return db(conn.execute(kInsertMessage, {{":account", f.account_id},
                                          {":folder", f.id},
                                          {":uid", static_cast<std::int64_t>(uid)},
                                          {":mid", str(h, "messageId")},
                                          {":irt", str(h, "inReplyTo")},
                                          {":refs", refs},
                                          {":thread", thread},
                                          {":subject", str(h, "subject")},
                                          {":from_name", from.is_object() ? str(from, "name") : std::string()},
                                          {":from_email", from.is_object() ? str(from, "email") : std::string()},
                                          {":to", write_json(to)},
                                          {":cc", write_json(cc)},
                                          {":reply_to", write_json(addresses(h.value("replyTo", Json::array())))},
                                          {":recipients", recipients_text(to, cc)},
                                          {":date", num(h, "date")},
                                          {":size", num(h, "size")},
                                          {":flags", num(h, "flags") & 63},
                                          {":mixed", flag(h, "mixed")}}));
}

}  // namespace

std::string special_use_of(std::string_view name, std::string_view delimiter, const std::vector<std::string>& flags) {
  static constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
      {"\\Sent", "sent"}, {"\\Drafts", "drafts"}, {"\\Trash", "trash"}, {"\\Junk", "junk"}, {"\\Archive", "archive"}};
  // The server's flags decide before names are looked at, so a folder named "Archive" but flagged
  // \Sent is "sent". With several known flags, the first in the server's order wins.
  for (const auto& f : flags) {
    for (const auto& [flag_name, use] : kFlags) {
      if (same(f, flag_name)) return std::string(use);
    }
  }
  // Compares the whole name, so "INBOX.Sent" is not the inbox and goes on to be matched by its
  // leaf "Sent".
  if (same(name, "INBOX")) return "inbox";
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Sent", "sent"},           {"Sent Messages", "sent"}, {"Sent Items", "sent"}, {"Envoyés", "sent"},
      {"Drafts", "drafts"},       {"Brouillons", "drafts"},  {"Trash", "trash"},     {"Deleted Messages", "trash"},
      {"Deleted Items", "trash"}, {"Corbeille", "trash"},    {"Junk", "junk"},       {"Spam", "junk"},
      {"Indésirables", "junk"},   {"Archive", "archive"},    {"Archives", "archive"}};
  // The leaf is cut from the raw name, where the delimiter applies, and decoded afterwards,
  // because the known names are written with plain accents.
  const std::string leaf = decode_mailbox_name(leaf_of(name, delimiter));
  for (const auto& [known, use] : kNames) {
    if (same(leaf, known)) return std::string(use);
  }
  return "";
}

// The list is taken as complete: a folder of the account that is not in it is deleted at the end,
// so an empty array removes them all. Everything up to the commit is one transaction, so an error
// on the way leaves nothing committed.
Result<std::vector<MailFolder>> save_folders(TenantScopedConn& conn, std::string_view account_id, const Json& listed) {
  if (!listed.is_array()) return std::unexpected(unreadable("folders"));
  VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection()), db_error);
  std::set<std::string> names;
  std::set<std::string> uses;
  const std::string account(account_id);
  for (const auto& f : listed) {
    // A missing "selectable" counts as true. A folder skipped here does not enter names, so if it
    // was kept before, the deletion below removes it.
    if (!f.is_object() || !f.value("selectable", true)) continue;
    const std::string name = str(f, "name");
    // The set also drops a name listed twice; only its first entry is used.
    if (name.empty() || !names.insert(name).second) continue;
    const std::string delimiter = str(f, "delimiter");
    std::vector<std::string> flags;
    if (const Json& fl = f.value("flags", Json::array()); fl.is_array()) {
      for (const auto& v : fl) {
        if (v.is_string()) flags.push_back(v.get<std::string>());
      }
    }
    std::string use = special_use_of(name, delimiter, flags);
    // One folder per use: a second "Sent" is an ordinary folder.
    if (!use.empty() && !uses.insert(use).second) use.clear();
    // On a known name the new id is ignored and the row keeps its own, together with its UID
    // range, modseq and messages. Replacing the row instead would lose the sync position and start
    // the folder over.
    VX_CHECK(db(conn.execute(
        "INSERT INTO postel_folders (id, tenant_id, account_id, name, display_name, delimiter, "
        "special_use, total, unseen) VALUES (:id, :thex, :account, :name, :display, :delimiter, :use, "
        ":total, :unseen) ON CONFLICT (tenant_id, account_id, name) DO UPDATE SET display_name = "
        "excluded.display_name, delimiter = excluded.delimiter, special_use = excluded.special_use, "
        "total = excluded.total, unseen = excluded.unseen",
        {{":id", new_uuid_v7_hex()},
         {":account", account},
         {":name", name},
         {":display", use == "inbox" ? std::string("INBOX") : decode_mailbox_name(leaf_of(name, delimiter))},
         {":delimiter", delimiter},
         {":use", use},
         {":total", num(f, "messages")},
         {":unseen", num(f, "unseen")}})));
  }
  // Folders the server no longer has go with their messages.
  VX_TRY(auto kept,
         db(conn.query_all("SELECT id, name FROM postel_folders WHERE tenant_id = :thex AND account_id = "
                           ":account",
                           {{":account", account}}, [](const db::Row& r) { return std::pair{r.text(0), r.text(1)}; })));
  // Compares the raw server names, the same text as in the name column, and not the decoded
  // display names.
  for (const auto& [id, name] : kept) {
    if (names.contains(name)) continue;
    VX_CHECK(db(conn.execute("DELETE FROM postel_folders WHERE tenant_id = :thex AND id = :id", {{":id", id}})));
  }
  VX_CHECK(db(tx.commit()));
  return local_folders(conn, account_id);
}

Result<std::vector<MailFolder>> local_folders(TenantScopedConn& conn, std::string_view account_id) {
  return db(conn.query_all(
      fmt::format("SELECT {} FROM postel_folders WHERE tenant_id = :thex AND account_id = :account ORDER BY CASE "
                  "special_use WHEN 'inbox' THEN 0 WHEN 'drafts' THEN 1 WHEN 'sent' THEN 2 WHEN 'archive' THEN 3 "
                  "WHEN 'junk' THEN 4 WHEN 'trash' THEN 5 ELSE 6 END, display_name COLLATE NOCASE, name",
                  kListedRow.list()),
      {{":account", std::string(account_id)}}, kListedRow));
}

Result<FolderState> folder_state(TenantScopedConn& conn, std::string_view folder_id) {
  VX_TRY(auto f, db(conn.query_one(fmt::format("SELECT {} FROM postel_folders WHERE tenant_id = :thex AND id = :id",
                                               kFolderRow.list()),
                                   {{":id", std::string(folder_id)}}, folder_of)));
  if (!f) return std::unexpected(PostelError::not_found("dossier"));
  return std::move(*f);
}

// An account without such a folder is an ordinary case, so the answer is an empty optional and not
// NotFound.
Result<std::optional<FolderState>> special_folder(TenantScopedConn& conn, std::string_view account_id,
                                                  std::string_view special_use) {
  return db(conn.query_one(fmt::format("SELECT {} FROM postel_folders WHERE tenant_id = :thex AND account_id = "
                                       ":account AND special_use = :use LIMIT 1",
                                       kFolderRow.list()),
                           {{":account", std::string(account_id)}, {":use", std::string(special_use)}}, folder_of));
}

// The uidvalidity sent is the one apply_sync later compares with the answer, so both should be
// given the same folder state. Otherwise a reset may be missed or made for nothing.
Json sync_args(const FolderState& f, std::size_t batch, const std::vector<std::uint32_t>& structures) {
  return Json{{"folder", f.name},       {"uidvalidity", f.uidvalidity}, {"low", f.low},   {"high", f.high},
              {"complete", f.complete}, {"modseq", f.modseq},           {"batch", batch}, {"structures", structures}};
}

// Highest UIDs first, so recent messages are settled before old ones. Successive calls move on
// because apply_sync and store_bodies set structure_seen on the rows they handle.
Result<std::vector<std::uint32_t>> structure_unknown(TenantScopedConn& conn, std::string_view folder_id,
                                                     std::size_t limit) {
  return db(
      conn.query_all("SELECT uid FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND "
                     "structure_seen = 0 ORDER BY uid DESC LIMIT :limit",
                     {{":f", std::string(folder_id)}, {":limit", static_cast<std::int64_t>(limit)}},
                     [](const db::Row& r) { return static_cast<std::uint32_t>(r.int64(0)); }));
}

// Expands a set such as "7,1:3" to 1, 2, 3, 7, sorted and without duplicates. An empty text is the
// empty set; a malformed part, a reversed range such as "5:3" or more than cap numbers gives none.
std::optional<std::vector<std::uint32_t>> parse_uid_set(std::string_view text, std::size_t cap) {
  std::vector<std::uint32_t> out;
  auto number = [](std::string_view s) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits must fill the whole part: from_chars stops at the first other character and
    // reports overflow for 4294967296. Zero is no UID.
    if (ec != std::errc() || end != s.data() + s.size() || v == 0) return std::nullopt;
    return v;
  };
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // A trailing comma leaves an empty rest that would end the loop unnoticed, so it is refused
    // here. A leading or doubled comma gives an empty part, which number refuses.
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    const auto colon = part.find(':');
    auto first = number(part.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : number(part.substr(colon + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // Tested before the range is expanded, so "1:4294967295" is refused without filling memory.
    // Numbers are counted as written: "1:2,1:2" counts as four.
    if (out.size() + (static_cast<std::size_t>(*last - *first) + 1) > cap) return std::nullopt;
    // The counter has 64 bits because a range may end at 4294967295; a 32-bit one would wrap to 0
    // there and never finish.
    for (std::uint64_t u = *first; u <= *last; ++u) out.push_back(static_cast<std::uint32_t>(u));
  }
  // apply_sync looks UIDs up with a binary search, which needs this order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Checks the numbers and the present set before opening the transaction, so a bad answer changes
// nothing. Then, in this order: empties the folder on a reset, stores headers, applies flags and
// attachment marks, deletes what the server no longer has, and records the new range and counts.
// All of it commits together, so the stored range never runs ahead of the rows.
Result<MailSyncReport> apply_sync(TenantScopedConn& conn, const FolderState& f, const Json& a) {
  if (!a.is_object()) return std::unexpected(unreadable("sync"));
  // Whole numbers from 0 up; whatever else fails the answer.
  auto number_at = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = a.find(key);
    if (it == a.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A non-negative number may still be held as signed, so the sign is tested before the
    // conversion, which would turn -1 into a huge value.
    const auto v = it->get<std::int64_t>();
    return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  };
  const auto validity = number_at("uidvalidity");
  const auto low = number_at("low");
  const auto high = number_at("high");
  // Equal bounds are allowed and mean an empty range. The 32-bit limit is that of IMAP UIDs, and
  // it keeps the casts to signed 64 bits below exact.
  if (!validity || !low || !high || *low > *high || *high > 0xFFFFFFFFull || *validity > 0xFFFFFFFFull) {
    return std::unexpected(unreadable("sync"));
  }
  // An empty text is a valid answer: the server holds nothing in the range, so the rows kept in it
  // are removed further down.
  const auto present = parse_uid_set(str(a, "present"));
  if (!present) return std::unexpected(unreadable("sync: present"));
  const auto new_low = static_cast<std::int64_t>(*low);
  const auto new_high = static_cast<std::int64_t>(*high);
  MailSyncReport report;
  VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection()), db_error);
  // UIDs mean something only under one uidvalidity. After a change, an old row could share its
  // number with another message, so the folder is emptied before any header is stored, and local
  // flag changes not yet told go with the rows.
  report.reset = flag(a, "reset") || static_cast<std::int64_t>(*validity) != f.uidvalidity;
  if (report.reset) {
    VX_TRY(std::uint64_t gone,
           counted(
               conn.execute("DELETE FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f", {{":f", f.id}})));
    report.removed += static_cast<std::int64_t>(gone);
  }
  if (const Json& headers = a.value("headers", Json::array()); headers.is_array()) {
    for (const auto& h : headers) {
      if (!h.is_object()) continue;
      auto uid = uid_in(h.value("uid", Json()));
      // A message above high lies outside the range about to be recorded, so it is left for a
      // later answer.
      if (!uid || static_cast<std::int64_t>(*uid) > new_high) continue;
      VX_CHECK(insert_header(conn, f, h, *uid));
      // Counts headers taken, including one whose row was already here.
      ++report.added;
    }
  }
  if (const Json& flags = a.value("flags", Json::array()); flags.is_array()) {
    for (const auto& pair : flags) {
      // Each entry is a pair of UID and flags; anything of another shape is passed over.
      if (!pair.is_array() || pair.size() != 2 || !pair[1].is_number_integer()) continue;
      auto uid = uid_in(pair[0]);
      if (!uid) continue;
      // The test on flags_dirty protects a change made here and not yet told. The comparison with
      // the old flags makes the row count one of real changes, since SQLite also counts rows set
      // to the value they had.
      VX_TRY(
          std::uint64_t changed,
          counted(conn.execute("UPDATE postel_messages SET flags = :flags WHERE tenant_id = :thex AND folder_id = :f "
                               "AND uid = :uid AND flags_dirty = 0 AND flags <> :flags",
                               {{":flags", pair[1].get<std::int64_t>() & 63},
                                {":f", f.id},
                                {":uid", static_cast<std::int64_t>(*uid)}})));
      report.updated += static_cast<std::int64_t>(changed);
    }
  }
  // Whether messages hold a file, from their structure; a body here has told already.
  if (const Json& files = a.value("files", Json::array()); files.is_array()) {
    for (const auto& pair : files) {
      if (!pair.is_array() || pair.size() != 2 || !pair[1].is_boolean()) continue;
      auto uid = uid_in(pair[0]);
      if (!uid) continue;
      // A row with its body keeps the mark store_bodies took from the actual parts. structure_seen
      // is set in both cases, so structure_unknown stops returning the message.
      VX_CHECK(
          db(conn.execute("UPDATE postel_messages SET has_attachments = CASE WHEN body_local = 1 THEN "
                          "has_attachments ELSE :has END, structure_seen = 1 WHERE tenant_id = :thex AND "
                          "folder_id = :f AND uid = :uid",
                          {{":has", pair[1].get<bool>()}, {":f", f.id}, {":uid", static_cast<std::int64_t>(*uid)}})));
    }
  }
  // For these no structure could be given. They are marked as seen with has_attachments unchanged,
  // or structure_unknown would return the same messages each time.
  if (const Json& unknown = a.value("filesUnknown", Json::array()); unknown.is_array()) {
    for (const auto& v : unknown) {
      auto uid = uid_in(v);
      if (!uid) continue;
      VX_CHECK(
          db(conn.execute("UPDATE postel_messages SET structure_seen = 1 WHERE tenant_id = :thex AND folder_id = "
                          ":f AND uid = :uid",
                          {{":f", f.id}, {":uid", static_cast<std::int64_t>(*uid)}})));
    }
  }
  // What the range holds on the server is all it holds here.
  VX_TRY(auto local, db(conn.query_all("SELECT uid FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND "
                                       "uid > :low AND uid <= :high",
                                       {{":f", f.id}, {":low", new_low}, {":high", new_high}},
                                       [](const db::Row& r) { return static_cast<std::uint32_t>(r.int64(0)); })));
  // With low 100, high 105 and present "101,103:105", a row with UID 102 is deleted. A row with
  // UID 100 or below is not looked at, because the answer says nothing about it.
  for (auto uid : local) {
    if (std::binary_search(present->begin(), present->end(), uid)) continue;
    VX_TRY(std::uint64_t gone,
           counted(conn.execute("DELETE FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f "
                                "AND uid = :uid",
                                {{":f", f.id}, {":uid", static_cast<std::int64_t>(uid)}})));
    report.removed += static_cast<std::int64_t>(gone);
  }
  // A missing "complete" reads as false, so report.more then tells the caller that there is more
  // to fetch.
  const bool complete = flag(a, "complete");
  report.more = !complete;
  // The counts are taken after the inserts and deletes above and cover the rows kept here, where
  // save_folders wrote the server's own numbers. In SQLite & binds tighter than =, unlike in C, so
  // "flags & 1 = 0" tests the lowest bit, which marks a message as seen. A negative modseq is
  // stored as 0.
  VX_CHECK(
      db(conn.execute("UPDATE postel_folders SET uidvalidity = :v, sync_low = :low, sync_high = :high, "
                      "sync_complete = :complete, modseq = :modseq, synced_at = :now, total = (SELECT count(*) "
                      "FROM postel_messages WHERE folder_id = :id), unseen = (SELECT count(*) FROM "
                      "postel_messages WHERE folder_id = :id AND flags & 1 = 0) WHERE tenant_id = :thex AND id = :id",
                      {{":v", static_cast<std::int64_t>(*validity)},
                       {":low", new_low},
                       {":high", new_high},
                       {":complete", complete},
                       {":modseq", std::max<std::int64_t>(0, num(a, "modseq"))},
                       {":now", now_epoch_ms()},
                       {":id", f.id}})));
  VX_CHECK(db(tx.commit()));
  VX_TRY(auto folders,
         db(conn.query_one(
             fmt::format("SELECT {} FROM postel_folders WHERE tenant_id = :thex AND id = :id", kListedRow.list()),
             {{":id", f.id}}, kListedRow)));
  // If the folder's row is gone by now, the report keeps its default folder and the call still
  // succeeds.
  if (folders) report.folder = std::move(*folders);
  return report;
}

// Pages backwards by date: the first page passes no bound, which becomes the largest integer, and
// the next one passes the date it should continue below. The limit is held between 1 and 500, so 0
// gives one message and 9999 gives 500.
Result<std::vector<MailItem>> list_messages(TenantScopedConn& conn, std::string_view folder_id,
                                            std::optional<std::int64_t> before, std::size_t limit) {
  return db(conn.query_all(fmt::format("SELECT {} FROM postel_messages m WHERE m.tenant_id = :thex AND m.folder_id = "
                                       ":f AND m.date < :before ORDER BY m.date DESC, m.uid DESC LIMIT :limit",
                                       kItemColumns),
                           {{":f", std::string(folder_id)},
                            {":before", before.value_or(INT64_MAX)},
                            {":limit", static_cast<std::int64_t>(std::clamp<std::size_t>(limit, 1, 500))}},
                           kItemRow));
}

namespace {

// The full-text table outer (CROSS JOIN fixes the order): the match runs once. The best matches are
// chosen on their rank and date alone; only those messages' items are read.
const std::string kLocalSearch = fmt::format(
    "WITH best AS (SELECT m.id AS mid, rank AS score, m.date AS date FROM postel_messages_fts "
    "CROSS JOIN postel_messages m ON m.id = postel_messages_fts.rowid "
    "WHERE postel_messages_fts MATCH :q AND m.tenant_id = :thex AND m.account_id = :account AND "
    "(:folder = '' OR m.folder_id = :folder) ORDER BY score, m.date DESC LIMIT :limit) "
    "SELECT {} FROM best CROSS JOIN postel_messages m ON m.id = best.mid ORDER BY best.score, best.date DESC",
    kItemColumns);

}  // namespace

// Text without a letter or digit gives an empty list without a query, since there is nothing to
// match. No folder is passed as an empty text, which switches the folder test off and searches the
// whole account.
Result<std::vector<MailItem>> search_local(TenantScopedConn& conn, std::string_view account_id,
                                           std::optional<std::string> folder_id, std::string_view typed,
                                           std::size_t limit) {
  const auto query = fts_query(typed);
  if (!query) return std::vector<MailItem>{};
  return db(conn.query_all(kLocalSearch,
                           {{":q", *query},
                            {":account", std::string(account_id)},
                            {":folder", folder_id.value_or("")},
                            {":limit", static_cast<std::int64_t>(std::clamp<std::size_t>(limit, 1, 500))}},
                           kItemRow));
}

namespace {

// Probes of the tenant and account index, never a scan: is any message kept of another tenant, or
// of another account of this one?
constexpr std::string_view kOtherMessages =
    "SELECT EXISTS (SELECT 1 FROM postel_messages WHERE tenant_id < :thex) "
    "OR EXISTS (SELECT 1 FROM postel_messages WHERE tenant_id > :thex) "
    "OR EXISTS (SELECT 1 FROM postel_messages WHERE tenant_id = :thex AND account_id < :account) "
    "OR EXISTS (SELECT 1 FROM postel_messages WHERE tenant_id = :thex AND account_id > :account)";

// Every match's score on the index alone (the rank's own function), then the score of the last
// one the search keeps: only the messages scored at least that well are read (those kept, and the
// ones tied with the last, among which the dates choose), never every match.
const std::string kSearchOnTheIndex = fmt::format(
    "WITH scored AS MATERIALIZED (SELECT rowid AS mid, bm25(postel_messages_fts) AS score "
    "  FROM postel_messages_fts WHERE postel_messages_fts MATCH :q), "
    "cut AS (SELECT coalesce((SELECT score FROM scored ORDER BY score LIMIT 1 OFFSET :limit - 1), 1e308) AS score) "
    "SELECT {} FROM scored CROSS JOIN cut CROSS JOIN postel_messages m ON m.id = scored.mid "
    "WHERE scored.score <= cut.score ORDER BY scored.score, m.date DESC LIMIT :limit",
    kItemColumns);

}  // namespace

// A faster search that holds only while the copy has no messages of another account. Its query has
// no tenant or account condition, so the probe before it is what keeps other mail out. No value
// means the shortcut does not apply and search_local has to be used; an empty list means nothing
// matched.
Result<std::optional<std::vector<MailItem>>> search_local_alone(TenantScopedConn& conn, std::string_view account_id,
                                                                std::string_view typed, std::size_t limit) {
  const auto query = fts_query(typed);
  // std::in_place builds an optional that holds an empty list. A plain empty optional would say
  // that the shortcut does not apply.
  if (!query) return std::optional<std::vector<MailItem>>(std::in_place);
  const auto n = static_cast<std::int64_t>(std::clamp<std::size_t>(limit, 1, 500));
  // The probe and the search read one snapshot, so a message of another account cannot slip in.
  std::optional<db::Transaction> read;
  // SQLite does not nest transactions, so one is begun only when none is open; an open one already
  // gives a single view to both queries. The optional is declared outside the block so that the
  // transaction lasts through the search.
  if (!conn.connection().in_transaction()) {
    VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection(), db::TxMode::Deferred), db_error);
    read.emplace(std::move(tx));
  }
  VX_TRY(auto others, db(conn.query_one(kOtherMessages, {{":account", std::string(account_id)}},
                                        [](const db::Row& r) { return r.int64(0) != 0; })));
  // No row from the probe is treated like a yes, so the unfiltered search runs only on a clear no.
  if (!others || *others) return std::nullopt;
  // bm25 gives better matches lower scores. With a limit of 2 and scores -5, -3, -3 and -1, the
  // cut is the second score, -3: three messages are read, and the date chooses between the tied
  // two. With fewer matches than the limit the cut falls back to 1e308 and all of them are read.
  VX_TRY(auto items, db(conn.query_all(kSearchOnTheIndex, {{":q", *query}, {":limit", n}}, kItemRow)));
  return std::optional<std::vector<MailItem>>(std::move(items));
}

Result<MailSearchReach> search_reach(TenantScopedConn& conn, std::string_view account_id,
                                     std::optional<std::string> folder_id) {
  // The first number counts the messages searched, the second those whose body is not here and so
  // cannot match by its text. The coalesce is needed because sum over no rows is NULL.
  VX_TRY(auto reach,
         db(conn.query_one("SELECT count(*), coalesce(sum(body_local = 0), 0) FROM postel_messages WHERE tenant_id = "
                           ":thex AND account_id = :account AND (:folder = '' OR folder_id = :folder)",
                           {{":account", std::string(account_id)}, {":folder", folder_id.value_or("")}},
                           [](const db::Row& r) { return MailSearchReach{r.int64(0), r.int64(1)}; })));
  return reach.value_or(MailSearchReach{});
}

Result<std::vector<FolderEntry>> folder_entries(TenantScopedConn& conn, std::string_view folder_id, std::size_t limit) {
  // In ascending UID order, unlike the lists meant for display. The limit is used as given,
  // without the bounds list_messages applies.
  return db(conn.query_all(
      "SELECT uid, size, date, from_email FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f ORDER BY uid "
      "LIMIT :limit",
      {{":f", std::string(folder_id)}, {":limit", static_cast<std::int64_t>(limit)}}, [](const db::Row& r) {
        return FolderEntry{static_cast<std::uint32_t>(r.int64(0)), r.int64(1), r.int64(2), r.text(3)};
      }));
}

// Stores headers a search on the server found, without moving the folder's range or its counts.
// Such rows may lie at or below low, where apply_sync does not prune until the range reaches them.
// When it then brings the same header, the conflict clause of kInsertMessage keeps the row.
Result<void> keep_found_headers(TenantScopedConn& conn, const FolderState& f, const Json& headers) {
  if (!headers.is_array()) return std::unexpected(unreadable("search"));
  VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection()), db_error);
  for (const auto& h : headers) {
    if (!h.is_object()) continue;
    auto uid = uid_in(h.value("uid", Json()));
    if (!uid) continue;
    VX_CHECK(insert_header(conn, f, h, *uid));
  }
  return db(tx.commit());
}

// A UID with no row is passed over, so the answer may be shorter than the request. It comes newest
// first, not in the order of the UIDs given, and equal dates have no fixed order.
Result<std::vector<MailItem>> items_of_uids(TenantScopedConn& conn, std::string_view folder_id,
                                            const std::vector<std::uint32_t>& uids) {
  std::vector<MailItem> out;
  for (auto uid : uids) {
    VX_TRY(auto item,
           db(conn.query_one(fmt::format("SELECT {} FROM postel_messages m WHERE m.tenant_id = :thex AND "
                                         "m.folder_id = :f AND m.uid = :uid",
                                         kItemColumns),
                             {{":f", std::string(folder_id)}, {":uid", static_cast<std::int64_t>(uid)}}, kItemRow)));
    if (item) out.push_back(std::move(*item));
  }
  std::sort(out.begin(), out.end(), [](const MailItem& x, const MailItem& y) { return x.date > y.date; });
  return out;
}

Result<MessagePlace> message_place(TenantScopedConn& conn, std::int64_t id) {
  VX_TRY(auto row, db(conn.query_one(fmt::format("SELECT {} FROM postel_messages WHERE tenant_id = :thex AND id = :id",
                                                 kPlaceRow.list()),
                                     {{":id", id}}, kPlaceRow)));
  if (!row) return std::unexpected(PostelError::not_found("message"));
  // Until here the folder holds only its id. The argument is a view into the field being replaced,
  // which works because folder_state has finished with it before the new state is assigned.
  VX_TRY(row->folder, folder_state(conn, row->folder.id));
  return std::move(*row);
}

// Finds another copy of a message, as one message may be kept in several folders; besides is the
// row to leave out. With several copies, the lowest row id is returned.
Result<std::optional<std::int64_t>> message_with_id(TenantScopedConn& conn, std::string_view account_id,
                                                    std::string_view message_id, std::int64_t besides) {
  // Messages without a Message-ID are stored with an empty one, so a search for it would take
  // unrelated messages for copies of each other.
  if (message_id.empty()) return std::optional<std::int64_t>();
  return db(
      conn.query_one("SELECT id FROM postel_messages WHERE tenant_id = :thex AND account_id = :account AND "
                     "message_id = :mid AND id <> :besides ORDER BY id LIMIT 1",
                     {{":account", std::string(account_id)}, {":mid", std::string(message_id)}, {":besides", besides}},
                     [](const db::Row& r) { return r.int64(0); }));
}

Result<MailMessage> load_message(TenantScopedConn& conn, std::int64_t id) {
  VX_TRY(auto found,
         db(conn.query_one(fmt::format("SELECT {}, {} FROM postel_messages m WHERE m.tenant_id = :thex AND m.id = :id",
                                       kItemColumns, kOpenedRow.list("m")),
                           {{":id", id}}, [](const db::Row& r) -> Expected<MailMessage, AppError> {
                             // The SELECT lists the item's columns first, so the rest starts at
                             // kItemRow.size(); both orders must change together. This read makes
                             // a fresh message, and the item is put into it afterwards.
                             VX_TRY(MailMessage m, kOpenedRow.read(r, kItemRow.size()));
                             VX_TRY(m.item, kItemRow.read(r));
                             return m;
                           })));
  if (!found) return std::unexpected(PostelError::not_found("message"));
  VX_TRY(found->attachments,
         db(conn.query_all(fmt::format("SELECT {} FROM postel_attachments WHERE tenant_id = :thex AND message_rowid = "
                                       ":id ORDER BY idx",
                                       kAttachmentRow.list()),
                           {{":id", id}}, kAttachmentRow)));
  // Asks the database which parts have a size but no bytes and brings back only their indexes, so
  // no attachment data is loaded to set too_large.
  VX_TRY(auto left,
         db(conn.query_all(fmt::format("SELECT idx FROM postel_attachments WHERE tenant_id = :thex AND message_rowid = "
                                       ":id AND {}",
                                       kLeftOnServer),
                           {{":id", id}}, [](const db::Row& r) { return r.int64(0); })));
  for (auto& a : found->attachments) a.too_large = std::find(left.begin(), left.end(), a.index) != left.end();
  return std::move(*found);
}

// Fills in bodies for messages that already have a row. Calling it again for a message replaces
// its text and attachments. The batch is one transaction: an attachment that cannot be decoded
// fails the call before the commit, while an entry with no usable UID is only skipped.
Result<void> store_bodies(TenantScopedConn& conn, const FolderState& folder, const Json& bodies) {
  if (!bodies.is_array()) return std::unexpected(unreadable("bodies"));
  VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection()), db_error);
  for (const auto& b : bodies) {
    if (!b.is_object()) continue;
    auto uid = uid_in(b.value("uid", Json()));
    if (!uid) continue;
    VX_TRY(auto rowid, db(conn.query_one("SELECT id FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f "
                                         "AND uid = :uid",
                                         {{":f", folder.id}, {":uid", static_cast<std::int64_t>(*uid)}},
                                         [](const db::Row& r) { return r.int64(0); })));
    // The message may have been deleted here while its body was being fetched, and a body alone
    // does not bring it back.
    if (!rowid) continue;
    const std::string text = str(b, "text");
    const Json& files = b.value("attachments", Json::array());
    bool any_file = false;
    // Old attachments go first, so a body stored again leaves none behind and its new ones can
    // number from 0.
    VX_CHECK(db(conn.execute("DELETE FROM postel_attachments WHERE tenant_id = :thex AND message_rowid = :id",
                             {{":id", *rowid}})));
    if (files.is_array()) {
      // Counts only the entries stored, so the indexes have no gaps. It is the number
      // attachment_data is asked for.
      std::int64_t idx = 0;
      for (const auto& file : files) {
        if (!file.is_object()) continue;
        auto data = from_base64(str(file, "data"));
        if (!data) return std::unexpected(unreadable("attachment"));
        const bool inline_part = flag(file, "inline");
        // A part left on the server: described, its size the server's, no bytes.
        const bool too_large = flag(file, "tooLarge");
        // Inline parts do not count: a message whose only file is a logo shown in its text is not
        // marked as having attachments.
        any_file = any_file || !inline_part;
        db::Blob blob(data->begin(), data->end());
        // The size has to be at least 1 for a part left on the server, because kLeftOnServer knows
        // such a part by a size above 0 with no bytes. If the server gave no size, num reads 0 and
        // 1 is stored; a file that is truly empty keeps 0.
        const std::int64_t size =
            too_large ? std::max<std::int64_t>(num(file, "size"), 1) : static_cast<std::int64_t>(blob.size());
        // Any bytes sent along are dropped, or the part would look like one that is here whole.
        if (too_large) blob.clear();
        VX_CHECK(
            db(conn.execute("INSERT INTO postel_attachments (message_rowid, tenant_id, idx, name, content_type, "
                            "content_id, inline, size, data) VALUES (:id, :thex, :idx, :name, :type, :cid, "
                            ":inline, :size, :data)",
                            {{":id", *rowid},
                             {":idx", idx++},
                             {":name", str(file, "name")},
                             {":type", str(file, "contentType")},
                             {":cid", str(file, "contentId")},
                             {":inline", inline_part},
                             {":size", size},
                             {":data", blob}})));
      }
    }
    // Setting body_local and structure_seen takes the message out of what without_body and
    // structure_unknown return. has_attachments now comes from the parts themselves, and
    // apply_sync leaves it alone from here on. Flags changed here and not yet told are kept.
    VX_CHECK(db(conn.execute(
        "UPDATE postel_messages SET body_local = 1, body_text = :text, body_html = :html, "
        "snippet = :snippet, has_attachments = :files, structure_seen = 1, flags = CASE WHEN flags_dirty = 1 THEN "
        "flags ELSE :flags END WHERE tenant_id = :thex AND id = :id",
        {{":text", text},
         {":html", str(b, "html")},
         {":snippet", snippet_of(text)},
         {":files", any_file},
         {":flags", num(b, "flags") & 63},
         {":id", *rowid}})));
  }
  return db(tx.commit());
}

// Newest messages first. As store_bodies marks what it fills, calling this again moves on to older
// ones.
Result<std::vector<std::uint32_t>> without_body(TenantScopedConn& conn, std::string_view folder_id, std::size_t limit) {
  return db(
      conn.query_all("SELECT uid FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND body_local = "
                     "0 ORDER BY date DESC, uid DESC LIMIT :limit",
                     {{":f", std::string(folder_id)}, {":limit", static_cast<std::int64_t>(limit)}},
                     [](const db::Row& r) { return static_cast<std::uint32_t>(r.int64(0)); }));
}

// Keeps the order of the UIDs given. A message of exactly that many bytes is not included, nor is
// a UID with no row; a message whose header gave no size is kept as 0 and so does not count as
// large.
Result<std::vector<std::uint32_t>> larger_than(TenantScopedConn& conn, std::string_view folder_id,
                                               const std::vector<std::uint32_t>& uids, std::int64_t bytes) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t uid : uids) {
    VX_TRY(auto size, db(conn.query_one(
                          "SELECT size FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND uid = :uid",
                          {{":f", std::string(folder_id)}, {":uid", static_cast<std::int64_t>(uid)}},
                          [](const db::Row& r) { return r.int64(0); })));
    if (size && *size > bytes) out.push_back(uid);
  }
  return out;
}

Result<StoredPart> attachment_data(TenantScopedConn& conn, std::int64_t message_id, std::int64_t index) {
  VX_TRY(auto part, db(conn.query_one(fmt::format("SELECT {} FROM postel_attachments WHERE tenant_id = :thex AND "
                                                  "message_rowid = :id AND idx = :idx",
                                                  kPartRow.list()),
                                      {{":id", message_id}, {":idx", index}}, kPartRow)));
  if (!part) return std::unexpected(PostelError::not_found("pièce jointe"));
  // The rule of kLeftOnServer, applied to the row just read: no bytes with a size means the part
  // is still on the server, no bytes with size 0 means an empty file.
  part->too_large = part->size > 0 && part->data.empty();
  return std::move(*part);
}

// Changes flags here first and marks the rows dirty, so that the server can be told later. Bits
// are added before others are removed: flags 5 with add 2 and remove 1 become 7, then 6. A bit
// given in both ends up cleared.
Result<void> change_flags(TenantScopedConn& conn, const std::vector<std::int64_t>& ids, std::int64_t add,
                          std::int64_t remove) {
  VX_TRY_AS(auto tx, db::Transaction::begin(conn.connection()), db_error);
  for (auto id : ids) {
    VX_TRY(std::uint64_t n,
           counted(conn.execute("UPDATE postel_messages SET flags = (flags | :add) & ~:remove, flags_dirty "
                                "= 1 WHERE tenant_id = :thex AND id = :id",
                                {{":add", add & 63}, {":remove", remove & 63}, {":id", id}})));
    // One unknown id fails the whole call before the commit, so the ids already handled are not
    // changed on their own.
    if (n == 0) return std::unexpected(PostelError::not_found("message"));
  }
  // Has to follow the loop, which marks each changed row dirty; that is how the folders to recount
  // are found. Folders with older changes not yet told are recounted as well, which costs time but
  // gives the same right number.
  VX_CHECK(
      db(conn.execute("UPDATE postel_folders SET unseen = (SELECT count(*) FROM postel_messages m WHERE "
                      "m.folder_id = postel_folders.id AND m.flags & 1 = 0) WHERE tenant_id = :thex AND id IN "
                      "(SELECT folder_id FROM postel_messages WHERE flags_dirty = 1 AND tenant_id = :thex)")));
  return db(tx.commit());
}

// Gives each message's full set of flags and not the difference, so telling the server means
// setting them to this value. The rows stay dirty until flags_told is called.
Result<std::vector<std::pair<std::uint32_t, std::int64_t>>> dirty_flags(TenantScopedConn& conn,
                                                                        std::string_view folder_id) {
  return db(
      conn.query_all("SELECT uid, flags FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND "
                     "flags_dirty = 1 ORDER BY uid",
                     {{":f", std::string(folder_id)}},
                     [](const db::Row& r) { return std::pair{static_cast<std::uint32_t>(r.int64(0)), r.int64(1)}; }));
}

// To be called once the server has taken the flags, because from here its own flags overwrite
// these rows again. No transaction is opened: if a statement fails midway and the caller holds
// none, the remaining rows stay dirty and are handed out again.
Result<void> flags_told(TenantScopedConn& conn, std::string_view folder_id, const std::vector<std::uint32_t>& uids) {
  for (auto uid : uids) {
    VX_CHECK(
        db(conn.execute("UPDATE postel_messages SET flags_dirty = 0 WHERE tenant_id = :thex AND folder_id = :f "
                        "AND uid = :uid",
                        {{":f", std::string(folder_id)}, {":uid", static_cast<std::int64_t>(uid)}})));
  }
  return {};
}

// Removes the rows and then recounts the folder from what is left, so the recount has to come
// last. A UID with no row is passed over, and the folder's UID range is not touched.
Result<void> remove_messages(TenantScopedConn& conn, std::string_view folder_id,
                             const std::vector<std::uint32_t>& uids) {
  for (auto uid : uids) {
    VX_CHECK(db(conn.execute("DELETE FROM postel_messages WHERE tenant_id = :thex AND folder_id = :f AND uid = :uid",
                             {{":f", std::string(folder_id)}, {":uid", static_cast<std::int64_t>(uid)}})));
  }
  return db(
      conn.execute("UPDATE postel_folders SET total = (SELECT count(*) FROM postel_messages WHERE folder_id = "
                   ":f), unseen = (SELECT count(*) FROM postel_messages WHERE folder_id = :f AND flags & 1 = 0) "
                   "WHERE tenant_id = :thex AND id = :f",
                   {{":f", std::string(folder_id)}}));
}

}  // namespace vx::postel
