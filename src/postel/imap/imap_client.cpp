/*
 * Speaks IMAP through libetpan: opens and logs in a session, then selects, lists, searches,
 * fetches, flags, moves and appends over it. Message calls act on the folder selected last, so a
 * selection must come first. FETCH answers pass a ServerScreen that is told beforehand what to let
 * through, and are then flattened into Fetched, whose pointers live no longer than the parsed
 * list. UID vectors must be ascending, since sets are built from runs and answers are filtered by
 * binary search. Failures become Imap errors worded by client_text.
 */
#include "postel/imap/imap_client.hpp"

#include <libetpan/libetpan.h>

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "postel/errors.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/screen.hpp"
#include "postel/net/tls_stream.hpp"

namespace vx::postel {
namespace {

PostelError imap_error(std::string m) { return {PostelError::Kind::Imap, std::move(m)}; }

// The client's text for a libetpan result.
std::string client_text(mailimap* imap, int r) {
  // A stream error can also mean that the screen found the answer unparsable, so the screen is
  // asked first; the text is then the same as for a parse error of the library.
  switch (r) {
    case MAILIMAP_ERROR_STREAM: {
      if (const ServerScreen* screen = TlsStream::screen(imap->imap_stream);
          screen != nullptr && screen->unparsable()) {
        return "Unable to parse status response";
      }
      // The bare text is not doubled: "Connection Lost" stays as it is, while another reason, say
      // "timed out", becomes "Connection Lost: timed out".
      std::string why = TlsStream::last_error(imap->imap_stream);
      return why.empty() || why == "Connection Lost" ? std::string("Connection Lost")
                                                     : fmt::format("Connection Lost: {}", why);
    }
    case MAILIMAP_ERROR_PARSE: return "Unable to parse status response";
    case MAILIMAP_ERROR_MEMORY: return "out of memory";
    default: break;
  }
  if (imap->imap_response != nullptr && imap->imap_response[0] != '\0') {
    // The tagged line tells NO from BAD: "<tag> BAD <text>".
    const ServerScreen* screen = TlsStream::screen(imap->imap_stream);
    const std::string line = screen != nullptr ? screen->last_line() : std::string();
    // For "a3 BAD Unknown command" the first space is at 2 and the comparison starts at 3, so it
    // reads as a Bad Response. Without a screen the line is empty and a refusal reads as No
    // Response.
    const auto sp = line.find(' ');
    const bool bad = sp != std::string::npos && strncasecmp(line.c_str() + sp + 1, "BAD ", 4) == 0;
    return fmt::format("{}: {}", bad ? "Bad Response" : "No Response", lossy_utf8_string(imap->imap_response));
  }
  return fmt::format("IMAP error {}", r);
}

// An INTERNALDATE that libetpan's own parser refuses (an unknown month name, a malformed time)
// would make it refuse the whole FETCH response. This extension parser is tried after the
// built-in one fails and keeps the quoted text, which then reads as the date 0.
int raw_internaldate_parse(int calling_parser, mailstream*, MMAPString* buffer, mailimap_parser_context*, size_t* indx,
                           mailimap_extension_data** result, size_t, progress_function*);
// Frees what the parser below made: the strdup copy of the date text, then the record holding it.
void raw_internaldate_free(mailimap_extension_data* data) {
  if (data == nullptr) return;
  std::free(data->ext_data);
  std::free(data);
}
char kRawInternalDateName[] = "valtrix-raw-internaldate";
// summary_of recognises these items by this object's address, so there must be one instance that
// lives as long as the program. It names the parser and the parser names it, hence the declaration
// above.
mailimap_extension_api kRawInternalDate = {kRawInternalDateName, -1, raw_internaldate_parse, raw_internaldate_free};

// Follows the library's parser contract: on failure `*indx` is left where it was, on success it
// stands just past the closing quote.
int raw_internaldate_parse(int calling_parser, mailstream*, MMAPString* buffer, mailimap_parser_context*, size_t* indx,
                           mailimap_extension_data** result, size_t, progress_function*) {
  // Extension parsers can be tried at other places of the grammar too; this one answers for FETCH
  // items alone.
  if (calling_parser != MAILIMAP_EXTENDED_PARSER_FETCH_DATA || buffer == nullptr) return MAILIMAP_ERROR_PARSE;
  const std::string_view all(buffer->str, buffer->len);
  std::size_t cur = *indx;
  constexpr std::string_view kItem = "INTERNALDATE \"";
  // The position is compared with the length first, as the subtraction is unsigned and would wrap
  // to a huge value otherwise.
  if (cur > all.size() || all.size() - cur < kItem.size() ||
      strncasecmp(all.data() + cur, kItem.data(), kItem.size()) != 0) {
    return MAILIMAP_ERROR_PARSE;
  }
  cur += kItem.size();
  std::string text;
  while (cur < all.size() && all[cur] != '"') {
    // A quoted string cannot span lines, so a line break before the closing quote refuses the
    // item.
    if (all[cur] == '\r' || all[cur] == '\n') return MAILIMAP_ERROR_PARSE;
    // A backslash hides the next character, so an escaped quote is kept as text and does not end
    // the string.
    if (all[cur] == '\\' && cur + 1 < all.size()) ++cur;
    text.push_back(all[cur++]);
  }
  if (cur >= all.size()) return MAILIMAP_ERROR_PARSE;
  // A C allocation, because raw_internaldate_free releases it with free().
  char* copy = strdup(text.c_str());
  if (copy == nullptr) return MAILIMAP_ERROR_MEMORY;
  *result = mailimap_extension_data_new(&kRawInternalDate, 0, copy);
  // Without a record nobody owns the copy yet, so it is freed here.
  if (*result == nullptr) {
    std::free(copy);
    return MAILIMAP_ERROR_MEMORY;
  }
  *indx = cur + 1;
  return MAILIMAP_NO_ERROR;
}

// The library keeps its extensions in one list for the whole process, so the registration is done
// once even when several sessions open at the same time.
void register_raw_internaldate() {
  static std::once_flag once;
  std::call_once(once, [] { mailimap_extension_register(&kRawInternalDate); });
}

// Takes null as empty and repairs bytes that are not UTF-8, so the result can go into JSON.
std::string text_or_empty(const char* s) { return s != nullptr ? lossy_utf8_string(s) : std::string(); }

// Takes the subject and the first From address; further authors are ignored. A missing list or an
// empty one leaves the sender fields as they were.
void read_envelope(const mailimap_envelope* env, MailSummary& m) {
  if (env == nullptr) return;
  m.subject = text_or_empty(env->env_subject);
  if (env->env_from == nullptr || env->env_from->frm_list == nullptr) return;
  clistiter* first = clist_begin(env->env_from->frm_list);
  if (first == nullptr) return;
  auto* addr = static_cast<mailimap_address*>(clist_content(first));
  if (addr == nullptr) return;
  const std::string mailbox = text_or_empty(addr->ad_mailbox_name);
  const std::string personal = text_or_empty(addr->ad_personal_name);
  m.from_name = personal.empty() ? mailbox : personal;
  m.from_email = mailbox + "@" + text_or_empty(addr->ad_host_name);
}

// Reduces one FETCH response to a summary. Where an item comes twice the first one counts, so a
// later repeat cannot replace what was read.
MailSummary summary_of(const mailimap_msg_att* att) {
  MailSummary m;
  bool have_env = false;
  bool have_date = false;
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_EXTENSION && item->att_data.att_extension_data != nullptr &&
        item->att_data.att_extension_data->ext_extension == &kRawInternalDate) {
      // Only texts the built-in parser refused come here: the date stays 0.
      have_date = true;
      continue;
    }
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
    const mailimap_msg_att_static* st = item->att_data.att_static;
    switch (st->att_type) {
      case MAILIMAP_MSG_ATT_UID:
        // IMAP UIDs start at 1, so 0 can stand for "not seen yet".
        if (m.uid == 0) m.uid = st->att_data.att_uid;
        break;
      case MAILIMAP_MSG_ATT_ENVELOPE:
        if (!have_env) read_envelope(st->att_data.att_env, m);
        have_env = true;
        break;
      case MAILIMAP_MSG_ATT_INTERNALDATE:
        // A date that cannot be converted becomes 0, the same value as no date at all.
        if (!have_date && st->att_data.att_internal_date != nullptr) {
          const mailimap_date_time* d = st->att_data.att_internal_date;
          m.date = internal_date_ms(d->dt_year, d->dt_month, d->dt_day, d->dt_hour, d->dt_min, d->dt_sec, d->dt_zone)
                       .value_or(0);
        }
        have_date = true;
        break;
      default: break;
    }
  }
  return m;
}

