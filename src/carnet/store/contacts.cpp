/*
 * Keeps address books and their contacts in SQLite, for the user's commands and for the CardDAV
 * synchronisation. A contact typed by the user passes contact_of, then insert_contact or
 * update_contact, which rebuild its search_key along with the row; imported and server cards join
 * at that second step. The dav_state column links the two sides: 'dirty' is a card written here
 * for a CardDAV book, 'deleted' a tombstone hidden from ordinary reads, and null a card with
 * nothing to send. Completion selects broadly in SQL on search_key, then ranks in C++. Writes made
 * of several statements run in one WriteScope.
 */
#include "carnet/store/contacts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <type_traits>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"

namespace vx::carnet {

namespace {

CarnetError db_error(const AppError& e) { return CarnetError::database(e.message); }

// Carries a database result over to this module's error type: a failure returns early as a
// CarnetError with the same message, a value is moved out. The void case has no value to move,
// hence the separate branch.
template <class T>
Result<T> on_db(Expected<T, AppError> r) {
  VX_CHECK_AS(r, db_error);
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// The elements of a JSON array column that read as T; anything else is skipped.
template <class T>
std::vector<T> array_of(std::string_view text) {
  std::vector<T> out;
  auto j = parse_json(text);
  // Text that is not JSON, or is not an array, reads as an empty list, so one unreadable column
  // does not fail the whole row.
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    } else if (auto d = decode_json<T>(v)) {
      out.push_back(std::move(*d));
    }
  }
  return out;
}

// Column readers given to kContactRow for the columns that hold a JSON array instead of a plain
// value.
std::vector<ContactValue> values_col(db::RowReader& r, int i) { return array_of<ContactValue>(r.text(i)); }
std::vector<std::string> texts_col(db::RowReader& r, int i) { return array_of<std::string>(r.text(i)); }

std::string json_text(const std::vector<ContactValue>& v) {
  // Starting from an explicit array makes an empty list come out as [], which array_of and
  // json_each both read as no elements.
  Json a = Json::array();
  for (const auto& x : v) a.push_back(encode_json(x));
  return a.dump();
}
std::string json_text(const std::vector<std::string>& v) { return Json(v).dump(); }

// The count is computed at each read and leaves tombstones out. The test is IS NOT because
// dav_state is null for a settled card: with <> the comparison would give null and those cards
// would not be counted.
const auto kBookRow = db::row_shape<AddressBook>(
    db::col("id", &AddressBook::id), db::col("kind", &AddressBook::kind), db::col("name", &AddressBook::name),
    db::col("account_id", &AddressBook::account_id), db::col("collected", &AddressBook::collected),
    db::col("url", &AddressBook::url), db::col("server_url", &AddressBook::server_url),
    db::col("username", &AddressBook::username), db::col("last_sync_at", &AddressBook::last_sync_at),
    db::col("last_error", &AddressBook::last_error),
    db::col("(SELECT COUNT(*) FROM carnet_contacts c WHERE c.tenant_id = carnet_books.tenant_id AND c.book_id = "
            "carnet_books.id AND c.dav_state IS NOT 'deleted') AS contact_count",
            &AddressBook::contact_count));

// Holds the columns a Contact shows. The storage columns href, etag, dav_state and extra are not
// part of it; kBookCards appends them for the callers that need them.
const auto kContactRow = db::row_shape<Contact>(
    db::col("id", &Contact::id), db::col("book_id", &Contact::book_id), db::col("uid", &Contact::uid),
    db::col("kind", &Contact::kind), db::col("full_name", &Contact::full_name),
    db::col("given_name", &Contact::given_name), db::col("family_name", &Contact::family_name),
    db::col("organization", &Contact::organization), db::col("title", &Contact::title), db::col("note", &Contact::note),
    db::col("birthday", &Contact::birthday), db::col("emails", &Contact::emails, values_col),
    db::col("phones", &Contact::phones, values_col), db::col("members", &Contact::members, texts_col),
    db::col("use_count", &Contact::use_count), db::col("updated_at", &Contact::updated_at));

// Ordinary books have collected = 0 and so come before the collected ones, each group from oldest
// to newest.
const std::string kListBooks =
    fmt::format("SELECT {} FROM carnet_books WHERE tenant_id = :thex ORDER BY collected, created_at", kBookRow.list());
const std::string kGetBook =
    fmt::format("SELECT {} FROM carnet_books WHERE tenant_id = :thex AND id = :id", kBookRow.list());
constexpr std::string_view kInsertBook =
    "INSERT INTO carnet_books (id, tenant_id, kind, name, account_id, collected, url, server_url, username, login_id, "
    "created_at) VALUES (:id, :thex, :kind, :name, :account, :collected, :url, :server, :username, :login, :now)";
constexpr std::string_view kRenameBook = "UPDATE carnet_books SET name = :name WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kBookLogin = "SELECT login_id FROM carnet_books WHERE tenant_id = :thex AND id = :id";
// Several books may share one login; delete_book runs this after its deletion to learn whether the
// password is still needed.
constexpr std::string_view kLoginUsers =
    "SELECT COUNT(*) FROM carnet_books WHERE tenant_id = :thex AND login_id = :login";
constexpr std::string_view kDeleteBookContacts =
    "DELETE FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :id";
constexpr std::string_view kDeleteBook = "DELETE FROM carnet_books WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kCollectedBook =
    "SELECT id FROM carnet_books WHERE tenant_id = :thex AND account_id = :account AND collected = 1 LIMIT 1";

// A null :book turns the book filter off, so the same statement lists one book or all of them.
const std::string kListContacts = fmt::format(
    "SELECT {} FROM carnet_contacts WHERE tenant_id = :thex AND (:book IS NULL OR book_id = :book) "
    "AND dav_state IS NOT 'deleted' ORDER BY full_name COLLATE NOCASE, id",
    kContactRow.list());
const std::string kGetContact =
    fmt::format("SELECT {} FROM carnet_contacts WHERE tenant_id = :thex AND id = :id AND dav_state IS NOT 'deleted'",
                kContactRow.list());
// The four columns after the shape's list are read by position in book_cards, so their order must
// match there. Tombstones are returned as well, unlike in kListContacts.
const std::string kBookCards = fmt::format(
    "SELECT {}, href, etag, dav_state, extra FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :book",
    kContactRow.list());
constexpr std::string_view kInsertContact =
    "INSERT INTO carnet_contacts (id, tenant_id, book_id, uid, kind, full_name, given_name, family_name, "
    "organization, title, note, birthday, emails, phones, members, extra, search_key, href, etag, dav_state, "
    "created_at, updated_at) VALUES (:id, :thex, :book, :uid, :kind, :full_name, :given_name, :family_name, "
    ":organization, :title, :note, :birthday, :emails, :phones, :members, :extra, :search_key, :href, :etag, "
    ":state, :now, :now)";
// A null :href or :etag keeps the stored one, so an edit made here does not lose the card's place
// on the server. dav_state has no such fallback: null clears it. uid, book_id and created_at are
// left as they were.
constexpr std::string_view kUpdateContact =
    "UPDATE carnet_contacts SET kind = :kind, full_name = :full_name, given_name = :given_name, family_name = "
    ":family_name, organization = :organization, title = :title, note = :note, birthday = :birthday, emails = "
    ":emails, phones = :phones, members = :members, extra = :extra, search_key = :search_key, href = "
    "coalesce(:href, href), etag = coalesce(:etag, etag), dav_state = :state, updated_at = :now "
    "WHERE tenant_id = :thex AND id = :id";
// Finds a contact together with the kind of its book, which decides how a write is recorded.
// Callers read by position: href is 1, kind 2 and extra 3.
constexpr std::string_view kContactPlace =
    "SELECT c.id, c.href, b.kind, c.extra FROM carnet_contacts c JOIN carnet_books b ON b.id = c.book_id AND "
    "b.tenant_id = c.tenant_id WHERE c.tenant_id = :thex AND c.id = :id AND c.dav_state IS NOT 'deleted'";
// Tombstones are not excluded, so a card that comes back with the UID of a deleted one updates
// that row, and its new dav_state makes it visible again.
constexpr std::string_view kByUid =
    "SELECT id, extra FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :book AND uid = :uid";
constexpr std::string_view kByHref =
    "SELECT id FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :book AND href = :href";
constexpr std::string_view kMarkDeleted =
    "UPDATE carnet_contacts SET dav_state = 'deleted', updated_at = :now WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kDeleteContact = "DELETE FROM carnet_contacts WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kDeleteAtHref =
    "DELETE FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :book AND href = :href";
constexpr std::string_view kMarkSent =
    "UPDATE carnet_contacts SET href = :href, etag = :etag, dav_state = NULL WHERE tenant_id = :thex AND id = :id";
// A null token keeps the last one, while a null error clears the previous error. last_sync_at
// moves in both cases.
constexpr std::string_view kSetSync =
    "UPDATE carnet_books SET sync_token = coalesce(:token, sync_token), last_sync_at = :now, last_error = :error "
    "WHERE tenant_id = :thex AND id = :id";
// The test on kind makes the id of a local book look absent, which dav_book reports as not found.
constexpr std::string_view kDavBook =
    "SELECT id, url, server_url, username, login_id, sync_token FROM carnet_books WHERE tenant_id = :thex AND id = "
    ":id AND kind = 'carddav'";

// Completion: the candidates whose folded names or addresses hold the text's characters in order,
// most used first.
const std::string kCandidates = fmt::format(
    "SELECT {} FROM carnet_contacts WHERE tenant_id = :thex AND dav_state IS NOT 'deleted' AND search_key LIKE "
    ":pattern ESCAPE '\\' ORDER BY use_count DESC, last_used_at DESC, full_name LIMIT 400",
    kContactRow.list());
// json_each turns one bound JSON array into rows, so a group of any size needs a single parameter.
// The rows come in no set order; complete_recipients sorts them.
const std::string kMembersOf = fmt::format(
    "SELECT {} FROM carnet_contacts WHERE tenant_id = :thex AND book_id = :book AND dav_state IS NOT 'deleted' AND "
    "uid IN (SELECT value FROM json_each(:uids))",
    kContactRow.list());
// SQLite's built-in lower() folds ASCII letters only, so callers must pass :email through
// ascii_lower for both sides to agree. The search covers all the tenant's books, and the most used
// contact wins when several hold the address.
constexpr std::string_view kHasAddress =
    "SELECT c.id FROM carnet_contacts c, json_each(c.emails) e WHERE c.tenant_id = :thex AND c.dav_state IS NOT "
    "'deleted' AND lower(json_extract(e.value, '$.value')) = :email ORDER BY c.use_count DESC LIMIT 1";
constexpr std::string_view kCountUse =
    "UPDATE carnet_contacts SET use_count = use_count + 1, last_used_at = :now WHERE tenant_id = :thex AND id = :id";

// Builds the text that kCandidates searches. It must be folded by the same function as the typed
// text, or accents and case would stop matching. Fields are joined by line breaks, yet a LIKE
// pattern can still match across them, which is one reason match_rank checks again.
std::string search_key_of(const Contact& c) {
  std::string key = c.full_name + "\n" + c.given_name + "\n" + c.family_name + "\n" + c.organization;
  for (const auto& e : c.emails) key += "\n" + e.value;
  return fold_for_search(key);
}

// The contact of `input`, its texts trimmed and its name given by its parts or its address when
// it has none of its own.
Result<Contact> contact_of(const ContactInput& input) {
  Contact c;
  // An empty kind counts as an individual; a value other than the two known ones is refused and
  // not stored.
  c.kind = input.kind.empty() ? "individual" : input.kind;
  if (c.kind != "individual" && c.kind != "group")
    return std::unexpected(CarnetError::invalid_input("kind : individual ou group"));
  c.given_name = vx::trimmed(input.given_name);
  c.family_name = vx::trimmed(input.family_name);
  c.full_name = vx::trimmed(input.full_name);
  c.organization = vx::trimmed(input.organization);
  c.title = vx::trimmed(input.title);
  c.note = input.note;
  c.birthday = vx::trimmed(input.birthday);
  for (const auto& e : input.emails) {
    ContactValue v{vx::trimmed(e.value), vx::trimmed(e.type), e.pref};
    // Blank addresses are dropped before the check, so an empty line of a form is not an error.
    if (v.value.empty()) continue;
    // An address needs an "@" and none of the characters that delimit mailboxes in a recipient
    // field, since mailbox_of later writes it between angle brackets unescaped. After trimming, "a
    // b@c" is still refused for its inner space.
    if (v.value.find('@') == std::string::npos || v.value.find_first_of(" <>,;\"\r\n") != std::string::npos)
      return std::unexpected(CarnetError::invalid_input("adresse invalide : " + v.value));
    c.emails.push_back(std::move(v));
  }
  for (const auto& p : input.phones) {
    ContactValue v{vx::trimmed(p.value), vx::trimmed(p.type), p.pref};
    if (!v.value.empty()) c.phones.push_back(std::move(v));
  }
  c.members = input.members;
  // The outer trim covers a missing part: given name "Ada" with no family name gives "Ada " and
  // then "Ada". The first address is the next fallback, and with none the contact is refused.
  if (c.full_name.empty()) c.full_name = vx::trimmed(c.given_name + " " + c.family_name);
  if (c.full_name.empty() && !c.emails.empty()) c.full_name = c.emails.front().value;
  if (c.full_name.empty()) return std::unexpected(CarnetError::invalid_input("un nom ou une adresse est attendu"));
  return c;
}

// Binds what insert and update have in common, including the search key, so that it cannot lag
// behind the names and addresses. The caller adds :id, :href, :etag and :state, and for an insert
// also :book and :uid.
db::Params contact_params(const Contact& c, const std::vector<std::string>& extra) {
  return {{":kind", c.kind},
          {":full_name", c.full_name},
          {":given_name", c.given_name},
          {":family_name", c.family_name},
          {":organization", c.organization},
          {":title", c.title},
          {":note", c.note},
          {":birthday", c.birthday},
          {":emails", json_text(c.emails)},
          {":phones", json_text(c.phones)},
          {":members", json_text(c.members)},
          {":extra", json_text(extra)},
          {":search_key", search_key_of(c)},
          {":now", now_epoch_ms()}};
}

// Absent becomes SQL null, not an empty text: the coalesce in kUpdateContact and kSetSync keeps
// the stored value for null, but would write an empty text over it.
db::Value opt_value(const std::optional<std::string>& s) {
  if (!s) return db::Value(nullptr);
  return db::Value(*s);
}

// Returns the id of the new row. That id is internal; the uid is what identifies the card in a
// .vcf file and on a server.
Result<std::string> insert_contact(TenantScopedConn& conn, std::string_view book_id, Contact c,
                                   const std::vector<std::string>& extra, const std::optional<std::string>& href,
                                   const std::optional<std::string>& etag, const std::optional<std::string>& state) {
  std::string id = new_uuid_v7_hex();
  // A uid that came with the card is kept, because import_cards and take_server_card find the row
  // again by it. Only a contact without one gets a new one.
  if (c.uid.empty()) c.uid = uuid_hyphenated(new_uuid_v7_at(now_epoch_ms()));
  db::Params p = contact_params(c, extra);
  p.emplace_back(":id", id);
  p.emplace_back(":book", std::string(book_id));
  p.emplace_back(":uid", c.uid);
  p.emplace_back(":href", opt_value(href));
  p.emplace_back(":etag", opt_value(etag));
  p.emplace_back(":state", opt_value(state));
  VX_CHECK(on_db(conn.execute(kInsertContact, p)));
  return id;
}

// Rewrites the whole content of a row, so `extra` must be passed even when it has not changed. An
// id that matches no row changes nothing and is not an error here; callers look the row up first.
Result<void> update_contact(TenantScopedConn& conn, std::string_view id, const Contact& c,
                            const std::vector<std::string>& extra, const std::optional<std::string>& href,
                            const std::optional<std::string>& etag, const std::optional<std::string>& state) {
  db::Params p = contact_params(c, extra);
  p.emplace_back(":id", std::string(id));
  p.emplace_back(":href", opt_value(href));
  p.emplace_back(":etag", opt_value(etag));
  p.emplace_back(":state", opt_value(state));
  VX_CHECK(on_db(conn.execute(kUpdateContact, p)));
  return {};
}

std::vector<std::string> extra_of(const db::Row& r, int i) { return array_of<std::string>(r.text(i)); }

std::string mailbox_of(std::string_view name, std::string_view email) {
  // With no name, or a name that is just the address, the mailbox is the bare address.
  if (name.empty() || name == email) return std::string(email);
  // Characters with a meaning in a recipient field force quotes: the name Sales, North becomes
  // "Sales, North", so that its comma does not split the list. Quotes and backslashes inside get a
  // backslash, which written_from_text removes.
  const bool plain = name.find_first_of("\",;<>@()[]:\\.") == std::string_view::npos;
  if (plain) return fmt::format("{} <{}>", name, email);
  std::string quoted;
  for (char ch : name) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return fmt::format("\"{}\" <{}>", quoted, email);
}

// Makes the LIKE wildcards literal: "50%" becomes "50\%". The backslash must stay the character
// named by ESCAPE in kCandidates.
std::string like_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The folded text's characters in order with anything between them, as a LIKE pattern: what
// may match, which match_rank then judges.
std::string like_pattern(std::string_view q) {
  // "ann" becomes "%a%n%n%". The text is cut by UTF-8 sequence, so that no wildcard lands in the
  // middle of a character.
  std::string out = "%";
  for (std::size_t i = 0; i < q.size();) {
    std::size_t n = vx::utf8_sequence_at(q, i);
    // A byte that starts no valid sequence is taken alone; with a step of 0 the loop would not
    // end.
    if (n == 0) n = 1;
    out += like_escaped(q.substr(i, n));
    out += '%';
    i += n;
  }
  return out;
}

// A word starts at the beginning or just after an ASCII character that is neither letter nor
// digit: in "jean-paul", positions 0 and 5. Bytes from 0x80 up belong to words, so an accented
// letter does not split one. The cast matters because isalnum is undefined for negative values.
bool word_start_at(std::string_view s, std::size_t at) {
  if (at == 0) return true;
  const unsigned char before = static_cast<unsigned char>(s[at - 1]);
  return before < 0x80 && !std::isalnum(before);
}

// Whether `q`'s characters come in order inside one word of `s`, the first one starting it
// ("ele" in "elodie").
bool in_one_word(std::string_view s, std::string_view q) {
  for (std::size_t start = 0; start < s.size(); ++start) {
    // Each word start whose first byte equals that of `q` is tried in turn.
    if (!word_start_at(s, start) || s.compare(start, 1, q, 0, 1) != 0) continue;
    std::size_t k = 0;
    // Takes the earliest match for each character, which is enough to know whether they all come
    // in order. For "ele" in "elodie" it uses positions 0, 1 and 5.
    for (std::size_t i = start; i < s.size() && k < q.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // An apostrophe does not end the word here, although word_start_at lets a word begin after
      // one. As a space does end it, a typed text of several words cannot match this way.
      if (c < 0x80 && !std::isalnum(c) && c != '\'' && i > start) break;  // the word ends
      if (s[i] == q[k]) ++k;
    }
    if (k == q.size()) return true;
  }
  return false;
}

// How well a folded text matches: 0 a word of the name starts with it, 1 the address does, 2 a
// word of the address does, 3 it is inside either, 4 its letters come in order in a word of the
// name starting with its first; -1 not at all.
int match_rank(std::string_view folded_name, std::string_view folded_email, std::string_view q) {
  // Looks at each occurrence, not just the first: "an" in "jean anne" is found at 2, inside a
  // word, then at 5, where a word starts.
  auto word_start = [&](std::string_view s) {
    for (std::size_t at = s.find(q); at != std::string_view::npos; at = s.find(q, at + 1)) {
      if (word_start_at(s, at)) return true;
    }
    return false;
  };
  // Tests go from best to weakest and the first that holds decides. `q` must not be empty, since
  // an empty text would match at once. Groups pass an empty address, so for them the address tests
  // fail.
  if (word_start(folded_name)) return 0;
  if (folded_email.starts_with(q)) return 1;
  if (word_start(folded_email)) return 2;
  if (folded_name.find(q) != std::string_view::npos || folded_email.find(q) != std::string_view::npos) return 3;
  if (in_one_word(folded_name, q)) return 4;
  return -1;
}

}  // namespace

