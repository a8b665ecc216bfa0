#include "postel/imap/imap_client.hpp"

#include <libetpan/libetpan.h>

#include <fmt/format.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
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
  switch (r) {
    case MAILIMAP_ERROR_STREAM: {
      if (const ServerScreen* screen = TlsStream::screen(imap->imap_stream);
          screen != nullptr && screen->unparsable()) {
        return "Unable to parse status response";
      }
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
void raw_internaldate_free(mailimap_extension_data* data) {
  if (data == nullptr) return;
  std::free(data->ext_data);
  std::free(data);
}
char kRawInternalDateName[] = "valtrix-raw-internaldate";
mailimap_extension_api kRawInternalDate = {kRawInternalDateName, -1, raw_internaldate_parse, raw_internaldate_free};

int raw_internaldate_parse(int calling_parser, mailstream*, MMAPString* buffer, mailimap_parser_context*, size_t* indx,
                           mailimap_extension_data** result, size_t, progress_function*) {
  if (calling_parser != MAILIMAP_EXTENDED_PARSER_FETCH_DATA || buffer == nullptr) return MAILIMAP_ERROR_PARSE;
  const std::string_view all(buffer->str, buffer->len);
  std::size_t cur = *indx;
  constexpr std::string_view kItem = "INTERNALDATE \"";
  if (cur > all.size() || all.size() - cur < kItem.size() ||
      strncasecmp(all.data() + cur, kItem.data(), kItem.size()) != 0) {
    return MAILIMAP_ERROR_PARSE;
  }
  cur += kItem.size();
  std::string text;
  while (cur < all.size() && all[cur] != '"') {
    if (all[cur] == '\r' || all[cur] == '\n') return MAILIMAP_ERROR_PARSE;
    if (all[cur] == '\\' && cur + 1 < all.size()) ++cur;
    text.push_back(all[cur++]);
  }
  if (cur >= all.size()) return MAILIMAP_ERROR_PARSE;
  char* copy = strdup(text.c_str());
  if (copy == nullptr) return MAILIMAP_ERROR_MEMORY;
  *result = mailimap_extension_data_new(&kRawInternalDate, 0, copy);
  if (*result == nullptr) {
    std::free(copy);
    return MAILIMAP_ERROR_MEMORY;
  }
  *indx = cur + 1;
  return MAILIMAP_NO_ERROR;
}

void register_raw_internaldate() {
  static std::once_flag once;
  std::call_once(once, [] { mailimap_extension_register(&kRawInternalDate); });
}

std::string text_or_empty(const char* s) { return s != nullptr ? lossy_utf8_string(s) : std::string(); }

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
        if (m.uid == 0) m.uid = st->att_data.att_uid;
        break;
      case MAILIMAP_MSG_ATT_ENVELOPE:
        if (!have_env) read_envelope(st->att_data.att_env, m);
        have_env = true;
        break;
      case MAILIMAP_MSG_ATT_INTERNALDATE:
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
                            FetchResult& result, Expect&& expect) {
  ServerScreen* screen = TlsStream::screen(s.get()->imap_stream);
  if (screen != nullptr) expect(*screen);
  int r =
      by_uid ? mailimap_uid_fetch(s.get(), set, type, &result.list) : mailimap_fetch(s.get(), set, type, &result.list);
  if (screen != nullptr) screen->expect_no_fetch();
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (r != MAILIMAP_NO_ERROR) {
    result.list = nullptr;
    return std::unexpected(imap_error(client_text(s.get(), r)));
  }
  return {};
}

}  // namespace

ImapSession::~ImapSession() {
  if (imap_ == nullptr) return;
  // mailimap_free would send LOGOUT and wait for its answer on a stream still open: after a
  // failure the connection is closed without one (a server that fell silent is not waited for
  // twice).
  if (imap_->imap_stream != nullptr) {
    mailstream_close(imap_->imap_stream);
    imap_->imap_stream = nullptr;
  }
  mailimap_free(imap_);
}

Result<ImapSession> open_imap_session(const PostelAccount& account, std::string_view password) {
  register_raw_internaldate();
  auto tls = connect_tls(account.imap_host, account.imap_port);
  if (!tls) {
    if (tls.error().stage == TlsFailure::Stage::Config)
      return std::unexpected(imap_error("TLS: " + tls.error().message));
    return std::unexpected(imap_error(tls.error().message));
  }
  mailstream* stream = tls->into_mailstream(TlsStream::Protocol::Imap);
  if (stream == nullptr) return std::unexpected(imap_error("out of memory"));
  mailimap* imap = mailimap_new(0, nullptr);
  if (imap == nullptr) {
    mailstream_close(stream);
    return std::unexpected(imap_error("out of memory"));
  }
  mailimap_set_timeout(imap, std::max<time_t>(1, network_timeout().count() / 1000));
  ImapSession session(imap);
  int r = mailimap_connect(imap, stream);
  if (r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && r != MAILIMAP_NO_ERROR_AUTHENTICATED) {
    return std::unexpected(imap_error(client_text(imap, r)));
  }
  const std::string user = account.email;
  for (std::string_view s : {std::string_view(user), password}) {
    if (s.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(imap_error("login: user name or password holds a line break"));
    }
  }
  const SecretString pass{std::string(password)};
  r = mailimap_login(imap, user.c_str(), pass.str().c_str());
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error("login: " + client_text(imap, r)));
  return session;
}

Result<std::uint32_t> select_inbox(ImapSession& s) {
  int r = mailimap_select(s.get(), "INBOX");
  if (r != MAILIMAP_NO_ERROR) return std::unexpected(imap_error(client_text(s.get(), r)));
  const mailimap_selection_info* info = s.get()->imap_selection_info;
  return info != nullptr ? info->sel_exists : 0u;
}

Result<std::vector<MailSummary>> fetch_summaries(ImapSession& s, const std::string& set_text) {
  const auto colon = set_text.find(':');
  const auto first = static_cast<std::uint32_t>(std::stoul(set_text.substr(0, colon)));
  const auto last = static_cast<std::uint32_t>(std::stoul(set_text.substr(colon + 1)));
  mailimap_set* set = mailimap_set_new_interval(first, last);
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
  // Only the messages asked for are kept, each once.
  FetchResult result;
  VX_CHECK(screened_fetch(s, false, set, type, result, [&](ServerScreen& screen) {
    screen.expect_fetch(first, last, static_cast<std::size_t>(last - first) + 1);
  }));
  std::vector<MailSummary> out;
  for (clistiter* it = clist_begin(result.list); it != nullptr; it = clist_next(it)) {
    out.push_back(summary_of(static_cast<mailimap_msg_att*>(clist_content(it))));
  }
  return out;
}

Result<std::string> fetch_raw_message(ImapSession& s, std::uint32_t uid) {
  mailimap_set* set = mailimap_set_new_single(uid);
  mailimap_fetch_type* type =
      mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_body_section(mailimap_section_new(nullptr)));
  FetchResult result;
  VX_CHECK(screened_fetch(s, true, set, type, result, [](ServerScreen& screen) { screen.expect_fetch_any_number(1); }));
  clistiter* first = clist_begin(result.list);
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
        return std::string(b->sec_body_part, b->sec_length);
      }
    }
    if (st->att_type == MAILIMAP_MSG_ATT_RFC822 && st->att_data.att_rfc822.att_content != nullptr) {
      return std::string(st->att_data.att_rfc822.att_content, st->att_data.att_rfc822.att_length);
    }
  }
  return std::string();
}

void imap_logout(ImapSession& s) { mailimap_logout(s.get()); }

}  // namespace vx::postel