// Owns the parsed answer and frees it at the end of the scope. Text or structures pointed to
// inside it must be copied before then.
struct FetchResult {
  clist* list = nullptr;
  ~FetchResult() {
    if (list != nullptr) mailimap_fetch_list_free(list);
  }
};

// One FETCH (by UID when `by_uid`), with the screen told first what the answer may hold (`expect`)
// and afterwards that nothing more is asked for: whatever else the server sends is dropped before
// it is parsed. The set and the type are freed whatever happens; on failure the list is not ours
// to free (libetpan may leave a freed list behind).
template <class Expect>
Result<void> screened_fetch(ImapSession& s, bool by_uid, mailimap_set* set, mailimap_fetch_type* type,
                            FetchResult& result, Expect&& expect, std::uint64_t changed_since = 0) {
  ServerScreen* screen = TlsStream::screen(s.get()->imap_stream);
  if (screen != nullptr) expect(*screen);
  // `changed_since` counts only for a fetch by UID; with message numbers it is ignored, and 0
  // means no such limit.
  int r = !by_uid              ? mailimap_fetch(s.get(), set, type, &result.list)
          : changed_since != 0 ? mailimap_uid_fetch_changedsince(s.get(), set, type, changed_since, &result.list)
                               : mailimap_uid_fetch(s.get(), set, type, &result.list);
  // Withdrawn straight after the answer and before the result is judged, so a failed fetch does
  // not leave the screen open for later responses.
  if (screen != nullptr) screen->expect_no_fetch();
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (r != MAILIMAP_NO_ERROR) {
    result.list = nullptr;
    return std::unexpected(imap_error(client_text(s.get(), r)));
  }
  return {};
}

// The bits of a message's flags in a FETCH response.
std::int64_t flags_of(const mailimap_msg_att_dynamic* dyn) {
  std::int64_t bits = 0;
  if (dyn == nullptr || dyn->att_list == nullptr) return bits;
  for (clistiter* it = clist_begin(dyn->att_list); it != nullptr; it = clist_next(it)) {
    const auto* ff = static_cast<const mailimap_flag_fetch*>(clist_content(it));
    // Another fetch type, such as the server's \Recent mark, has no bit here and is passed over.
    if (ff == nullptr || ff->fl_type != MAILIMAP_FLAG_FETCH_OTHER || ff->fl_flag == nullptr) continue;
    switch (ff->fl_flag->fl_type) {
      case MAILIMAP_FLAG_SEEN: bits |= kFlagSeen; break;
      case MAILIMAP_FLAG_ANSWERED: bits |= kFlagAnswered; break;
      case MAILIMAP_FLAG_FLAGGED: bits |= kFlagFlagged; break;
      case MAILIMAP_FLAG_DELETED: bits |= kFlagDeleted; break;
      case MAILIMAP_FLAG_DRAFT: bits |= kFlagDraft; break;
      case MAILIMAP_FLAG_KEYWORD:
        // Forwarding has no system flag in IMAP, so the common keyword is recognised, ignoring
        // case. Other keywords are dropped.
        if (ff->fl_flag->fl_data.fl_keyword != nullptr &&
            strcasecmp(ff->fl_flag->fl_data.fl_keyword, "$Forwarded") == 0)
          bits |= kFlagForwarded;
        break;
      default: break;
    }
  }
  return bits;
}

// What one FETCH response of a header, flags or message fetch carries.
struct Fetched {
  std::uint32_t uid = 0;
  std::int64_t flags = 0;
  // Tells a response with an empty flag list from one that carried no flags, since both leave
  // `flags` at 0.
  bool has_flags = false;
  std::int64_t internal_date = 0;
  std::uint32_t size = 0;
  // Points into the FETCH list and is not a plain C string to be measured: use it with
  // `section_length`, and copy it before the FetchResult goes.
  const char* section = nullptr;  // the first body section with content
  std::size_t section_length = 0;
  const mailimap_body* structure = nullptr;  // BODYSTRUCTURE, when asked for
};

// One static item of a FETCH response taken into `f`.
void take_static(Fetched& f, const mailimap_msg_att_static* st) {
  switch (st->att_type) {
    case MAILIMAP_MSG_ATT_UID: f.uid = f.uid == 0 ? st->att_data.att_uid : f.uid; break;
    case MAILIMAP_MSG_ATT_RFC822_SIZE: f.size = st->att_data.att_rfc822_size; break;
    case MAILIMAP_MSG_ATT_INTERNALDATE:
      if (f.internal_date == 0 && st->att_data.att_internal_date != nullptr) {
        const mailimap_date_time* d = st->att_data.att_internal_date;
        f.internal_date =
            internal_date_ms(d->dt_year, d->dt_month, d->dt_day, d->dt_hour, d->dt_min, d->dt_sec, d->dt_zone)
                .value_or(0);
      }
      break;
    case MAILIMAP_MSG_ATT_BODY_SECTION:
      // A later section does not replace the first, so a response with several sections needs its
      // items read one by one, as fetch_sections does.
      if (f.section == nullptr && st->att_data.att_body_section != nullptr &&
          st->att_data.att_body_section->sec_body_part != nullptr) {
        f.section = st->att_data.att_body_section->sec_body_part;
        f.section_length = st->att_data.att_body_section->sec_length;
      }
      break;
    case MAILIMAP_MSG_ATT_BODYSTRUCTURE:
      if (f.structure == nullptr) f.structure = st->att_data.att_bodystructure;
      break;
    case MAILIMAP_MSG_ATT_RFC822:
      // A server may give the whole message under this older item name; it is taken as if it were
      // the body section.
      if (f.section == nullptr && st->att_data.att_rfc822.att_content != nullptr) {
        f.section = st->att_data.att_rfc822.att_content;
        f.section_length = st->att_data.att_rfc822.att_length;
      }
      break;
    default: break;
  }
}

// Flags come as dynamic items and the rest as static ones. Flags from several items are merged,
// while static values keep the first seen.
Fetched fetched_of(const mailimap_msg_att* att) {
  Fetched f;
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
      f.flags |= flags_of(item->att_data.att_dyn);
      f.has_flags = true;
    } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
      take_static(f, item->att_data.att_static);
    }
  }
  return f;
}

// A set of ascending UIDs, runs written as intervals.
mailimap_set* uid_set(const std::vector<std::uint32_t>& uids) {
  // For 3, 4, 5 and 9 the set becomes 3:5,9, which keeps the command short for long lists. The
  // caller owns the set; null means memory ran out.
  mailimap_set* set = mailimap_set_new_empty();
  if (set == nullptr) return nullptr;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    // A half-built set would silently leave messages out, so it is freed and the failure reported.
    if (mailimap_set_add_interval(set, uids[i], uids[j]) != MAILIMAP_NO_ERROR) {
      mailimap_set_free(set);
      return nullptr;
    }
    i = j + 1;
  }
  return set;
}