Result<std::vector<AddressBook>> list_books(TenantScopedConn& conn) {
  return on_db(conn.query_all(kListBooks, {}, kBookRow));
}

// Serves as the existence check too: save_contact and import_cards call it before writing, so an
// unknown book is NotFound before a contact is inserted.
Result<AddressBook> get_book(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto b, on_db(conn.query_one(kGetBook, {{":id", std::string(id)}}, kBookRow)));
  if (!b) return std::unexpected(CarnetError::not_found("carnet d'adresses"));
  return std::move(*b);
}

// An empty kind makes a local book. login_id is a separate argument because AddressBook has no
// field for it; the book is then read back, so the caller gets the stored record.
Result<AddressBook> create_book(TenantScopedConn& conn, const AddressBook& b,
                                const std::optional<std::string>& login_id) {
  const std::string name = vx::trimmed(b.name);
  if (name.empty()) return std::unexpected(CarnetError::invalid_input("nom vide"));
  const std::string id = new_uuid_v7_hex();
  VX_CHECK(on_db(conn.execute(kInsertBook, {{":id", id},
                                            {":kind", b.kind.empty() ? std::string("local") : b.kind},
                                            {":name", name},
                                            {":account", opt_value(b.account_id)},
                                            {":collected", static_cast<std::int64_t>(b.collected ? 1 : 0)},
                                            {":url", opt_value(b.url)},
                                            {":server", opt_value(b.server_url)},
                                            {":username", opt_value(b.username)},
                                            {":login", opt_value(login_id)},
                                            {":now", now_epoch_ms()}})));
  return get_book(conn, id);
}

