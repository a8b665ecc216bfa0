#pragma once
// What a mail server sends, screened before the mail library reads any of it. The library gets
// whole lines (and the bytes of accepted IMAP literals) only after each line was checked, so a
// line it would mishandle never reaches it and no answer makes this process hold more than the
// caps below.
//
// IMAP: the library reads any run of spaces and TABs as one space, skips blanks before a
// bracket, a brace, a star and the line end, and reads "{" anywhere in a string's place as a
// literal. So each line is first brought to one spelling, the one the library is then given: no
// blank at the start of a response, one space for every run of blanks outside quoted strings,
// none after "(" or "[", before ")" or "]", nor at the line's end. The checks below judge that
// spelling, which is exactly what the library parses.
//
// An IMAP exchange ends at: a literal over 64 MiB, a line outside literals over 1 MiB, the answer
// to one command over 65 MiB, a NUL outside literals, a message number over 32 bits, a malformed
// flag list (FLAGS or PERMANENTFLAGS), a UID over 32 bits in a FETCH response, parentheses nested
// deeper than kMaxImapNesting, a "{" in untagged data that is not a literal "{N}" ending its line,
// a "{" inside a response code, an ALERT or PARSE code with no text after it, a second BADCHARSET
// code in one answer, a PERMANENTFLAGS or BADCHARSET code in the greeting, a LIST or LSUB
// response whose flag list is malformed, a STATUS response with an empty list or a number over 32
// bits (HIGHESTMODSEQ aside), a SEARCH response with a number over 32 bits, a COPYUID or
// APPENDUID code with a number over 32 bits, or the tagged end of an answer to CAPABILITY that
// came without its CAPABILITY list (expect_capability_list). A "{N}" in the text
// of a status response, a tagged line or a continuation request is text there, not a literal: the
// bytes after it are screened as lines. Untagged FETCH responses outside the set the coming
// command asked for, or beyond its count, are dropped whole, their literals included; with nothing
// asked, every FETCH response is dropped.
// SMTP: a TAB is given to the library as a space (its reading of the EHLO keywords would spin on
// one). A line over 1 MiB, the answer to one command over 1 MiB, a NUL, a CR that does not end its
// line, or a line that does not begin as a reply (three digits, then a space, a dash or the line's
// end) ends the exchange.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::postel {

inline constexpr std::uint64_t kMaxImapLiteral = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxServerLine = 1024 * 1024;
inline constexpr std::uint64_t kMaxImapAnswer = kMaxImapLiteral + kMaxServerLine;
inline constexpr std::size_t kMaxSmtpAnswer = kMaxServerLine;
// Parentheses open at once in one response: an envelope needs 4, a body structure of a message
// forwarded several times over a few dozen; the library's parser recurses once per level.
inline constexpr int kMaxImapNesting = 64;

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
  // Whether the coming command is CAPABILITY, whose answer must hold the list (the library reads
  // a capability list it never received otherwise).
  void expect_capability_list(bool on) { want_capabilities_ = on; }

  // Whether the bytes screened so far end a whole line outside any literal and response: nothing
  // is held back for a line or a literal still to come.
  bool between_lines() const { return line_.empty() && literal_left_ == 0 && !in_response_; }

  // The last whole line let through outside literals, as given to the library, without its line
  // end (first 512 bytes).
  const std::string& last_line() const { return last_line_; }

 private:
  bool line_end(std::string& out);
  bool imap_line(std::string_view content, std::string& passed);
  bool imap_status_line(std::string_view line, bool greeting);
  bool imap_data_line(std::string_view line);
  bool data_rules(std::string_view line, bool first);
  bool literal_at_end(std::string_view digits);
  bool smtp_line(std::string_view content, std::string& passed);
  bool refuse(std::string why, bool unparsable);
  bool count_answer(std::size_t n);

  Protocol protocol_;
  std::string line_;                // the current line, not yet let through
  std::uint64_t literal_left_ = 0;  // bytes of the current literal still to come
  bool in_response_ = false;        // the current line goes on a response interrupted by a literal
  bool dropping_ = false;           // the current response is dropped
  bool in_fetch_ = false;           // the current response is a FETCH response
  enum class Data { Other, List, Status, Search };
  Data data_ = Data::Other;         // what the current untagged response is, for its own rules
  bool want_capabilities_ = false;  // the answer must hold a CAPABILITY list
  bool capabilities_seen_ = false;  // ... and has
  bool greeting_ = true;            // the next line is the server's greeting (IMAP)
  int depth_ = 0;                   // parentheses open in the current response
  bool badcharset_ = false;         // the current answer already holds a BADCHARSET code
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

// An IMAP line in the one spelling described above; `continues`: the line goes on a response
// after a literal, so a blank at its start separates the literal from what follows and stays.
std::string canonical_imap_line(std::string_view content, bool continues);

}  // namespace vx::postel