// Turns the local bits into the library's list. With no bits the list is valid but empty; null
// means memory ran out.
mailimap_flag_list* flag_list_of(std::int64_t bits) {
  mailimap_flag_list* list = mailimap_flag_list_new_empty();
  if (list == nullptr) return nullptr;
  auto add = [&](mailimap_flag* f) { return f != nullptr && mailimap_flag_list_add(list, f) == MAILIMAP_NO_ERROR; };
  // Once an addition fails, the && stops the following flags from being created, so nothing is
  // allocated for a list about to be dropped.
  bool ok = true;
  if ((bits & kFlagSeen) != 0) ok = ok && add(mailimap_flag_new_seen());
  if ((bits & kFlagAnswered) != 0) ok = ok && add(mailimap_flag_new_answered());
  if ((bits & kFlagFlagged) != 0) ok = ok && add(mailimap_flag_new_flagged());
  if ((bits & kFlagDeleted) != 0) ok = ok && add(mailimap_flag_new_deleted());
  if ((bits & kFlagDraft) != 0) ok = ok && add(mailimap_flag_new_draft());
  // The keyword is duplicated because the flag takes the string over and frees it later.
  if ((bits & kFlagForwarded) != 0) ok = ok && add(mailimap_flag_new_flag_keyword(strdup("$Forwarded")));
  if (!ok) {
    mailimap_flag_list_free(list);
    return nullptr;
  }
  return list;
}

PostelError out_of_memory() { return imap_error("out of memory"); }

// Gives a plain library result code the form that VX_CHECK can pass on.
Result<void> checked(ImapSession& s, int r) {
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error(client_text(s.get(), r)));
  return {};
}

// A FETCH by UID of `set` keeping at most `count` responses; each response to `each`, for the
// messages of `wanted` (by UID) only.
template <class Each>
Result<void> uid_fetch_each(ImapSession& s, mailimap_set* set, mailimap_fetch_type* type, std::size_t count,
                            std::uint64_t changed_since, Each each) {
  // The list is freed when this function returns, so `each` must copy what it wants to keep.
  FetchResult result;
  // FETCH responses are labelled with message numbers, which a request by UID does not know in
  // advance. The screen can therefore limit how many come but not which, and the callers test the
  // UID themselves.
  VX_CHECK(screened_fetch(
      s, true, set, type, result, [count](ServerScreen& screen) { screen.expect_fetch_any_number(count); },
      changed_since));
  // The limit is applied again here, which also covers a stream without a screen.
  std::size_t seen = 0;
  for (clistiter* it = clist_begin(result.list); it != nullptr && seen < count; it = clist_next(it), ++seen) {
    each(fetched_of(static_cast<const mailimap_msg_att*>(clist_content(it))));
  }
  return {};
}

bool is_special(const std::string& flag, const char* name) { return strcasecmp(flag.c_str(), name) == 0; }

// STARTTLS before anything else: the capabilities asked for, STARTTLS offered and accepted, TLS
// set up on the connection and the capabilities asked for again (those said in clear text are
// forgotten). Any failure ends the session: nothing is sent in clear text but these commands.
Result<void> upgrade(ImapSession& s, const std::string& host, int greeting) {
  // STARTTLS is allowed only before login, so a server that greets with an open session cannot be
  // upgraded and the attempt ends here.
  if (greeting == MAILIMAP_NO_ERROR_AUTHENTICATED)
    return std::unexpected(imap_error("STARTTLS: the server logged the session in before TLS"));
  mailimap* imap = s.get();
  // Used before and after the switch to TLS. The screen is told that a capability list is due, and
  // told again when the call is over, whatever its result.
  auto capabilities = [&]() -> Result<void> {
    ServerScreen* screen = TlsStream::screen(imap->imap_stream);
    if (screen != nullptr) screen->expect_capability_list(true);
    mailimap_capability_data* caps = nullptr;
    const int r = mailimap_capability(imap, &caps);
    if (screen != nullptr) screen->expect_capability_list(false);
    // The returned copy is not needed: has() asks the library, which remembers the list itself.
    if (caps != nullptr) mailimap_capability_data_free(caps);
    return checked(s, r);
  };
  VX_CHECK(capabilities());
  if (!s.has("STARTTLS")) return std::unexpected(imap_error("STARTTLS: not offered by the server"));
  // After an accepted STARTTLS the next bytes on the connection are the TLS handshake, so no
  // command may come between this and start_tls.
  if (const int r = mailimap_starttls(imap); r != MAILIMAP_NO_ERROR)
    return std::unexpected(imap_error("STARTTLS: " + client_text(imap, r)));
  if (auto tls = TlsStream::start_tls(imap->imap_stream, host); !tls)
    return std::unexpected(imap_error("STARTTLS: " + tls.error()));
  return capabilities();
}

}  // namespace

ImapSession::~ImapSession() {
  // A session without a handle has nothing to close.
  if (imap_ == nullptr) return;
  // mailimap_free would send LOGOUT and wait for its answer on a stream still open: after a
  // failure the connection is closed without one (a server that fell silent is not waited for
  // twice).
  if (imap_->imap_stream != nullptr) {
    mailstream_close(imap_->imap_stream);
    // Cleared so that mailimap_free sees no stream and neither sends on it nor closes it a second
    // time.
    imap_->imap_stream = nullptr;
  }
  mailimap_free(imap_);
}

// False for a session without a handle or stream as well as for a dropped connection, so callers
// can ask without checking first.
bool ImapSession::alive() const {
  return imap_ != nullptr && imap_->imap_stream != nullptr && TlsStream::alive(imap_->imap_stream);
}

bool ImapSession::has(const char* capability) const {
  return imap_ != nullptr && mailimap_has_extension(imap_, capability) != 0;
}

// Connects, upgrades if the account asks for STARTTLS, and logs in. The order carries the rule
// that credentials go out after the encryption check, so a step that sends them must not move
// above it.
Result<ImapSession> open_imap_session(const PostelAccount& account, std::string_view password) {
  // Must come before the first FETCH, as the library consults the registered parsers while it
  // reads an answer.
  register_raw_internaldate();
  const bool starttls = account.imap_security == MailSecurity::Starttls;
  auto tls = starttls ? connect_plain(account.imap_host, account.imap_port)
                      : connect_tls(account.imap_host, account.imap_port);
  if (!tls) {
    // A failure to set TLS up on this side is marked as such; other failures carry their own text.
    if (tls.error().stage == TlsFailure::Stage::Config)
      return std::unexpected(imap_error("TLS: " + tls.error().message));
    return std::unexpected(imap_error(tls.error().message));
  }
  mailstream* stream = tls->into_mailstream(TlsStream::Protocol::Imap);
  if (stream == nullptr) return std::unexpected(imap_error("out of memory"));
  mailimap* imap = mailimap_new(0, nullptr);
  if (imap == nullptr) {
    // The stream has no owner yet at this point, so it is closed by hand.
    mailstream_close(stream);
    return std::unexpected(imap_error("out of memory"));
  }
  // The integer division would turn a count of 500 into 0, so the timeout is held at 1 or more.
  mailimap_set_timeout(imap, std::max<time_t>(1, network_timeout().count() / 1000));
  // From here the session owns the handle, and the returns below release it through the
  // destructor.
  ImapSession session(imap);
  int r = mailimap_connect(imap, stream);
  // Both greetings mean a usable connection. Which one came is kept in `r`, because upgrade() must
  // refuse a session that is already logged in.
  if (r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && r != MAILIMAP_NO_ERROR_AUTHENTICATED) {
    return std::unexpected(imap_error(client_text(imap, r)));
  }
  if (starttls) VX_CHECK(upgrade(session, account.imap_host, r));
  // Nothing is logged in but over TLS.
  if (!TlsStream::encrypted(imap->imap_stream)) return std::unexpected(imap_error("login: connection not encrypted"));
  const std::string& user = account.login();
  // A line break would end the command in the middle of its argument and leave the rest to be read
  // as another command.
  for (std::string_view s : {std::string_view(user), password}) {
    if (s.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(imap_error("login: user name or password holds a line break"));
    }
  }
  // The library wants a C string and a string_view need not end with NUL, so a copy is needed; it
  // is held in a SecretString.
  const SecretString pass{std::string(password)};
  if (account.auth == MailAuth::Oauth2) {
    // SASL XOAUTH2: the access token stands for the password.
    r = mailimap_oauth2_authenticate(imap, user.c_str(), pass.str().c_str());
  } else {
    r = mailimap_login(imap, user.c_str(), pass.str().c_str());
  }
  // The prefix tells a refused login from a connection that failed earlier.
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error("login: " + client_text(imap, r)));
  return session;
}