Result<AddressBook> rename_book(TenantScopedConn& conn, std::string_view id, std::string_view name) {
  const std::string n = vx::trimmed(name);
  if (n.empty()) return std::unexpected(CarnetError::invalid_input("nom vide"));
  VX_TRY(std::uint64_t changed, on_db(conn.execute(kRenameBook, {{":id", std::string(id)}, {":name", n}})));
  if (changed == 0) return std::unexpected(CarnetError::not_found("carnet d'adresses"));
  return get_book(conn, id);
}

// Returns the login whose password is no longer needed, or nothing. Deletion and count share one
// scope, and an early return leaves it uncommitted.
Result<std::optional<std::string>> delete_book(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(db::WriteScope scope, on_db(db::WriteScope::open(conn.connection())));
  VX_TRY(auto login,
         on_db(conn.query_one(kBookLogin, {{":id", std::string(id)}}, [](const db::Row& r) { return r.opt_text(0); })));
  // Two levels of optional: the outer one is empty when there is no such book, the inner one when
  // the book has no login.
  if (!login) return std::unexpected(CarnetError::not_found("carnet d'adresses"));
  VX_CHECK(on_db(conn.execute(kDeleteBookContacts, {{":id", std::string(id)}})));
  VX_CHECK(on_db(conn.execute(kDeleteBook, {{":id", std::string(id)}})));
  std::optional<std::string> unused;
  // Counted after the deletion, so this book is no longer included. With two books on one login,
  // deleting the first finds 1 user and returns nothing; deleting the second finds 0 and returns
  // the login.
  if (*login) {
    VX_TRY(auto users,
           on_db(conn.query_one(kLoginUsers, {{":login", **login}}, [](const db::Row& r) { return r.int64(0); })));
    if (users.value_or(0) == 0) unused = **login;
  }
  VX_CHECK(on_db(scope.commit()));
  return unused;
}

