#pragma once
// MIME through GMime: the readable text of a fetched message, and the plain-text message sent.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::postel {

// GMime set up now rather than at the first message (its library loaded, its character sets
// read): for a process that opens nothing afterwards.
void prepare_mime();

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

// ---- the local copy's parts -----------------------------------------------------------------------

// The header fields of a message as a list shows them (decoded: encoded words, charsets).
struct HeaderInfo {
  std::string subject;
  Mailbox from;
  std::vector<Mailbox> to, cc, reply_to;
  std::string message_id;  // without angle brackets
  std::string in_reply_to;
  std::vector<std::string> references;  // oldest first
  std::int64_t date = 0;                // the Date header, epoch milliseconds; 0 when absent
  bool mixed = false;                   // multipart/mixed (attachments, most likely)
};
// The fields of a header block (or of a whole message); empty fields where it has none.
HeaderInfo parse_header_fields(std::string_view header);

struct Attachment {
  std::string name;
  std::string content_type;
  std::string content_id;
  bool inline_part = false;
  std::string data;  // decoded
};
// A message's readable parts: its first plain text, its first HTML (both decoded to UTF-8, not
// attachments), and every other leaf as an attachment, in order (at most kMaxParts parts, nested
// at most kMaxPartDepth deep; beyond, the rest is left out).
struct MessageContent {
  std::string text;
  std::string html;
  std::vector<Attachment> attachments;
};
inline constexpr std::size_t kMaxParts = 500;
inline constexpr int kMaxPartDepth = 32;
MessageContent parse_message_content(std::string_view raw);

// A message to write. Each recipient text must be one mailbox, read whole.
struct ComposeSpec {
  Mailbox from;
  std::vector<std::string> to, cc, bcc;
  std::string reply_to;
  std::string subject;
  std::string body;
  // The formatted body: with it, the message is multipart/alternative of `body` (or, when that is
  // empty, the text read from the HTML) and this HTML.
  std::string html;
  std::string in_reply_to;              // a message id, without angle brackets
  std::vector<std::string> references;  // oldest first
  struct File {
    std::string name;
    std::string content_type;  // "type/subtype"; empty: application/octet-stream
    std::string data;
    // A picture of the HTML ("cid:" + content_id in it): shown inline, kept beside the HTML in
    // multipart/related. Without an HTML body it is an attachment like any other.
    std::string content_id;
  };
  std::vector<File> files;
  std::string message_id;  // without angle brackets
  std::int64_t now_epoch_ms = 0;
};
struct Composed {
  std::string message;                // as sent: no Bcc header
  std::string copy;                   // the sender's copy (Sent, Drafts): with its Bcc header
  std::vector<std::string> envelope;  // every recipient's address (To, Cc, Bcc), each once
};
// The message built: its text, or text and HTML as multipart/alternative (inside
// multipart/related with the inline pictures), inside multipart/mixed with the files, each base64
// under its type and its name (RFC 2231 for a name beyond ASCII); "to: …", "cc: …", "bcc: …" or
// "reply-to: …" with the reason for a recipient that is not one mailbox.
Expected<Composed, std::string> compose_message(const ComposeSpec& spec);

}  // namespace vx::postel