Result<std::uint32_t> select_inbox(ImapSession& s) {
  int r = mailimap_select(s.get(), "INBOX");
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error(client_text(s.get(), r)));
  // Recorded after the server agreed, so inbox_selected does not trust a selection that failed.
  s.set_selected("INBOX");
  const mailimap_selection_info* info = s.get()->imap_selection_info;
  // Without selection data the folder counts as empty.
  return info != nullptr ? info->sel_exists : 0u;
}

// Gives the INBOX message count at the lowest cost: a session that already has it selected is
// refreshed in place, and another one selects it.
Result<std::uint32_t> inbox_selected(ImapSession& s) {
  if (s.selected() == "INBOX" && s.get()->imap_selection_info != nullptr) {
    // A server reports new and removed messages in its answer to NOOP, which is how the count
    // below becomes current.
    const int r = mailimap_noop(s.get());
    if (r == MAILIMAP_NO_ERROR) return s.get()->imap_selection_info->sel_exists;
    // A lost connection or an answer that cannot be read ends the session; a refusal (NO or BAD)
    // does not.
    if (r == MAILIMAP_ERROR_STREAM || r == MAILIMAP_ERROR_PARSE || r == MAILIMAP_ERROR_MEMORY ||
        r == MAILIMAP_ERROR_FATAL || !s.alive()) {
      return std::unexpected(imap_error(client_text(s.get(), r)));
    }
  }
  // Reached when another folder is selected or when the server refused the NOOP on a live
  // connection; a fresh SELECT settles both.
  return select_inbox(s);
}

// The set is one range of message numbers, not UIDs. Its text must be numeric, because std::stoul
// throws on something like "*".
Result<std::vector<MailSummary>> fetch_summaries(ImapSession& s, const std::string& set_text) {
  // "12:20" gives 12 and 20. Without a colon the position is npos, and npos + 1 wraps to 0, so
  // both halves read the whole text and "7" gives 7 to 7.
  const auto colon = set_text.find(':');
  const auto first = static_cast<std::uint32_t>(std::stoul(set_text.substr(0, colon)));
  const auto last = static_cast<std::uint32_t>(std::stoul(set_text.substr(colon + 1)));
  // screened_fetch takes over the set and the type and frees both, so they must not be used after
  // it.
  mailimap_set* set = mailimap_set_new_interval(first, last);
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
  // Only the messages asked for are kept, as many as were asked for: the screen drops the rest
  // before the library reads it, and what the library kept is judged again by its number.
  const std::size_t count = static_cast<std::size_t>(last - first) + 1;
  FetchResult result;
  VX_CHECK(screened_fetch(s, false, set, type, result,
                          [&](ServerScreen& screen) { screen.expect_fetch(first, last, count); }));
  std::vector<MailSummary> out;
  for (clistiter* it = clist_begin(result.list); it != nullptr && out.size() < count; it = clist_next(it)) {
    const auto* att = static_cast<const mailimap_msg_att*>(clist_content(it));
    if (att->att_number < first || att->att_number > last) continue;
    out.push_back(summary_of(att));
  }
  return out;
}

// Asks for BODY[] without PEEK, so a server marks the message as seen when the folder was selected
// for writing. fetch_messages reads without that effect.
Result<std::string> fetch_raw_message(ImapSession& s, std::uint32_t uid) {
  mailimap_set* set = mailimap_set_new_single(uid);
  mailimap_fetch_type* type =
      mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_body_section(mailimap_section_new(nullptr)));
  FetchResult result;
  VX_CHECK(screened_fetch(s, true, set, type, result, [](ServerScreen& screen) { screen.expect_fetch_any_number(1); }));
  clistiter* first = clist_begin(result.list);
  // No response means the UID is not in the folder. The caller gets an empty string and not an
  // error, here and when no body was found.
  if (first == nullptr) return std::string();
  auto* att = static_cast<mailimap_msg_att*>(clist_content(first));
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
    const mailimap_msg_att_static* st = item->att_data.att_static;
    if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && st->att_data.att_body_section != nullptr) {
      const mailimap_msg_att_body_section* b = st->att_data.att_body_section;
      // BODY[] is parsed with no section at all, or with an empty one.
      const bool whole = b->sec_section == nullptr || b->sec_section->sec_spec == nullptr;
      if (whole && b->sec_body_part != nullptr) {
        // Built with the length and not up to a NUL, as a raw message may hold zero bytes.
        return std::string(b->sec_body_part, b->sec_length);
      }
    }
    if (st->att_type == MAILIMAP_MSG_ATT_RFC822 && st->att_data.att_rfc822.att_content != nullptr) {
      return std::string(st->att_data.att_rfc822.att_content, st->att_data.att_rfc822.att_length);
    }
  }
  return std::string();
}

// Selects for writing, or examines when `read_only` so that nothing in the folder changes by being
// opened.
Result<ImapFolderState> select_folder(ImapSession& s, const std::string& name, bool read_only) {
  mailimap* imap = s.get();
  std::uint64_t modseq = 0;
  int r = MAILIMAP_NO_ERROR;
  // A failed SELECT leaves no folder selected on the server, so the old name is forgotten before
  // the attempt and the new one set after success.
  s.set_selected("");
  // With CONDSTORE the same command also returns the highest modification number. Without it the
  // value stays 0, which is also what fetch_flags takes as "no limit".
  if (s.has("CONDSTORE")) {
    r = read_only ? mailimap_examine_condstore(imap, name.c_str(), &modseq)
                  : mailimap_select_condstore(imap, name.c_str(), &modseq);
  } else {
    r = read_only ? mailimap_examine(imap, name.c_str()) : mailimap_select(imap, name.c_str());
  }
  VX_CHECK(checked(s, r));
  s.set_selected(name);
  ImapFolderState out;
  if (const mailimap_selection_info* info = imap->imap_selection_info) {
    out.exists = info->sel_exists;
    out.uidvalidity = info->sel_uidvalidity;
    out.uidnext = info->sel_uidnext;
  }
  out.highest_modseq = modseq;
  return out;
}