Result<std::vector<Contact>> list_contacts(TenantScopedConn& conn, const std::optional<std::string>& book_id) {
  return on_db(conn.query_all(kListContacts, {{":book", opt_value(book_id)}}, kContactRow));
}

Result<Contact> get_contact(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto c, on_db(conn.query_one(kGetContact, {{":id", std::string(id)}}, kContactRow)));
  if (!c) return std::unexpected(CarnetError::not_found("contact"));
  return std::move(*c);
}

Result<Contact> save_contact(TenantScopedConn& conn, std::string_view book_id, const std::optional<std::string>& id,
                             const ContactInput& input) {
  VX_TRY(Contact c, contact_of(input));
  // Without an id a contact is created in book_id. With one, book_id is not used: the contact
  // stays in its book, and that book's kind decides the state.
  if (!id) {
    VX_TRY(AddressBook book, get_book(conn, book_id));
    // In a CardDAV book the new card is marked as waiting to be sent; a local book has nothing to
    // send, so the state stays null.
    const std::optional<std::string> state =
        book.kind == "carddav" ? std::optional<std::string>("dirty") : std::nullopt;
    VX_TRY(std::string made, insert_contact(conn, book.id, c, {}, std::nullopt, std::nullopt, state));
    return get_contact(conn, made);
  }
  struct Place {
    std::string kind;
    std::vector<std::string> extra;
  };
  VX_TRY(auto place, on_db(conn.query_one(kContactPlace, {{":id", *id}},
                                          [](const db::Row& r) { return Place{r.text(2), extra_of(r, 3)}; })));
  if (!place) return std::unexpected(CarnetError::not_found("contact"));
  const std::optional<std::string> state =
      place->kind == "carddav" ? std::optional<std::string>("dirty") : std::nullopt;
  // ContactInput has no `extra`, so the stored one is passed back; an empty list here would erase
  // it. The null href and etag keep the stored ones.
  VX_CHECK(update_contact(conn, *id, c, place->extra, std::nullopt, std::nullopt, state));
  return get_contact(conn, *id);
}

