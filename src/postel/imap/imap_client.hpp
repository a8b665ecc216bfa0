#pragma once
// One IMAP session through libetpan, over TLS from the first byte or STARTTLS as the account
// says: login, then the commands of the mail screen. Every answer passes the screen
// (net/screen.hpp) first, told before each command which FETCH responses it may keep.
//
// A session lives for one request (the application's one-shot helpers) or for several (the
// helper kept for an account): alive() says whether its connection may carry another command.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postel/postel.hpp"

struct mailimap;

namespace vx::postel {

class ImapSession {
 public:
  explicit ImapSession(mailimap* imap) : imap_(imap) {}
  ImapSession(ImapSession&& o) noexcept : imap_(o.imap_), selected_(std::move(o.selected_)) { o.imap_ = nullptr; }
  ImapSession& operator=(ImapSession&&) = delete;
  ~ImapSession();
  mailimap* get() const { return imap_; }

  // Whether the connection may carry another command (not closed by the server, not refused by
  // the screen), looked at without waiting.
  bool alive() const;
  // Whether the server announced `capability` (after TLS, when the session went through STARTTLS).
  bool has(const char* capability) const;

  // The folder selected last (SELECT or EXAMINE), empty when none.
  const std::string& selected() const { return selected_; }
  void set_selected(std::string name) { selected_ = std::move(name); }