// Works in two passes: one LIST for names and flags, then one STATUS for each selectable folder.
// The second pass costs a round trip per folder.
Result<std::vector<ImapFolder>> list_folders(ImapSession& s) {
  mailimap* imap = s.get();
  clist* listed = nullptr;
  const int r = mailimap_list(imap, "", "*", &listed);
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error(client_text(imap, r)));
  std::vector<ImapFolder> out;
  // Bounds the result, and with it the number of STATUS commands that follow.
  for (clistiter* it = clist_begin(listed); it != nullptr && out.size() < kMaxFolders; it = clist_next(it)) {
    const auto* mb = static_cast<const mailimap_mailbox_list*>(clist_content(it));
    if (mb == nullptr || mb->mb_name == nullptr) continue;
    ImapFolder f;
    // The server's encoded name is kept, as it must be given back unchanged in later commands.
    f.name = mb->mb_name;
    // A server with a flat namespace gives no delimiter; the field then keeps its default.
    if (mb->mb_delimiter != 0) f.delimiter = std::string(1, mb->mb_delimiter);
    if (const mailimap_mbx_list_flags* fl = mb->mb_flag) {
      // The library reports \Noselect in a field of its own, apart from the list of other flags,
      // so the two places are read separately.
      if (fl->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG && fl->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT) {
        f.selectable = false;
        f.flags.emplace_back("\\Noselect");
      }
      for (clistiter* o = clist_begin(fl->mbf_oflags); o != nullptr; o = clist_next(o)) {
        const auto* of = static_cast<const mailimap_mbx_list_oflag*>(clist_content(o));
        if (of == nullptr) continue;
        if (of->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS) {
          f.flags.emplace_back("\\Noinferiors");
        } else if (of->of_flag_ext != nullptr) {
          // The library's name lacks the backslash, which is put back: "Sent" becomes "\Sent". A
          // folder marked as not existing is listed but cannot be opened, so it gets no STATUS
          // either.
          f.flags.push_back("\\" + std::string(of->of_flag_ext));
          if (is_special(f.flags.back(), "\\NonExistent")) f.selectable = false;
        }
      }
    }
    out.push_back(std::move(f));
  }
  // Freed once names and flags have been copied, before the STATUS commands begin.
  mailimap_list_result_free(listed);
  for (auto& f : out) {
    // A server refuses STATUS for a folder that cannot be selected, so the question is spared.
    if (!f.selectable) continue;
    mailimap_status_att_list* atts = mailimap_status_att_list_new_empty();
    if (atts == nullptr) return std::unexpected(out_of_memory());
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_MESSAGES);
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UNSEEN);
    mailimap_mailbox_data_status* status = nullptr;
    const int sr = mailimap_status(imap, f.name.c_str(), atts, &status);
    mailimap_status_att_list_free(atts);
    // A folder the server lists but will not describe is listed without its counts.
    if (sr == MAILIMAP_ERROR_STREAM || sr == MAILIMAP_ERROR_PARSE || sr == MAILIMAP_ERROR_MEMORY) {
      return std::unexpected(imap_error(client_text(imap, sr)));
    }
    // Any result left at this point is a refusal for this folder alone, so the others are still
    // counted.
    if (sr != MAILIMAP_NO_ERROR || status == nullptr) continue;
    for (clistiter* it = clist_begin(status->st_info_list); it != nullptr; it = clist_next(it)) {
      const auto* info = static_cast<const mailimap_status_info*>(clist_content(it));
      if (info->st_att == MAILIMAP_STATUS_ATT_MESSAGES) f.messages = info->st_value;
      if (info->st_att == MAILIMAP_STATUS_ATT_UNSEEN) f.unseen = info->st_value;
    }
    mailimap_mailbox_data_status_free(status);
  }
  return out;
}

namespace {

// UID SEARCH with `key` (freed here): the UIDs from `first` to `last` it answered, ascending.
Result<std::vector<std::uint32_t>> uid_search(ImapSession& s, const char* charset, mailimap_search_key* key,
                                              std::uint32_t first, std::uint32_t last) {
  clist* found = nullptr;
  const int r = mailimap_uid_search(s.get(), charset, key, &found);
  // Freed before the result is judged, so a failed search releases it too.
  mailimap_search_key_free(key);
  VX_CHECK(checked(s, r));
  std::vector<std::uint32_t> out;
  for (clistiter* it = clist_begin(found); it != nullptr; it = clist_next(it)) {
    const std::uint32_t uid = *static_cast<const std::uint32_t*>(clist_content(it));
    // Keeps the answer inside the asked range. Callers passing 1 to the highest 32-bit value
    // thereby drop just a UID of 0.
    if (uid >= first && uid <= last) out.push_back(uid);
  }
  mailimap_search_result_free(found);
  // A server need not answer in order. Sorting without duplicates gives the ascending list that
  // uid_set and the binary searches depend on.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Lists a folder in spans so that no single answer grows too long. With a span of 1000 and 2500
// messages it asks for 1:1000, 1001:2000 and 2001:*. An empty folder sends no command, and the
// 64-bit counter keeps the additions from wrapping.
Result<std::vector<std::uint32_t>> folder_uids(ImapSession& s, std::uint32_t exists) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t from = 1; from <= exists; from += kSearchSpan) {
    // The last span reaches to the last message ("*"), wherever the server's count ends.
    const bool last = from + kSearchSpan > exists;
    // 0 is how the library writes "*", the last message.
    const auto to = last ? 0U : static_cast<std::uint32_t>(from + kSearchSpan - 1);
    mailimap_set* set = mailimap_set_new_interval(static_cast<std::uint32_t>(from), to);
    if (set == nullptr) return std::unexpected(out_of_memory());
    // One span: every UID, whatever UIDNEXT says; several: by message numbers.
    mailimap_search_key* key = from == 1 && last ? mailimap_search_key_new_uid(set) : mailimap_search_key_new_set(set);
    if (key == nullptr) {
      // The key was not made, so the set was not taken over and is still ours to free.
      mailimap_set_free(set);
      return std::unexpected(out_of_memory());
    }
    VX_TRY(auto part, uid_search(s, nullptr, key, 1, 0xFFFFFFFFu));
    out.insert(out.end(), part.begin(), part.end());
    // A span short of its count: the folder ends there.
    if (part.size() < kSearchSpan) break;
  }
  // Spans can overlap: if the folder shrank to 2000 messages, 2001:* still matches its last one,
  // already returned by the span before. The duplicate goes here.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Lets the server search headers and bodies. Control characters are removed first, so the words
// stay on one line of the command.
Result<std::vector<std::uint32_t>> search_text(ImapSession& s, std::string_view text, std::size_t limit) {
  const std::string words = without_controls(text);
  // The key takes over the C string, hence the copy.
  mailimap_search_key* key = mailimap_search_key_new_text(strdup(words.c_str()));
  if (key == nullptr) return std::unexpected(out_of_memory());
  VX_TRY(auto found, uid_search(s, "UTF-8", key, 1, 0xFFFFFFFFu));
  // UIDs grow as messages are added and the list is ascending, so cutting the front keeps the
  // newest. With 500 found and a limit of 200, the first 300 go.
  if (found.size() > limit) found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(limit));
  return found;
}

namespace {
// Declared ahead because fetch_files_known uses it; the definition stands further down in the same
// unnamed namespace.
std::vector<ImapPart> leaves_of(const mailimap_body* body);
}  // namespace

// Fetches what a message list shows: flags, date, size and a few header fields, without the
// bodies. Messages the server no longer has are absent from the result, so it can be shorter than
// `uids`.
Result<std::vector<ImapHeader>> fetch_headers(ImapSession& s, const std::vector<std::uint32_t>& uids) {
  std::vector<ImapHeader> out;
  if (uids.empty()) return out;
  clist* names = clist_new();
  if (names == nullptr) return std::unexpected(out_of_memory());
  // The header list owns its names and frees them, so it is given copies and not the constants.
  for (const char* n : kListHeaderFields) clist_append(names, strdup(n));
  mailimap_header_list* headers = mailimap_header_list_new(names);
  // A failed header list leaves the section null as well, and the one test below catches both.
  mailimap_section* section = headers != nullptr ? mailimap_section_new_header_fields(headers) : nullptr;
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_set* set = uid_set(uids);
  if (section == nullptr || type == nullptr || set == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
  // PEEK leaves the messages unread on the server.
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(section));
  VX_CHECK(uid_fetch_each(s, set, type, uids.size(), 0, [&](const Fetched& f) {
    // Servers may add responses nobody asked for, such as flag changes of other messages. The
    // binary search relies on `uids` being ascending.
    if (!std::binary_search(uids.begin(), uids.end(), f.uid)) return;
    ImapHeader h;
    h.uid = f.uid;
    h.flags = f.flags;
    h.internal_date = f.internal_date;
    h.size = f.size;
    if (f.section != nullptr) h.header.assign(f.section, f.section_length);
    out.push_back(std::move(h));
  }));
  return out;
}

// Tells for each UID whether the message carries files, from its structure and without fetching
// the content.
Result<std::vector<std::pair<std::uint32_t, bool>>> fetch_files_known(ImapSession& s,
                                                                      const std::vector<std::uint32_t>& uids) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  if (uids.empty()) return out;
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_set* set = uid_set(uids);
  if (type == nullptr || set == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_bodystructure());
  VX_CHECK(uid_fetch_each(s, set, type, uids.size(), 0, [&](const Fetched& f) {
    // A message without a structure is left out rather than reported as having no files, so the
    // caller can tell "unknown" from "no".
    if (!std::binary_search(uids.begin(), uids.end(), f.uid) || f.structure == nullptr) return;
    // Worked out inside the callback because the structure belongs to the list that is freed
    // afterwards.
    out.emplace_back(f.uid, has_files(leaves_of(f.structure)));
  }));
  return out;
}

