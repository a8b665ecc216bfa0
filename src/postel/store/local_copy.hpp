#pragma once
// The copy of an account's mail kept in the encrypted store: its folders with their sync state,
// the messages' headers (bodies and parts once read), the flags changed here and not yet told to
// the server, and the full-text index over all of it. The mail child answers in JSON
// (child/serve.cpp); what it answers is applied here, checked field by field: a reply of the
// wrong shape changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "postel/postel.hpp"
#include "postel/records.hpp"

namespace vx::postel {

// A folder with what its synchronisation needs.
struct FolderState {
  std::string id;
  std::string account_id;
  std::string name;
  std::string special_use;
  std::int64_t uidvalidity = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool complete = false;
  std::int64_t modseq = 0;
};

// The special use of a listed folder: its flags first (\Sent, \Drafts, \Trash, \Junk,
// \Archive, \All aside), INBOX by name, then the usual names ("Sent", "Envoyés", "Corbeille", ...).
std::string special_use_of(std::string_view name, std::string_view delimiter, const std::vector<std::string>& flags);

// The folders the child listed (child's "folders" answer) saved: new ones added, counts updated,
// those the server no longer lists removed with their messages. Every folder of the account after.
Result<std::vector<MailFolder>> save_folders(TenantScopedConn& conn, std::string_view account_id, const Json& listed);
// The account's folders as kept: the INBOX first, then the special ones, then by name.
Result<std::vector<MailFolder>> local_folders(TenantScopedConn& conn, std::string_view account_id);
// NotFound "dossier" for an id the tenant has not.
Result<FolderState> folder_state(TenantScopedConn& conn, std::string_view folder_id);
// The account's folder of `special_use`, if it has one.
Result<std::optional<FolderState>> special_folder(TenantScopedConn& conn, std::string_view account_id,
                                                  std::string_view special_use);

// The arguments of the child's sync step for the folder; `structures`: messages held whose
// structure is still to be read (structure_unknown).
Json sync_args(const FolderState& f, std::size_t batch, const std::vector<std::uint32_t>& structures = {});
// The messages of a folder whose files were only guessed from their Content-Type (synchronised
// before their structure was read), newest first, at most `limit`.
Result<std::vector<std::uint32_t>> structure_unknown(TenantScopedConn& conn, std::string_view folder_id,
                                                     std::size_t limit);
// The child's sync answer applied: a new UIDVALIDITY drops the folder's messages first; headers
// added, flags changed on the server taken (those changed here and not yet told kept), whether
// messages hold a file taken from their structure (a body here has its own say), messages
// of the range the server no longer has removed, the folder's state moved on.
Result<MailSyncReport> apply_sync(TenantScopedConn& conn, const FolderState& f, const Json& answer);

// A folder's messages, newest first (`before`: only those older than this date, for the next
// page); `limit` at most 500.
Result<std::vector<MailItem>> list_messages(TenantScopedConn& conn, std::string_view folder_id,
                                            std::optional<std::int64_t> before, std::size_t limit);
// The messages of the account (of one folder when given) whose subject, people or text hold
// every word typed, best first; none for a text without words.
Result<std::vector<MailItem>> search_local(TenantScopedConn& conn, std::string_view account_id,
                                           std::optional<std::string> folder_id, std::string_view typed,
                                           std::size_t limit);
// search_local over all of the account's folders when its messages are the only ones kept (no
// other tenant's, no other account's): the matches are scored on the index alone, and only the
// messages that may be kept are read (those scored as well as the last kept or better). The same
// messages in the same order; none (nullopt) when the database holds others: search_local answers.
Result<std::optional<std::vector<MailItem>>> search_local_alone(TenantScopedConn& conn, std::string_view account_id,
                                                                std::string_view typed, std::size_t limit);
// Headers of a folder's messages the server found (its search answer) kept, messages known
// already left as they are.
Result<void> keep_found_headers(TenantScopedConn& conn, const FolderState& f, const Json& headers);
// The local messages of a folder with these UIDs (the server's search answer), newest first.
Result<std::vector<MailItem>> items_of_uids(TenantScopedConn& conn, std::string_view folder_id,
                                            const std::vector<std::uint32_t>& uids);

// A message as kept (its body when local). NotFound "message".
Result<MailMessage> load_message(TenantScopedConn& conn, std::int64_t id);
// Where a message lives: its folder and UID. NotFound "message".
struct MessagePlace {
  std::int64_t id = 0;
  std::string account_id;
  FolderState folder;
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
};
Result<MessagePlace> message_place(TenantScopedConn& conn, std::int64_t id);
// The local message of the account with that Message-ID (without angle brackets), outside
// `besides`; none when there is none here.
Result<std::optional<std::int64_t>> message_with_id(TenantScopedConn& conn, std::string_view account_id,
                                                    std::string_view message_id, std::int64_t besides);
// The child's "bodies" answer for messages of `folder` kept: text, HTML, parts, flags.
Result<void> store_bodies(TenantScopedConn& conn, const FolderState& folder, const Json& bodies);
// The UIDs of a folder's messages whose body is not here yet, newest first, at most `limit`.
Result<std::vector<std::uint32_t>> without_body(TenantScopedConn& conn, std::string_view folder_id, std::size_t limit);
// Those of `uids` in `folder_id` whose size (the server's RFC822.SIZE) is above `bytes`.
Result<std::vector<std::uint32_t>> larger_than(TenantScopedConn& conn, std::string_view folder_id,
                                               const std::vector<std::uint32_t>& uids, std::int64_t bytes);
// The bytes of a part of a message read. NotFound "pièce jointe". A part too large to fetch whole
// has no data, its size the server's.
struct StoredPart {
  std::string name;
  std::string content_type;
  std::string data;
  std::int64_t size = 0;
  bool too_large = false;
};
Result<StoredPart> attachment_data(TenantScopedConn& conn, std::int64_t message_id, std::int64_t index);

// The flags set here: bits added and removed, marked as still to tell the server.
Result<void> change_flags(TenantScopedConn& conn, const std::vector<std::int64_t>& ids, std::int64_t add,
                          std::int64_t remove);
// The messages of `folder` whose flags changed here and are not yet told: (uid, flags).
Result<std::vector<std::pair<std::uint32_t, std::int64_t>>> dirty_flags(TenantScopedConn& conn,
                                                                        std::string_view folder_id);
// The flags of these UIDs told to the server.
Result<void> flags_told(TenantScopedConn& conn, std::string_view folder_id, const std::vector<std::uint32_t>& uids);
// Messages gone from their folder (moved or deleted on the server).
Result<void> remove_messages(TenantScopedConn& conn, std::string_view folder_id,
                             const std::vector<std::uint32_t>& uids);

// A message of a folder as an export needs it: its UID, its size (the server's), its arrival
// date and its sender's address.
struct FolderEntry {
  std::uint32_t uid = 0;
  std::int64_t size = 0;
  std::int64_t date = 0;
  std::string sender;
};
// The messages of a folder, oldest UID first, at most `limit`.
Result<std::vector<FolderEntry>> folder_entries(TenantScopedConn& conn, std::string_view folder_id, std::size_t limit);
// The messages of the account (of one folder when given), and those of them without their body here.
Result<MailSearchReach> search_reach(TenantScopedConn& conn, std::string_view account_id,
                                     std::optional<std::string> folder_id);

// The parsed UID set "1:3,7" (at most `cap` UIDs; none for a set that is not one).
std::optional<std::vector<std::uint32_t>> parse_uid_set(std::string_view text, std::size_t cap = 1'000'000);

}  // namespace vx::postel
