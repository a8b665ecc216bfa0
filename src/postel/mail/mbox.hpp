#pragma once
// A folder's messages as one .mbox file, and back. Written as mboxrd: each message after a line
// "From <sender> <date>", its lines ended by LF, a line that begins with "From " after any number
// of ">" given one more ">", a blank line after it. Read the way mail programs read mbox files:
// every line that begins with "From " starts a message, the blank line before it ends the one
// before, and a quoted "From " line loses one ">". Pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::postel {

// An .mbox file read holds at most this many bytes and this many messages; a message larger
// than kMaxWholeMessageBytes in it is left out (counted).
inline constexpr std::uint64_t kMaxMboxBytes = std::uint64_t{4} << 30;
inline constexpr std::size_t kMaxMboxMessages = 100'000;

// The separator line of a message: "From <sender> Mon Nov 13 10:00:00 2023\n" (UTC); the sender
// "MAILER-DAEMON" when it has none or one with blanks or controls.
std::string mbox_from_line(std::string_view sender, std::int64_t date_ms);
// `raw` (CRLF or LF lines) appended to `out` as one mboxrd message.
void append_mboxrd(std::string& out, std::string_view raw, std::string_view sender, std::int64_t date_ms);

// One message of a file read: its bytes with CRLF line ends, the date of its separator line
// (epoch milliseconds, 0 when it has none that reads), and its flags from its Status and X-Status
// fields (bits of records.hpp; seen when it has no Status field).
struct MboxMessage {
  std::string raw;
  std::int64_t date_ms = 0;
  std::int64_t flags = 0;
};

// The messages of a file fed in pieces of any size, handed out as each one ends.
class MboxReader {
 public:
  explicit MboxReader(std::size_t max_message_bytes);
  // The next bytes of the file; the messages they ended appended to `out`.
  void feed(std::string_view bytes, std::vector<MboxMessage>& out);
  // The end of the file: the last message appended to `out`.
  void finish(std::vector<MboxMessage>& out);
  // The file began with a separator line (else it is no mbox file, and nothing was read).
  bool is_mbox() const { return started_; }
  // Messages left out for their size.
  std::size_t too_large() const { return too_large_; }

 private:
  void line(std::string_view text, std::vector<MboxMessage>& out);
  void end_message(std::vector<MboxMessage>& out);

  std::size_t max_;
  std::string pending_;  // a line not ended yet
  bool pending_dropped_ = false;
  bool first_line_ = true;
  bool started_ = false;
  bool in_message_ = false;
  bool oversized_ = false;
  std::string current_;
  std::int64_t date_ms_ = 0;
  std::size_t too_large_ = 0;
};

// The name of a folder as IMAP writes it (modified UTF-7: "Été" is "&AMk-t&AOk-").
std::string encode_mailbox_name(std::string_view utf8);

}  // namespace vx::postel