Result<void> delete_contact(TenantScopedConn& conn, std::string_view id) {
  struct Place {
    std::optional<std::string> href;
    std::string kind;
  };
  VX_TRY(auto place, on_db(conn.query_one(kContactPlace, {{":id", std::string(id)}},
                                          [](const db::Row& r) { return Place{r.opt_text(1), r.text(2)}; })));
  if (!place) return std::unexpected(CarnetError::not_found("contact"));
  // A card with an href has been on the server, so its row stays as a tombstone that tells the
  // synchronisation what to delete there. A card never sent, or one in a local book, has nothing
  // to announce and its row goes at once.
  if (place->kind == "carddav" && place->href) {
    VX_CHECK(on_db(conn.execute(kMarkDeleted, {{":id", std::string(id)}, {":now", now_epoch_ms()}})));
  } else {
    VX_CHECK(on_db(conn.execute(kDeleteContact, {{":id", std::string(id)}})));
  }
  return {};
}

// All cards are written in one scope, so a database error part way leaves the scope uncommitted.
// Cards refused while reading are already in `cards.errors` and do not stop the others.
Result<VcfImportReport> import_cards(TenantScopedConn& conn, std::string_view book_id, ReadCards cards) {
  VX_TRY(AddressBook book, get_book(conn, book_id));
  const std::optional<std::string> state = book.kind == "carddav" ? std::optional<std::string>("dirty") : std::nullopt;
  VcfImportReport report;
  report.errors = std::move(cards.errors);
  VX_TRY(db::WriteScope scope, on_db(db::WriteScope::open(conn.connection())));
  for (Card& card : cards.cards) {
    std::optional<std::string> existing;
    // A card without a UID cannot be matched and is added each time it is imported. One with a UID
    // also matches cards written earlier in the same import: two cards with the same new UID count
    // as one added and one updated.
    if (!card.contact.uid.empty()) {
      VX_TRY(auto row, on_db(conn.query_one(kByUid, {{":book", book.id}, {":uid", card.contact.uid}},
                                            [](const db::Row& r) { return r.text(0); })));
      existing = std::move(row);
    }
    if (existing) {
      // The imported card replaces content and `extra`, while the null href and etag leave its
      // place on the server unchanged.
      VX_CHECK(update_contact(conn, *existing, card.contact, card.extra, std::nullopt, std::nullopt, state));
      ++report.updated;
    } else {
      VX_CHECK(insert_contact(conn, book.id, card.contact, card.extra, std::nullopt, std::nullopt, state));
      ++report.added;
    }
  }
  VX_CHECK(on_db(scope.commit()));
  return report;
}