// Reads the flags of a UID range, at most `count` of them. A nonzero `changed_since` asks just for
// messages changed after that modification number, which needs a server with CONDSTORE.
Result<std::vector<ImapFlags>> fetch_flags(ImapSession& s, std::uint32_t first, std::uint32_t last, std::size_t count,
                                           std::uint64_t changed_since) {
  std::vector<ImapFlags> out;
  if (first == 0) first = 1;
  // An empty range is answered without a command; written into a set it would be read backwards as
  // a valid range.
  if (last < first || count == 0) return out;
  mailimap_set* set = mailimap_set_new_interval(first, last);
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  if (set == nullptr || type == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  VX_CHECK(uid_fetch_each(s, set, type, count, changed_since, [&](const Fetched& f) {
    // A response without a flags item would otherwise look like a message whose flags had all been
    // cleared.
    if (f.uid >= first && f.uid <= last && f.has_flags) out.push_back({f.uid, f.flags});
  }));
  return out;
}

// Fetches whole messages with their flags in one command, so the caller must keep the list short
// enough for memory.
Result<std::vector<ImapMessage>> fetch_messages(ImapSession& s, const std::vector<std::uint32_t>& uids) {
  std::vector<ImapMessage> out;
  if (uids.empty()) return out;
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_set* set = uid_set(uids);
  // A section without a specification means the entire message, header and body.
  mailimap_section* whole = mailimap_section_new(nullptr);
  if (type == nullptr || set == nullptr || whole == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(whole));
  VX_CHECK(uid_fetch_each(s, set, type, uids.size(), 0, [&](const Fetched& f) {
    // A response without content is dropped, so that it is not taken for an empty message.
    if (!std::binary_search(uids.begin(), uids.end(), f.uid) || f.section == nullptr) return;
    out.push_back({f.uid, f.flags, std::string(f.section, f.section_length)});
  }));
  return out;
}

namespace {

// Changes A to Z alone, whatever the locale, so bytes of other characters pass unchanged. Null
// gives an empty string.
std::string lower_ascii(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of the parameter `name` (ASCII case ignored) in a parameter list, or "".
std::string parameter(const mailimap_body_fld_param* params, const char* name) {
  if (params == nullptr || params->pa_list == nullptr) return {};
  for (clistiter* it = clist_begin(params->pa_list); it != nullptr; it = clist_next(it)) {
    const auto* p = static_cast<const mailimap_single_body_fld_param*>(clist_content(it));
    if (p != nullptr && p->pa_name != nullptr && p->pa_value != nullptr && strcasecmp(p->pa_name, name) == 0)
      return p->pa_value;
  }
  return {};
}

// A missing or unknown encoding counts as "7bit", the default in MIME. A name the library does not
// know is passed on in lower case for the decoder to judge.
std::string encoding_of(const mailimap_body_fld_enc* e) {
  if (e == nullptr) return "7bit";
  switch (e->enc_type) {
    case MAILIMAP_BODY_FLD_ENC_8BIT: return "8bit";
    case MAILIMAP_BODY_FLD_ENC_BINARY: return "binary";
    case MAILIMAP_BODY_FLD_ENC_BASE64: return "base64";
    case MAILIMAP_BODY_FLD_ENC_QUOTED_PRINTABLE: return "quoted-printable";
    case MAILIMAP_BODY_FLD_ENC_OTHER: return lower_ascii(e->enc_value);
    default: return "7bit";
  }
}

const char* basic_type(const mailimap_media_basic* m) {
  switch (m->med_type) {
    case MAILIMAP_MEDIA_BASIC_APPLICATION: return "application";
    case MAILIMAP_MEDIA_BASIC_AUDIO: return "audio";
    case MAILIMAP_MEDIA_BASIC_IMAGE: return "image";
    case MAILIMAP_MEDIA_BASIC_MESSAGE: return "message";
    case MAILIMAP_MEDIA_BASIC_VIDEO: return "video";
    // The pointer belongs to the parsed structure; the caller copies it at once through
    // lower_ascii.
    default: return m->med_basic_type != nullptr ? m->med_basic_type : "application";
  }
}

// The leaves of `body` into `out`, numbered under `prefix` ("" at the top); a message/rfc822
// part is one leaf. Stops at kMaxStructureParts leaves and kMaxStructureDepth levels.
void leaves_of(const mailimap_body* body, const std::string& prefix, int depth, std::vector<ImapPart>& out) {
  // The limits stop a very wide or deeply nested structure from exhausting memory or the stack.
  // Reaching one truncates the list without an error.
  if (body == nullptr || out.size() >= kMaxStructureParts || depth > kMaxStructureDepth) return;
  if (body->bd_type == MAILIMAP_BODY_MPART) {
    const mailimap_body_type_mpart* m = body->bd_data.bd_body_mpart;
    if (m == nullptr || m->bd_list == nullptr) return;
    int n = 0;
    for (clistiter* it = clist_begin(m->bd_list); it != nullptr; it = clist_next(it)) {
      // Numbers follow the nesting. A mixed message holding an alternative of plain and HTML, then
      // a PDF, gives "1.1", "1.2" and "2"; the outermost multipart has no number of its own.
      const std::string section = (prefix.empty() ? "" : prefix + ".") + std::to_string(++n);
      leaves_of(static_cast<const mailimap_body*>(clist_content(it)), section, depth + 1, out);
    }
    return;
  }
  const mailimap_body_type_1part* one = body->bd_data.bd_body_1part;
  if (one == nullptr) return;
  ImapPart part;
  // A message that is not a multipart has one part, which IMAP calls "1".
  part.section = prefix.empty() ? "1" : prefix;
  const mailimap_body_fields* fields = nullptr;
  switch (one->bd_type) {
    case MAILIMAP_BODY_TYPE_1PART_BASIC:
      if (one->bd_data.bd_type_basic == nullptr || one->bd_data.bd_type_basic->bd_media_basic == nullptr) return;
      part.type = lower_ascii(basic_type(one->bd_data.bd_type_basic->bd_media_basic)) + "/" +
                  lower_ascii(one->bd_data.bd_type_basic->bd_media_basic->med_subtype);
      fields = one->bd_data.bd_type_basic->bd_fields;
      break;
    case MAILIMAP_BODY_TYPE_1PART_MSG:
      if (one->bd_data.bd_type_msg == nullptr) return;
      part.type = "message/rfc822";
      fields = one->bd_data.bd_type_msg->bd_fields;
      break;
    case MAILIMAP_BODY_TYPE_1PART_TEXT:
      if (one->bd_data.bd_type_text == nullptr) return;
      part.type = "text/" + lower_ascii(one->bd_data.bd_type_text->bd_media_text);
      fields = one->bd_data.bd_type_text->bd_fields;
      break;
    // A kind that is not known gives no leaf, but the numbers of its neighbours are unchanged
    // since they are counted in the parent's loop.
    default: return;
  }
  if (fields != nullptr) {
    part.charset = parameter(fields->bd_parameter, "charset");
    part.name = parameter(fields->bd_parameter, "name");
    part.content_id = fields->bd_id != nullptr ? fields->bd_id : "";
    part.encoding = encoding_of(fields->bd_encoding);
    part.size = fields->bd_size;
  }
  if (one->bd_ext_1part != nullptr && one->bd_ext_1part->bd_disposition != nullptr) {
    part.disposition = lower_ascii(one->bd_ext_1part->bd_disposition->dsp_type);
    // The disposition's file name replaces the older "name" parameter when both exist; without one
    // the parameter stays.
    const std::string file = parameter(one->bd_ext_1part->bd_disposition->dsp_attributes, "filename");
    if (!file.empty()) part.name = file;
  }
  out.push_back(std::move(part));
}

// The entry for a whole message: starts without a prefix at depth 0.
std::vector<ImapPart> leaves_of(const mailimap_body* body) {
  std::vector<ImapPart> out;
  leaves_of(body, "", 0, out);
  return out;
}

// "HEADER", "TEXT", "1.2", "1.2.MIME": the key of a section as a FETCH response names it.
std::string section_key(const mailimap_section* section) {
  // Empty stands for the whole message, which matches no leaf asked for.
  if (section == nullptr || section->sec_spec == nullptr) return {};
  const mailimap_section_spec* spec = section->sec_spec;
  auto msgtext = [](const mailimap_section_msgtext* t) -> std::string {
    if (t == nullptr) return {};
    return t->sec_type == MAILIMAP_SECTION_MSGTEXT_HEADER ? "HEADER"
           : t->sec_type == MAILIMAP_SECTION_MSGTEXT_TEXT ? "TEXT"
                                                          : "";
  };
  if (spec->sec_type == MAILIMAP_SECTION_SPEC_SECTION_MSGTEXT) return msgtext(spec->sec_data.sec_msgtext);
  std::string key;
  if (spec->sec_data.sec_part != nullptr && spec->sec_data.sec_part->sec_id != nullptr) {
    for (clistiter* it = clist_begin(spec->sec_data.sec_part->sec_id); it != nullptr; it = clist_next(it)) {
      // The part's path is joined with dots, so the ids 1 and 2 give "1.2", the same form
      // leaves_of writes. The two must agree, as fetch_sections compares them as text.
      key += (key.empty() ? "" : ".") + std::to_string(*static_cast<const std::uint32_t*>(clist_content(it)));
    }
  }
  if (spec->sec_text != nullptr) {
    key +=
        spec->sec_text->sec_type == MAILIMAP_SECTION_TEXT_MIME ? ".MIME" : "." + msgtext(spec->sec_text->sec_msgtext);
  }
  return key;
}

// The section of a leaf ("2.1") or of its header ("2.1.MIME"); for a message of one part, its
// header and text.
mailimap_section* section_of(const std::string& section, bool mime, bool single) {
  // In a message of one part, the header of the part is the header of the message, and its content
  // is everything after it, so these two sections stand for "1.MIME" and "1".
  if (single) return mime ? mailimap_section_new_header() : mailimap_section_new_text();
  clist* ids = clist_new();
  if (ids == nullptr) return nullptr;
  std::size_t at = 0;
  while (at < section.size()) {
    // The minimum turns "no more dots" into the end of the text. For "2.1" the first turn reads 2
    // and goes on at 2, the second reads 1 and goes on at 4, which ends the loop.
    const std::size_t dot = std::min(section.find('.', at), section.size());
    // Allocated one by one because the library frees each number with the list.
    auto* n = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t)));
    if (n == nullptr) {
      // The list does not free its contents, so the numbers go first.
      for (clistiter* it = clist_begin(ids); it != nullptr; it = clist_next(it)) std::free(clist_content(it));
      clist_free(ids);
      return nullptr;
    }
    *n = static_cast<std::uint32_t>(std::strtoul(section.substr(at, dot - at).c_str(), nullptr, 10));
    clist_append(ids, n);
    at = dot + 1;
  }
  mailimap_section_part* part = mailimap_section_part_new(ids);
  return mime ? mailimap_section_new_part_mime(part) : mailimap_section_new_part(part);
}

}  // namespace

