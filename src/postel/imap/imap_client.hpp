#pragma once
// One IMAP session over implicit TLS through libetpan: login, INBOX, one fetch, logout.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "postel/postel.hpp"

struct mailimap;

namespace vx::postel {

class ImapSession {
 public:
  explicit ImapSession(mailimap* imap) : imap_(imap) {}
  ImapSession(ImapSession&& o) noexcept : imap_(o.imap_) { o.imap_ = nullptr; }
  ImapSession& operator=(ImapSession&&) = delete;
  ~ImapSession();
  mailimap* get() const { return imap_; }

 private:
  mailimap* imap_;
};

// Connected, greeted and logged in; Imap otherwise ("login: …" for a refused login).
Result<ImapSession> open_imap_session(const PostelAccount& account, std::string_view password);
// SELECT "INBOX"; the EXISTS count.
Result<std::uint32_t> select_inbox(ImapSession& s);
// FETCH set (UID ENVELOPE INTERNALDATE), one summary per message in the server's order.
Result<std::vector<MailSummary>> fetch_summaries(ImapSession& s, const std::string& set);
// UID FETCH uid (BODY[]): the whole message, empty when the server sent none.
Result<std::string> fetch_raw_message(ImapSession& s, std::uint32_t uid);
// LOGOUT; its result does not matter.
void imap_logout(ImapSession& s);

}  // namespace vx::postel