// Writes the cards of one book, or of all books when none is given. The ids narrow that choice and
// do not widen it: an id from another book is ignored, and an unknown book gives an empty text.
Result<std::string> export_cards(TenantScopedConn& conn, const std::optional<std::string>& book_id,
                                 const std::vector<std::string>& ids, VcardVersion version) {
  std::vector<std::string> books;
  if (book_id) {
    books.push_back(*book_id);
  } else {
    VX_TRY(auto all, list_books(conn));
    for (auto& b : all) books.push_back(b.id);
  }
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::string out;
  for (const auto& b : books) {
    VX_TRY(auto cards, book_cards(conn, b));
    for (const auto& s : cards) {
      // book_cards returns tombstones too, so they are left out here.
      if (s.dav_state == "deleted") continue;
      if (!wanted.empty() && !wanted.contains(s.id)) continue;
      out += write_vcard(s.card.contact, s.card.extra, version);
    }
  }
  return out;
}

Result<std::vector<RecipientSuggestion>> complete_recipients(TenantScopedConn& conn, std::string_view text,
                                                             std::size_t limit) {
  const std::string q = fold_for_search(vx::trim_white_space(text));
  std::vector<RecipientSuggestion> out;
  // Nothing typed suggests nothing, and match_rank relies on a text that is not empty. The bound
  // of 200 is in bytes of the folded text and limits the pattern, which has a wildcard for each
  // character.
  if (q.empty() || q.size() > 200) return out;
  VX_TRY(auto candidates, on_db(conn.query_all(kCandidates, {{":pattern", like_pattern(q)}}, kContactRow)));
  struct Ranked {
    int rank;
    std::size_t order;
    RecipientSuggestion s;
  };
  std::vector<Ranked> ranked;
  std::set<std::string> seen;
  // The index keeps the order of the query, most used first, and later decides between equal
  // ranks.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Contact& c = candidates[i];
    // Given and family names are added to the full name, so a contact shown under another name is
    // still found by them.
    const std::string name = fold_for_search(c.full_name + " " + c.given_name + " " + c.family_name);
    if (c.kind == "group") {
      const int rank = match_rank(name, "", q);
      if (rank < 0) continue;
      RecipientSuggestion s;
      s.contact_id = c.id;
      s.name = c.full_name;
      s.group = true;
      VX_TRY(auto members,
             on_db(conn.query_all(kMembersOf, {{":book", c.book_id}, {":uids", json_text(c.members)}}, kContactRow)));
      // In the group's own order.
      auto place = [&](const Contact& m) {
        return std::find(c.members.begin(), c.members.end(), m.uid) - c.members.begin();
      };
      // Restores the order of the group's list, which the query does not keep: with members [B, A]
      // and rows A, B, the places are 1 and 0, and B comes first.
      std::stable_sort(members.begin(), members.end(),
                       [&](const Contact& a, const Contact& b) { return place(a) < place(b); });
      for (const auto& m : members) {
        if (!m.emails.empty()) s.members.push_back(mailbox_of(m.full_name, m.emails.front().value));
      }
      // A group of which no member has an address would put nothing in the field, so it is not
      // suggested.
      if (s.members.empty()) continue;
      s.mailbox = s.name;
      ranked.push_back({rank, i, std::move(s)});
      continue;
    }
    for (const auto& e : c.emails) {
      const int rank = match_rank(name, fold_for_search(e.value), q);
      if (rank < 0) continue;
      // An address held by several contacts is suggested once, whatever its ASCII case. It goes to
      // the first matching contact in query order, so the most used one. The rank test comes
      // before, so that a contact that does not match cannot claim the address.
      const std::string key = vx::ascii_lower(e.value);
      if (!seen.insert(key).second) continue;
      RecipientSuggestion s;
      s.contact_id = c.id;
      // When the full name is the address itself, the name is left empty and the mailbox is the
      // bare address.
      s.name = c.full_name == e.value ? std::string() : c.full_name;
      s.email = e.value;
      s.mailbox = mailbox_of(s.name, e.value);
      ranked.push_back({rank, i, std::move(s)});
    }
  }
  // Rank comes before use: a rank 0 at index 7 precedes a rank 1 at index 2. The limit applies
  // after the sort, as cutting earlier could drop a better match that is used less.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
  });
  for (auto& r : ranked) {
    if (out.size() >= limit) break;
    out.push_back(std::move(r.s));
  }
  return out;
}