// Gives the parts of one message, for the caller to choose from before fetching their content. An
// empty optional means the server did not return it; an error means the question itself failed.
Result<std::optional<ImapStructure>> fetch_structure(ImapSession& s, std::uint32_t uid) {
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_set* set = mailimap_set_new_single(uid);
  if (type == nullptr || set == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_bodystructure());
  FetchResult result;
  VX_CHECK(screened_fetch(s, true, set, type, result, [](ServerScreen& screen) { screen.expect_fetch_any_number(1); }));
  for (clistiter* it = clist_begin(result.list); it != nullptr; it = clist_next(it)) {
    const auto* att = static_cast<const mailimap_msg_att*>(clist_content(it));
    const Fetched f = fetched_of(att);
    if (f.uid != uid) continue;
    ImapStructure out;
    out.uid = uid;
    out.flags = f.flags;
    for (clistiter* i = clist_begin(att->att_list); i != nullptr; i = clist_next(i)) {
      const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC ||
          item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_BODYSTRUCTURE) {
        continue;
      }
      const mailimap_body* body = item->att_data.att_static->att_data.att_bodystructure;
      // fetch_sections needs this back as its `single` argument, since a one-part message names
      // its sections differently.
      out.single = body != nullptr && body->bd_type == MAILIMAP_BODY_1PART;
      leaves_of(body, "", 0, out.parts);
    }
    return out;
  }
  return std::optional<ImapStructure>{};
}

// Fetches the header and the start of the content of several parts in one command. `wanted` pairs
// a section with the bytes to keep, and the map holds just those the server returned.
Result<std::map<std::string, ImapSection>> fetch_sections(
    ImapSession& s, std::uint32_t uid, bool single, const std::vector<std::pair<std::string, std::uint32_t>>& wanted) {
  std::map<std::string, ImapSection> out;
  if (wanted.empty()) return out;
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_set* set = mailimap_set_new_single(uid);
  if (type == nullptr || set == nullptr) return std::unexpected(out_of_memory());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  for (const auto& [section, most] : wanted) {
    mailimap_section* header = section_of(section, true, single);
    mailimap_section* body = section_of(section, false, single);
    if (header == nullptr || body == nullptr) return std::unexpected(out_of_memory());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(header));
    // The server is asked for the first `most` bytes only, so a large attachment does not come
    // over whole when a beginning is enough.
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section_partial(body, 0, most));
  }
  FetchResult result;
  VX_CHECK(screened_fetch(s, true, set, type, result, [](ServerScreen& screen) { screen.expect_fetch_any_number(1); }));
  for (clistiter* it = clist_begin(result.list); it != nullptr; it = clist_next(it)) {
    const auto* att = static_cast<const mailimap_msg_att*>(clist_content(it));
    if (fetched_of(att).uid != uid) continue;
    for (clistiter* i = clist_begin(att->att_list); i != nullptr; i = clist_next(i)) {
      const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC ||
          item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_BODY_SECTION) {
        continue;
      }
      const mailimap_msg_att_body_section* got = item->att_data.att_static->att_data.att_body_section;
      if (got == nullptr || got->sec_body_part == nullptr) continue;
      std::string key = section_key(got->sec_section);
      const bool header = single ? key == "HEADER" : key.ends_with(".MIME");
      // Both forms are brought to the key the caller used: a single message becomes "1", and
      // "2.1.MIME" loses its last 5 characters to become "2.1".
      if (single) key = "1";
      else if (header) key.resize(key.size() - 5);
      const auto asked = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
      // A section that was not asked for is ignored and gets no entry in the map.
      if (asked == wanted.end()) continue;
      // Header and content arrive as separate items in either order, and whichever comes first
      // creates the entry.
      ImapSection& section = out[key];
      if (header) {
        section.header.assign(got->sec_body_part, got->sec_length);
      } else {
        // Cut again here, in case the server sent more than the part it was asked for.
        section.body.assign(got->sec_body_part, std::min<std::size_t>(got->sec_length, asked->second));
      }
    }
  }
  return out;
}

