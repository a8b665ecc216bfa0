#pragma once
// What a mail server sends, screened before the mail library reads any of it. The library gets
// whole lines (and the bytes of accepted IMAP literals) only after each line was checked, so a
// line it would mishandle never reaches it and no answer makes this process hold more than the
// caps below.
//
// IMAP: a literal ({N} at a line's end) over 64 MiB, a line outside literals over 1 MiB, the
// answer to one command over 65 MiB, a NUL outside literals, a message number over 32 bits or a
// malformed flag list (FLAGS or PERMANENTFLAGS), or a UID over 32 bits in a FETCH response ends
// the exchange. A "{N}" ending a status response, a tagged line or a continuation request is text
// there, not a literal: the bytes after it are screened as lines. Untagged FETCH responses
// outside the set the coming command asked for, or beyond its count, are dropped whole, their
// literals included; with nothing asked, every FETCH response is dropped.
// SMTP: a line over 1 MiB, the answer to one command over 1 MiB, a NUL, a CR that does not end
// its line, or a line that does not begin as a reply (three digits, then a space, a dash or the
// line's end) ends the exchange.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::postel {

inline constexpr std::uint64_t kMaxImapLiteral = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxServerLine = 1024 * 1024;
inline constexpr std::uint64_t kMaxImapAnswer = kMaxImapLiteral + kMaxServerLine;
inline constexpr std::size_t kMaxSmtpAnswer = kMaxServerLine;

class ServerScreen {
 public:
  enum class Protocol { Imap, Smtp };
  explicit ServerScreen(Protocol p) : protocol_(p) {}

  // Screens the next bytes from the server and appends what the library may read to `out`.
  // False once something was refused (and from then on); why() says what.
  bool feed(std::string_view bytes, std::string& out);
  bool refused() const { return !why_.empty(); }
  const std::string& why() const { return why_; }
  // Refused for its grammar (a line the library could not parse) rather than for a cap.
  bool unparsable() const { return unparsable_; }

  // The client sent a command: its answer starts now.
  void command_sent();
  // Untagged FETCH responses the coming command keeps: message numbers first to last, at most
  // `count` of them; the number is not looked at with `any_number` (UID FETCH).
  void expect_fetch(std::uint32_t first, std::uint32_t last, std::size_t count);
  void expect_fetch_any_number(std::size_t count);
  void expect_no_fetch();

  // The last whole line let through outside literals, without its line end (first 512 bytes).
  const std::string& last_line() const { return last_line_; }

 private:
  bool line_end(std::string& out);
  bool imap_line(std::string_view content, std::string& out);
  bool smtp_line(std::string_view content);
  bool refuse(std::string why, bool unparsable);
  bool count_answer(std::size_t n);

  Protocol protocol_;
  std::string line_;               // the current line, not yet let through
  std::uint64_t literal_left_ = 0;  // bytes of the current literal still to come
  bool in_response_ = false;       // the current line goes on a response interrupted by a literal
  bool dropping_ = false;          // the current response is dropped
  bool in_fetch_ = false;          // the current response is a FETCH response
  bool literals_ = false;          // the library reads literals in the current response
  std::uint64_t answer_bytes_ = 0;
  bool filter_any_number_ = false;
  std::uint32_t fetch_first_ = 1, fetch_last_ = 0;
  std::size_t fetch_count_ = 0, fetch_kept_ = 0;
  std::string last_line_;
  std::string why_;
  bool unparsable_ = false;
};

// Whether `s` holds a well-formed flag list starting at its "(": "(\Seen \Deleted $Label \*)".
bool is_flag_list(std::string_view s);

}  // namespace vx::postel