Written written_from_text(std::string_view text) {
  text = vx::trim_white_space(text);
  // Searches from the end, so that a "<" inside a quoted name is not taken for the start of the
  // address.
  const auto open = text.rfind('<');
  // Text that does not end in a bracketed address is returned whole as the address, unchecked;
  // collect_written does the filtering.
  if (open == std::string_view::npos || !text.ends_with('>')) return {"", std::string(text)};
  Written w;
  // The length leaves out both brackets: "Ann <a@b>" has 9 bytes with "<" at 4, so 9 - 4 - 2 = 3
  // bytes are kept, "a@b".
  w.email = vx::trimmed(text.substr(open + 1, text.size() - open - 2));
  std::string_view name = vx::trim_white_space(text.substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Drops the backslash and keeps the character after it, undoing mailbox_of. A backslash at
      // the very end has nothing to escape and is kept.
      if (name[i] == '\\' && i + 1 < name.size()) ++i;
      w.name += name[i];
    }
  } else {
    w.name = std::string(name);
  }
  return w;
}

// Counts a use for each address already known and adds the others to the account's collected book,
// all in one scope. An address listed twice gives one contact and two uses, since the second
// lookup finds the row just inserted.
Result<void> collect_written(TenantScopedConn& conn, std::string_view account_id, const std::vector<Written>& to) {
  if (to.empty()) return {};
  VX_TRY(db::WriteScope scope, on_db(db::WriteScope::open(conn.connection())));
  std::optional<std::string> book;
  for (const Written& w : to) {
    const std::string email = vx::trimmed(w.email);
    if (email.empty() || email.find('@') == std::string::npos) continue;
    VX_TRY(auto known, on_db(conn.query_one(kHasAddress, {{":email", vx::ascii_lower(email)}},
                                            [](const db::Row& r) { return r.text(0); })));
    // A contact in any of the tenant's books is enough: its use is counted and no second card is
    // made.
    if (known) {
      VX_CHECK(on_db(conn.execute(kCountUse, {{":id", *known}, {":now", now_epoch_ms()}})));
      continue;
    }
    // The collected book is looked up at the first unknown address and kept for the next ones, so
    // an account that writes to known addresses only does not get an empty book.
    if (!book) {
      VX_TRY(auto found, on_db(conn.query_one(kCollectedBook, {{":account", std::string(account_id)}},
                                              [](const db::Row& r) { return r.text(0); })));
      if (found) {
        book = std::move(found);
      } else {
        AddressBook b;
        b.name = "Adresses collectées";
        b.account_id = std::string(account_id);
        b.collected = true;
        // Leaving kind empty makes this a local book, which is why the contacts inserted below
        // carry no state.
        VX_TRY(AddressBook made, create_book(conn, b));
        book = made.id;
      }
    }
    ContactInput input;
    input.full_name = vx::trimmed(w.name);
    input.emails.push_back({email, "", false});
    auto c = contact_of(input);
    if (!c) continue;  // an address this book would refuse is not collected
    VX_TRY(std::string id, insert_contact(conn, *book, *c, {}, std::nullopt, std::nullopt, std::nullopt));
    // The message also counts as a use of the new contact, which gives it a last_used_at for the
    // order in kCandidates.
    VX_CHECK(on_db(conn.execute(kCountUse, {{":id", id}, {":now", now_epoch_ms()}})));
  }
  VX_CHECK(on_db(scope.commit()));
  return {};
}

