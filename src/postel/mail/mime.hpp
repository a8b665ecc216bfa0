#pragma once
// MIME through GMime: the readable text of a fetched message, and the plain-text message sent.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace vx::postel {

// The first plain-text part of `raw` decoded (transfer encoding and charset undone); failing
// that, the first HTML part rendered as text; failing that, the raw message itself.
std::string readable_body(std::string_view raw);

struct Mailbox {
  std::string name;     // may be empty
  std::string address;  // local@domain
};

// `text` as exactly one mailbox ("a@b" or "Name <a@b>"); the reason otherwise.
Expected<Mailbox, std::string> parse_one_mailbox(std::string_view text);

// The message as sent: From, To, Subject, Date (UTC), MIME-Version, a text/plain utf-8 body in
// 7bit, quoted-printable or base64 as its content asks; every line ended by CRLF. Header texts
// lose their control characters; the body's line ends become CRLF.
std::string build_plain_message(const Mailbox& from, const Mailbox& to, std::string_view subject, std::string_view body,
                                std::int64_t now_epoch_ms);

}  // namespace vx::postel