// Adds first and removes second, as two commands, so a bit in both ends up removed. If the second
// fails, the first has already taken effect.
Result<void> store_flags(ImapSession& s, const std::vector<std::uint32_t>& uids, std::int64_t add,
                         std::int64_t remove) {
  for (auto [bits, adding] : {std::pair{add, true}, std::pair{remove, false}}) {
    if (bits == 0 || uids.empty()) continue;
    mailimap_set* set = uid_set(uids);
    mailimap_flag_list* list = flag_list_of(bits);
    if (set == nullptr || list == nullptr) return std::unexpected(out_of_memory());
    // The silent form spares the server from answering with the new flags of each message.
    mailimap_store_att_flags* att = adding ? mailimap_store_att_flags_new_add_flags_silent(list)
                                           : mailimap_store_att_flags_new_remove_flags_silent(list);
    const int r = mailimap_uid_store(s.get(), set, att);
    mailimap_store_att_flags_free(att);
    mailimap_set_free(set);
    VX_CHECK(checked(s, r));
  }
  return {};
}

namespace {

// The (source, destination) pairs of a COPYUID answer, in order; none when the sets do not match.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_of(mailimap_set* from, mailimap_set* to) {
  // Writes the numbers of a set out one by one; false means there was no set or it was too large
  // to be believed.
  auto expand = [](mailimap_set* set, std::vector<std::uint32_t>& into) {
    if (set == nullptr) return false;
    for (clistiter* it = clist_begin(set->set_list); it != nullptr; it = clist_next(it)) {
      const auto* item = static_cast<const mailimap_set_item*>(clist_content(it));
      // IMAP allows a range to be written backwards, so 9:7 is read as 7:9.
      const std::uint32_t a = std::min(item->set_first, item->set_last);
      const std::uint32_t b = std::max(item->set_first, item->set_last);
      // A range wider than any folder is no answer to these few messages.
      if (b - a > 100000 || into.size() > 100000) return false;
      // The 64-bit counter lets a range end at the highest 32-bit value without looping forever.
      for (std::uint64_t u = a; u <= b; ++u) into.push_back(static_cast<std::uint32_t>(u));
    }
    return true;
  };
  std::vector<std::uint32_t> a, b;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Positions pair the two lists: 3:5 and 10:12 give 3 to 10, 4 to 11 and 5 to 12. With different
  // lengths no pairing can be trusted, so none is returned.
  if (!expand(from, a) || !expand(to, b) || a.size() != b.size()) return out;
  for (std::size_t i = 0; i < a.size(); ++i) out.emplace_back(a[i], b[i]);
  return out;
}

}  // namespace

// Uses MOVE where the server has it, and otherwise copies, flags the originals as deleted and
// expunges them. The new UIDs are known only with UIDPLUS; without it the list stays empty and the
// caller must find the messages by synchronising.
Result<ImapCopied> move_messages(ImapSession& s, const std::vector<std::uint32_t>& uids, const std::string& to) {
  ImapCopied out;
  if (uids.empty()) return out;
  mailimap_set* set = uid_set(uids);
  if (set == nullptr) return std::unexpected(out_of_memory());
  mailimap_set* from = nullptr;
  mailimap_set* dest = nullptr;
  const bool move = s.has("MOVE");
  int r = MAILIMAP_NO_ERROR;
  if (s.has("UIDPLUS")) {
    r = move ? mailimap_uidplus_uid_move(s.get(), set, to.c_str(), &out.uidvalidity, &from, &dest)
             : mailimap_uidplus_uid_copy(s.get(), set, to.c_str(), &out.uidvalidity, &from, &dest);
  } else {
    r = move ? mailimap_uid_move(s.get(), set, to.c_str()) : mailimap_uid_copy(s.get(), set, to.c_str());
  }
  mailimap_set_free(set);
  // Read before the two sets are freed, and on success alone, as a failed call may not have filled
  // them.
  if (r == MAILIMAP_NO_ERROR) out.uids = pairs_of(from, dest);
  if (from != nullptr) mailimap_set_free(from);
  if (dest != nullptr) mailimap_set_free(dest);
  // Judged after the sets are freed, and before the originals are touched: a copy that failed must
  // not be followed by a deletion.
  VX_CHECK(checked(s, r));
  if (!move) {
    VX_CHECK(store_flags(s, uids, kFlagDeleted, 0));
    // Without UIDPLUS this returns false, which is no error here: the originals then stay in the
    // folder with their deleted flag.
    VX_CHECK(expunge_messages(s, uids));
  }
  return out;
}

// Removes just the given messages. It answers false, having done nothing, when the server lacks
// UIDPLUS, because a plain EXPUNGE would also remove other messages flagged as deleted.
Result<bool> expunge_messages(ImapSession& s, const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return true;
  if (!s.has("UIDPLUS")) return false;
  mailimap_set* set = uid_set(uids);
  if (set == nullptr) return std::unexpected(out_of_memory());
  const int r = mailimap_uid_expunge(s.get(), set);
  mailimap_set_free(set);
  VX_CHECK(checked(s, r));
  return true;
}

// Adds a message to a folder and returns the folder's UID validity with the new UID. Both are 0
// when the server lacks UIDPLUS, so 0 must be read as "not told".
Result<std::pair<std::uint32_t, std::uint32_t>> append_message(ImapSession& s, const std::string& folder,
                                                               std::int64_t flags, std::string_view raw,
                                                               std::int64_t date_ms) {
  mailimap_flag_list* list = flag_list_of(flags);
  if (list == nullptr) return std::unexpected(out_of_memory());
  mailimap_date_time* date = nullptr;
  // Without a date the server gives the message the time of its arrival.
  if (date_ms > 0) {
    const std::time_t secs = static_cast<std::time_t>(date_ms / 1000);
    std::tm tm{};
    // The date is written in UTC with zone 0. A year outside 1970 to 9999 would not fit the
    // four-digit form of the protocol sensibly, so the date is left out and the message still
    // goes.
    if (gmtime_r(&secs, &tm) != nullptr && tm.tm_year + 1900 >= 1970 && tm.tm_year + 1900 <= 9999) {
      date = mailimap_date_time_new(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    }
  }
  std::uint32_t validity = 0;
  std::uint32_t uid = 0;
  const int r = s.has("UIDPLUS") ? mailimap_uidplus_append(s.get(), folder.c_str(), list, date, raw.data(), raw.size(),
                                                           &validity, &uid)
                                 : mailimap_append(s.get(), folder.c_str(), list, date, raw.data(), raw.size());
  // Flags and date are freed before the result is judged, so a refusal releases them too.
  mailimap_flag_list_free(list);
  if (date != nullptr) mailimap_date_time_free(date);
  VX_CHECK(checked(s, r));
  return std::pair{validity, uid};
}

// A refused CREATE counts as success; other failures, such as a lost connection, are returned.
Result<void> create_folder(ImapSession& s, const std::string& name) {
  const int r = mailimap_create(s.get(), name.c_str());
  if (r == MAILIMAP_ERROR_CREATE) return {};  // already there, most likely: the next LIST says
  return checked(s, r);
}

// Decides from the parts whether a message shows as having files. Plain text, HTML and a picture
// with a Content-ID give false; a second plain text without a Content-ID gives true.
bool has_files(const std::vector<ImapPart>& leaves) {
  bool text = false;
  bool html = false;
  for (const auto& p : leaves) {
    // Tested first, so a text part explicitly given as an attachment counts as a file and does not
    // use up the place of the body.
    if (p.type == "message/rfc822" || p.disposition == "attachment") return true;
    // The first text and the first HTML not given as attachments are the message's body.
    if (p.type == "text/plain" && !text) {
      text = true;
      continue;
    }
    if (p.type == "text/html" && !html) {
      html = true;
      continue;
    }
    // A part the HTML shows by its Content-ID is a picture of the text, not a file.
    if (!p.content_id.empty()) continue;
    return true;
  }
  return false;
}

// The text form of what uid_set builds, under the same rule of ascending UIDs: 4, 5, 6 and 11
// become "4:6,11". No UIDs give an empty string, which is not a valid set in a command.
std::string uid_set_text(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

// The answer is ignored because the session is over in either case; the handle itself is released
// by the destructor.
void imap_logout(ImapSession& s) { mailimap_logout(s.get()); }

}  // namespace vx::postel