// Null texts become empty ones, but the sync token stays optional, so the caller can tell that
// none is stored.
Result<DavBook> dav_book(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto b, on_db(conn.query_one(kDavBook, {{":id", std::string(id)}}, [](const db::Row& r) {
           return DavBook{r.text(0),
                          r.opt_text(1).value_or(""),
                          r.opt_text(2).value_or(""),
                          r.opt_text(3).value_or(""),
                          r.opt_text(4).value_or(""),
                          r.opt_text(5)};
         })));
  if (!b) return std::unexpected(CarnetError::not_found("carnet d'adresses CardDAV"));
  return std::move(*b);
}

Result<std::vector<StoredCard>> book_cards(TenantScopedConn& conn, std::string_view book_id) {
  // The appended columns start right after those of the shape: with its 16 columns, href is 16,
  // etag 17, dav_state 18 and extra 19. Using size() keeps this right when a column is added to
  // kContactRow.
  const int n = static_cast<int>(kContactRow.size());
  return on_db(conn.query_all(kBookCards, {{":book", std::string(book_id)}},
                              [n](const db::Row& r) -> Expected<StoredCard, AppError> {
                                StoredCard s;
                                VX_TRY(auto contact, kContactRow.read(r));
                                s.card.contact = std::move(contact);
                                s.id = s.card.contact.id;
                                s.href = r.opt_text(n);
                                s.etag = r.opt_text(n + 1);
                                s.dav_state = r.opt_text(n + 2);
                                s.card.extra = extra_of(r, n + 3);
                                return s;
                              }));
}

// Writes a card received from the server and sets its state to null. A matching row that was
// 'dirty' or 'deleted' takes the server's content, so the caller must deal with changes made here
// before calling this.
Result<void> take_server_card(TenantScopedConn& conn, std::string_view book_id, std::string_view href,
                              const std::optional<std::string>& etag, Card card) {
  VX_TRY(auto at, on_db(conn.query_one(kByHref, {{":book", std::string(book_id)}, {":href", std::string(href)}},
                                       [](const db::Row& r) { return r.text(0); })));
  // The href is tried first. The UID then catches a card whose row has no href yet or another one,
  // and the update gives it the new href; without this step the book would hold the card twice.
  if (!at && !card.contact.uid.empty()) {
    VX_TRY(auto by_uid, on_db(conn.query_one(kByUid, {{":book", std::string(book_id)}, {":uid", card.contact.uid}},
                                             [](const db::Row& r) { return r.text(0); })));
    at = std::move(by_uid);
  }
  const std::optional<std::string> h{std::string(href)};
  // A null etag keeps the stored one here, as kUpdateContact falls back on it.
  if (at) return update_contact(conn, *at, card.contact, card.extra, h, etag, std::nullopt);
  VX_CHECK(insert_contact(conn, book_id, card.contact, card.extra, h, etag, std::nullopt));
  return {};
}

// Removes the row itself, tombstone or not, where delete_contact may keep one. An id that matches
// nothing is not an error.
Result<void> forget_card(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(on_db(conn.execute(kDeleteContact, {{":id", std::string(id)}})));
  return {};
}

// For a caller that knows a card by its href alone. An href with no row in this book succeeds
// without a change.
Result<void> forget_card_at(TenantScopedConn& conn, std::string_view book_id, std::string_view href) {
  VX_CHECK(on_db(conn.execute(kDeleteAtHref, {{":book", std::string(book_id)}, {":href", std::string(href)}})));
  return {};
}

// Records where a sent card lives and clears its state. Unlike update_contact, a null etag here
// replaces the stored one, so the etag of the content before the send does not remain.
Result<void> mark_card_sent(TenantScopedConn& conn, std::string_view id, std::string_view href,
                            const std::optional<std::string>& etag) {
  VX_CHECK(on_db(
      conn.execute(kMarkSent, {{":id", std::string(id)}, {":href", std::string(href)}, {":etag", opt_value(etag)}})));
  return {};
}

// Closes a synchronisation, failed or not: pass the error text to record it, or nothing to clear
// the previous one. Leaving out the token keeps the stored one for the next run.
Result<void> set_book_sync(TenantScopedConn& conn, std::string_view id, const std::optional<std::string>& token,
                           const std::optional<std::string>& error) {
  VX_CHECK(on_db(conn.execute(kSetSync, {{":id", std::string(id)},
                                         {":token", opt_value(token)},
                                         {":now", now_epoch_ms()},
                                         {":error", opt_value(error)}})));
  return {};
}

}  // namespace vx::carnet