 private:
  mailimap* imap_;
  std::string selected_;
};

// Connected, greeted and logged in with the account's login name; Imap otherwise ("login: …" for
// a refused login). With STARTTLS: the capabilities read, STARTTLS asked for and TLS set up
// before anything else is sent; a server that does not offer it, refuses it or fails the
// handshake ends the session with no login sent.
Result<ImapSession> open_imap_session(const PostelAccount& account, std::string_view password);
// SELECT "INBOX"; the EXISTS count.
Result<std::uint32_t> select_inbox(ImapSession& s);
// The INBOX for a request on a session that may have it selected already: then NOOP, whose
// answer brings what arrived or went since (EXISTS, EXPUNGE), instead of a SELECT that makes the
// server close and open the folder again; SELECT otherwise, or when the server refuses the NOOP.
// The EXISTS count.
Result<std::uint32_t> inbox_selected(ImapSession& s);
// FETCH set (UID ENVELOPE INTERNALDATE), one summary per message in the server's order: only messages of
// the set, at most as many as it holds.
Result<std::vector<MailSummary>> fetch_summaries(ImapSession& s, const std::string& set);
// UID FETCH uid (BODY[]): the whole message, empty when the server sent none.
Result<std::string> fetch_raw_message(ImapSession& s, std::uint32_t uid);
// LOGOUT; its result does not matter.
void imap_logout(ImapSession& s);

// ---- folders and messages ------------------------------------------------------------------------

// What SELECT (or EXAMINE) said of a folder. highest_modseq: 0 without CONDSTORE.
struct ImapFolderState {
  std::uint32_t exists = 0;
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
  std::uint64_t highest_modseq = 0;
};

// One LIST answer with the STATUS of the folder (when it can be selected).
struct ImapFolder {
  std::string name;
  std::string delimiter;  // "" for a flat name space
  std::vector<std::string> flags;  // \Noselect, \Sent, \HasChildren, ... as sent, backslash included
  bool selectable = true;
  std::uint32_t messages = 0;
  std::uint32_t unseen = 0;
};

// Flags of one message, as the bits of records.hpp (kFlagSeen, ...).
struct ImapFlags {
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
};

// The header fields a list needs, with the message's flags, arrival time and size.
struct ImapHeader {
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
  std::int64_t internal_date = 0;  // epoch milliseconds, 0 when unknown
  std::uint32_t size = 0;
  std::string header;  // the fields as sent (kListHeaderFields), for the MIME parser
};

struct ImapMessage {
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
  std::string raw;
};

// Messages moved or copied: their UIDs in the destination, when the server says (UIDPLUS).
struct ImapCopied {
  std::uint32_t uidvalidity = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uids;  // (source, destination)
};

inline constexpr const char* kListHeaderFields[] = {"FROM", "TO",         "CC",          "REPLY-TO",   "SUBJECT",
                                                    "DATE", "MESSAGE-ID", "IN-REPLY-TO", "REFERENCES", "CONTENT-TYPE"};
// Folders listed at most.
inline constexpr std::size_t kMaxFolders = 2000;
// Messages one UID SEARCH covers at most (its answer is one line: 50,000 numbers fit its cap).
inline constexpr std::uint32_t kSearchSpan = 50000;

// SELECT, or EXAMINE when `read_only`, with CONDSTORE when the server offers it.
Result<ImapFolderState> select_folder(ImapSession& s, const std::string& name, bool read_only = false);
// LIST "" "*", then STATUS (MESSAGES UNSEEN) of each folder that can be selected; at most
// kMaxFolders.
Result<std::vector<ImapFolder>> list_folders(ImapSession& s);
// The UIDs of the selected folder's `exists` messages, ascending, whatever its UIDNEXT says: one
// UID SEARCH UID 1:* for a folder of at most kSearchSpan messages; a larger one by message
// numbers, kSearchSpan at a time (UID SEARCH 1:50000, 50001:100000, ..., n:*), so that the
// commands are as many as the spans of its messages, and end at the first span short of its count.
Result<std::vector<std::uint32_t>> folder_uids(ImapSession& s, std::uint32_t exists);
// The UIDs of the selected folder whose text holds `text` (UID SEARCH CHARSET UTF-8 TEXT), at most
// `limit`, ascending.
Result<std::vector<std::uint32_t>> search_text(ImapSession& s, std::string_view text, std::size_t limit);
// The list's header fields of `uids` (UID FETCH (UID FLAGS INTERNALDATE RFC822.SIZE
// BODY.PEEK[HEADER.FIELDS (...)])): one per message asked for that the server has.
Result<std::vector<ImapHeader>> fetch_headers(ImapSession& s, const std::vector<std::uint32_t>& uids);
// The flags of the messages from `first` to `last` (at most `count` of them), only those changed
// since `changed_since` when it is not 0 (CONDSTORE).
Result<std::vector<ImapFlags>> fetch_flags(ImapSession& s, std::uint32_t first, std::uint32_t last, std::size_t count,
                                           std::uint64_t changed_since);
// Whole messages without setting \Seen (BODY.PEEK[]).
Result<std::vector<ImapMessage>> fetch_messages(ImapSession& s, const std::vector<std::uint32_t>& uids);

// Whether messages hold a file, read from their structure (UID FETCH (UID BODYSTRUCTURE)):
// (uid, has_files) for each message asked for that the server has.
Result<std::vector<std::pair<std::uint32_t, bool>>> fetch_files_known(ImapSession& s,
                                                                      const std::vector<std::uint32_t>& uids);

// ---- a message too large to fetch whole ------------------------------------------------------------

// One leaf of a message's structure: its section ("1", "2.1"; a message of one part has "1"), its
// type ("text/plain", lower case), its charset, its name (the disposition's file name, else the
// type's name parameter), its disposition ("attachment", "inline" or ""), its Content-ID, its
// transfer encoding (lower case) and its size as sent, encoded.
struct ImapPart {
  std::string section;
  std::string type;
  std::string charset;
  std::string name;
  std::string disposition;
  std::string content_id;
  std::string encoding;
  std::uint32_t size = 0;
};
struct ImapStructure {
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
  bool single = false;  // a message of one part: its sections are HEADER and TEXT
  std::vector<ImapPart> parts;
};
// Whether a message of these leaves holds a file, as its body once read will tell: a message
// passed on whole, a part given as an attachment, or any part beyond its first text and its first
// HTML but a picture its HTML shows by Content-ID.
bool has_files(const std::vector<ImapPart>& leaves);
// A structure holds at most this many leaves, this deep; the rest is left out.
inline constexpr std::size_t kMaxStructureParts = 500;
inline constexpr int kMaxStructureDepth = 32;
// UID FETCH uid (UID FLAGS BODYSTRUCTURE): the message's leaves in order (a message/rfc822 part is
// one), or none when the server has no such message.
Result<std::optional<ImapStructure>> fetch_structure(ImapSession& s, std::uint32_t uid);

// A leaf's MIME header and its first bytes, as sent (still encoded).
struct ImapSection {
  std::string header;
  std::string body;
};
// One UID FETCH of every leaf asked for (its section and the most of its bytes to fetch):
// BODY.PEEK[section.MIME] and BODY.PEEK[section]<0.most> each (HEADER and TEXT for a message of one
// part); by section.
Result<std::map<std::string, ImapSection>> fetch_sections(
    ImapSession& s, std::uint32_t uid, bool single, const std::vector<std::pair<std::string, std::uint32_t>>& wanted);

// Adds the flags `add` and removes `remove` (bits), silently.
Result<void> store_flags(ImapSession& s, const std::vector<std::uint32_t>& uids, std::int64_t add, std::int64_t remove);
// Moves to `to` (MOVE, or COPY, \Deleted and UID EXPUNGE where MOVE is not offered).
Result<ImapCopied> move_messages(ImapSession& s, const std::vector<std::uint32_t>& uids, const std::string& to);
// Expunges exactly `uids` (UID EXPUNGE); false when the server cannot (no UIDPLUS): the messages
// then stay marked \Deleted.
Result<bool> expunge_messages(ImapSession& s, const std::vector<std::uint32_t>& uids);
// APPEND with the flags (bits), and the arrival date when `date_ms` is not 0: the new message's
// UID when the server says (UIDPLUS), else 0.
Result<std::pair<std::uint32_t, std::uint32_t>> append_message(ImapSession& s, const std::string& folder,
                                                               std::int64_t flags, std::string_view raw,
                                                               std::int64_t date_ms = 0);
// CREATE; a folder that already exists is no failure.
Result<void> create_folder(ImapSession& s, const std::string& name);

// The UID set "1:3,7,9:12" of ascending UIDs.
std::string uid_set_text(const std::vector<std::uint32_t>& uids);

}  // namespace vx::postel
