// The pure helpers of the mail module, on values.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/mask.hpp"
#include "base/text.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/save_name.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/screen.hpp"

namespace vx::postel {
namespace {

using namespace std::string_view_literals;

// The number of replacement marks is part of the contract: a cut or surrogate sequence gives one
// mark for all its bytes, while bytes that can't start a sequence give one mark each.
TEST(PostelText, LossyUtf8ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8_string("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes all the hex digits that follow it, and "b" is
  // one: unsplit, "\xFFb" would be read as a single character.
  EXPECT_EQ(lossy_utf8_string("a\xFF"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  // 0xC3 announces one more byte and the text ends there: the lone lead byte becomes one mark and
  // nothing is read past the end.
  EXPECT_EQ(lossy_utf8_string("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8_string("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a surrogate
  // 0xC0 never starts a valid sequence, so it is replaced alone; 0xAF is then a stray continuation
  // byte with its own mark. Hence two marks here, against one for the three bytes above.
  EXPECT_EQ(lossy_utf8_string("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

// The last argument is the zone as the signed decimal number hhmm, not minutes: 200 is +02:00 and
// -130 is one hour thirty behind UTC. The result is in milliseconds since 1970, and nullopt for a
// date that does not exist.
TEST(PostelText, InternalDates) {
  // 18-Dec-2026 12:00:00 +0200 is 10:00 UTC.
  EXPECT_EQ(internal_date_ms(2026, 12, 18, 12, 0, 0, 200), internal_date_ms(2026, 12, 18, 10, 0, 0, 0));
  EXPECT_EQ(internal_date_ms(1970, 1, 1, 0, 0, 1, 0), 1000);
  // Midnight at -0130 is 01:30 UTC, so 90 minutes after the epoch, 5400000 ms. Reading -130 as
  // minutes would give 130 minutes instead.
  EXPECT_EQ(internal_date_ms(1970, 1, 1, 0, 0, 0, -130), 90 * 60 * 1000);
  // The day is checked against its month, not just against 31; the next two lines do the same for
  // hour 24 and for a zone of 24 hours.
  EXPECT_EQ(internal_date_ms(2026, 2, 30, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(internal_date_ms(2026, 2, 3, 24, 0, 0, 0), std::nullopt);
  EXPECT_EQ(internal_date_ms(2026, 2, 3, 0, 0, 0, 2400), std::nullopt);
}

// Messages 1 and 4 share the date 5 and must stay in the order they came in; message 2, with date
// 0, goes last.
TEST(PostelText, SortIsStableNewestFirst) {
  // The first field is the uid and the last one the date the sort compares; the texts between them
  // play no part here.
  std::vector<MailSummary> v = {
      {1, "", "", "", "", 5}, {2, "", "", "", "", 0}, {3, "", "", "", "", 9}, {4, "", "", "", "", 5}};
  sort_summaries_newest_first(v);
  std::vector<std::uint32_t> uids;
  for (const auto& m : v) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 1, 4, 2}));
}

// The set covers the last `limit` messages, from exists - limit + 1 to exists: for 100 and 30 that
// is 71:100. A limit above the number of messages starts at 1, and a limit of 0 still asks for one
// message.
TEST(PostelText, NewestSequenceSets) {
  struct Case {
    std::uint32_t exists, limit;
    const char* set;
  };
  // The last case guards the subtraction: in 32 bits, 7 - 4294967295 + 1 wraps round to 9, which
  // would give "9:7" rather than "1:7".
  for (const Case& c : {Case{100, 30, "71:100"}, Case{5, 30, "1:5"}, Case{20, 50, "1:20"}, Case{100, 0, "100:100"},
                        Case{100, 1, "100:100"}, Case{7, 4294967295u, "1:7"}}) {
    EXPECT_EQ(newest_sequence_set(c.exists, c.limit), c.set) << c.exists << " " << c.limit;
  }
}

// The head, scripts, styles and comments leave no text, runs of blanks shrink to one, and a br or
// a block element starts a new line. The script holds "x<y" so that a "<" inside it is seen not to
// open a tag.
TEST(PostelText, HtmlRendering) {
  EXPECT_EQ(
      html_to_text("<html><head><title>T</title><style>p{}</style></head><body><script>x<y</script>"
                   "<p>Caf&eacute; &amp;  cr&egrave;me</p><!-- <p>non</p> --><div>a<br>b &#x41;&#66;</div></body>"),
      "Café & crème\na\nb AB");
  // Entities are decoded after the tags are recognised, so "&lt;tag&gt;" comes out as visible text
  // and is not dropped as a tag. An entity with no known meaning stays as written.
  EXPECT_EQ(html_to_text("&unknown; &lt;tag&gt;"), "&unknown; <tag>");
  // Script and style end at their closing tag in any mix of cases, even with a blank before the
  // ">"; missing that end would swallow the "b" or the "d".
  EXPECT_EQ(html_to_text("<SCRIPT>a</ScRiPt >b<StYlE>c</STYLE>d"), "bd");
  // What lies beyond the rendered part is not read.
  EXPECT_EQ(html_to_text(std::string(kMaxRenderedHtml, 'a') + "b"), std::string(kMaxRenderedHtml, 'a'));
}

// These helpers prepare text for a message: header values on one line, bodies with CRLF line ends,
// and addresses checked for their basic form before use.
TEST(PostelText, HeaderAndBodyLines) {
  // Each control byte becomes one space, so CR LF leaves two; "Bcc: x" stays as text within the
  // same header line and can't become a header of its own.
  EXPECT_EQ(without_controls("a\r\nBcc: x\tb\x7f"), "a  Bcc: x b ");
  // CR, LF and CR LF each count as one line end. The final "\n\r" is therefore two of them, an LF
  // followed by a lone CR, and gives two CRLF.
  EXPECT_EQ(crlf_lines("a\rb\nc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  // The result is the reason for a refusal; nullopt means that no problem was found.
  EXPECT_EQ(address_problem("a@b"), std::nullopt);
  EXPECT_EQ(address_problem("ab"), "missing at sign");
  EXPECT_EQ(address_problem("@b"), "missing local part");
  EXPECT_EQ(address_problem("a@"), "missing domain");
  EXPECT_TRUE(address_problem("a b@c").has_value());
}

// A prefix already there is not added twice, whatever its case. Replies recognise "Re:", also with
// a blank before the colon, and forwards recognise "Fwd:" and "TR:"; neither accepts the other's,
// so a reply to "TR: Devis" gets its "Re: ". "Réunion" begins with the letters but has no colon
// after them.
TEST(PostelText, SubjectsMailboxNamesAndBase64) {
  for (auto [in, re, fwd] : std::initializer_list<std::array<const char*, 3>>{
           {"Bonjour", "Re: Bonjour", "Fwd: Bonjour"},
           {"RE: Bonjour", "RE: Bonjour", "Fwd: RE: Bonjour"},
           {"Re : Bonjour", "Re : Bonjour", "Fwd: Re : Bonjour"},
           {"Réunion", "Re: Réunion", "Fwd: Réunion"},
           {"TR: Devis", "Re: TR: Devis", "TR: Devis"},
           {"fwd:x", "Re: fwd:x", "fwd:x"},
           {"", "Re: ", "Fwd: "},
       }) {
    EXPECT_EQ(reply_subject(in), re) << in;
    EXPECT_EQ(forward_subject(in), fwd) << in;
  }
  // Mailbox names come in IMAP's modified UTF-7: "&...-" holds base64 of UTF-16 with "," in place
  // of "/", and "&-" is a plain "&". A run that is not closed or not valid leaves the name as
  // received, so it can still be shown.
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"INBOX.Envoy&AOk-s", "INBOX.Envoyés"},
           {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/台北/日本語"},
           {"A&-B", "A&B"},
           {"sans fin &AOk", "sans fin &AOk"},
           {"mauvais &*-", "mauvais &*-"},
           {"déjà", "déjà"},
       }) {
    EXPECT_EQ(decode_mailbox_name(in), out) << in;
  }
  // The length is given because the text starts with a NUL, at which a plain C string would end.
  // The six bytes are NUL, 0xFF, 0x80, a space and the two bytes of "é".
  const std::string bytes("\0\xff\x80 é", 6);
  EXPECT_EQ(from_base64(to_base64(bytes)), bytes);
  EXPECT_EQ(to_base64("ab"), "YWI=");
  // Line breaks inside the base64 are skipped, as mail bodies are wrapped; missing padding and
  // foreign characters, in the next two lines, fail the whole decoding instead of giving partial
  // bytes.
  EXPECT_EQ(from_base64("YW\r\nI="), "ab");
  EXPECT_EQ(from_base64("YWI"), std::nullopt);
  EXPECT_EQ(from_base64("Y*I="), std::nullopt);
  const std::string id = new_message_id("moi@example.org");
  // The id is 32 characters followed by "@" and the sender's domain: "@example.org" is 12
  // characters long.
  EXPECT_EQ(id.size(), 32u + 12u) << id;
  // The same address must give a new id at each call, since the id is what tells two messages
  // apart.
  EXPECT_NE(id, new_message_id("moi@example.org"));
  // A domain that can't stand inside a message id is replaced by a fixed one instead of being
  // copied; substr(32) skips the unique part.
  EXPECT_EQ(new_message_id("x@<evil>").substr(32), "@valtrix.invalid");
}

// Feeds `chunks` in turn; what the library would read, or the refusal.
struct Screened {
  // Holds the lines let through before a refusal too, since feed adds to it: a refused chunk may
  // still have delivered its first lines.
  std::string passed;
  // Empty as long as nothing was refused; a response that is merely dropped leaves it empty as
  // well.
  std::string why;
  // True when the content itself was refused, such as a broken list or a number too large, and
  // false when a size limit was passed.
  bool unparsable = false;
};
// Feeding stops at the first refusal, so the chunks after it are not tried. The state is read from
// the screen afterwards, which lets a test call this several times on one screen and carry on the
// same exchange.
Screened screen(ServerScreen& s, std::initializer_list<std::string_view> chunks) {
  Screened out;
  for (auto c : chunks) {
    if (!s.feed(c, out.passed)) break;
  }
  out.why = s.why();
  out.unparsable = s.unparsable();
  return out;
}

// The name a received attachment is proposed under: a plain file name, whatever folder, hidden
// extension or length the sender chose.
TEST(PostelSaveName, TheSendersNameNeverChoosesTheFolder) {
  struct Case {
    std::string name;
    std::string type;
    std::string proposed;
  };
  // The part after the last "/" or "\" is kept, then leading and trailing dots and blanks go,
  // along with control, direction and zero-width characters. An extension is added from the type
  // only if the name has none: "x" as text/plain gives "x.txt", but "photo.JPG" stays so for
  // image/png. A name with nothing left becomes "piece-jointe".
  const std::vector<Case> cases = {
      {"../../../../tmp/x.sh", "application/x-sh", "x.sh"},
      {"/etc/cron.d/hs", "application/octet-stream", "hs"},
      {"../../x", "text/plain", "x.txt"},
      {"..\\..\\AppData\\Startup\\run.bat", "", "run.bat"},
      {"~/.config/autostart/evil.desktop", "", "evil.desktop"},
      {".bashrc", "text/plain", "bashrc.txt"},
      {"..", "application/pdf", "piece-jointe.pdf"},
      {"", "image/jpeg; name=x", "piece-jointe.jpg"},
      {"   ", "", "piece-jointe"},
      {"....", "", "piece-jointe"},
      {"facture.", "application/pdf", "facture.pdf"},
      {"facture", "APPLICATION/PDF", "facture.pdf"},
      {"rapport", "application/x-unknown", "rapport"},
      {"photo.JPG", "image/png", "photo.JPG"},
      {"rapport\u202Efdp.exe", "", "rapportfdp.exe"},
      {"\u2067cv\u2069.pdf", "", "cv.pdf"},
      {"a\x01"
       "b\x7f\r\nc.txt",
       "", "abc.txt"},
      {"zero\u200Bwidth\uFEFF.txt", "", "zerowidth.txt"},
      {"caf\xFF.txt", "", "caf_.txt"},
      {"  Relevé de compte .pdf  ", "", "Relevé de compte.pdf"},
      // At most 150 bytes, the extension kept, cut on a character boundary.
      {std::string(300, 'a') + ".pdf", "", std::string(146, 'a') + ".pdf"},
      {std::string(145, 'a') + "\xC3\xA9x.odt", "", std::string(145, 'a') + ".odt"},
  };
  for (const auto& c : cases) {
    // The type is compared without regard to case and without its parameters: "image/jpeg; name=x"
    // still gives ".jpg". An unknown type adds no extension.
    const std::string got = attachment_save_name(c.name, c.type);
    EXPECT_EQ(got, c.proposed) << c.name;
    // In the last case ".odt" leaves 146 bytes for the stem. After 145 letters the two bytes of
    // "é" would end at 147, so the whole character is left out and the name is 149 bytes long.
    EXPECT_LE(got.size(), kMaxSaveNameBytes);
    // A cut inside a character or a raw byte from the sender would break this; 0xFF has to become
    // "_" first.
    EXPECT_TRUE(is_valid_utf8(got)) << c.name;
  }
}

TEST(PostelScreen, ImapLinesPassWholeAndLiteralsUnread) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  // The arguments are the first and last message numbers asked for and how many responses may
  // come. Without this call both FETCH responses below would be dropped.
  s.expect_fetch(1, 2, 2);
  // A line is held until its end; literal bytes pass as they come and are never read as lines.
  auto r = screen(s, {"* 1 FETCH (BODY[] {1", "0}\r\n{999999}\r\n", ")\r\n* 2 FETCH (FLAGS (\\Seen) UID 4)\r\nA1 OK"});
  EXPECT_EQ(r.why, "");
  // The literal is exactly ten bytes, "{999999}" and its CRLF, though its size arrived split over
  // two chunks. "A1 OK" has no line end yet, so it is held back and is missing here.
  EXPECT_EQ(r.passed, "* 1 FETCH (BODY[] {10}\r\n{999999}\r\n)\r\n* 2 FETCH (FLAGS (\\Seen) UID 4)\r\n");
  // The last complete line, without its CRLF: neither the literal's content nor the unfinished "A1
  // OK" counts.
  EXPECT_EQ(s.last_line(), "* 2 FETCH (FLAGS (\\Seen) UID 4)");
}

TEST(PostelScreen, ImapRefusals) {
  struct Case {
    // A std::string built from a string_view, because one case holds a NUL byte at which a C
    // string would end.
    std::string bytes;
    const char* why;
    bool unparsable;
  };
  // No line end is ever sent. The line must be refused once it passes the limit, otherwise a
  // server could make the screen hold an endless one.
  const std::string long_line = "* OK " + std::string(kMaxServerLine, 'x');
  // The two literal sizes are one byte above 64 MiB and a number too long for 64 bits, which must
  // not wrap to a small size. "00000000001" is worth 1 but has eleven digits, more than a 32-bit
  // number needs, and is refused for its length.
  for (const Case& c : {
           Case{"* OK [PERMANENTFLAGS ((\\Deleted)] ok\r\n", "malformed flag list", true},
           Case{"* OK [PERMANENTFLAGS ((] x\r\n", "malformed flag list", true},
           Case{std::string("* OK [PERMANENTFLAGS (\0\\Seen)] x\r\n"sv), "server line holds a NUL byte", true},
           Case{"A1 NO [PERMANENTFLAGS (\\Seen] no\r\n", "malformed flag list", true},
           Case{"* FLAGS (\\Seen ()\r\n", "malformed flag list", true},
           Case{"* 4294967296 EXISTS\r\n", "message number over 32 bits", true},
           Case{"* 1 FETCH (BODY[] {67108865}\r\n", "server literal larger than 67108864 bytes", false},
           Case{"* 1 FETCH (BODY[] {99999999999999999999999}\r\n", "server literal larger than 67108864 bytes", false},
           Case{long_line, "server line longer than 1048576 bytes", false},
           Case{"* 1 FETCH (FLAGS (\\Seen) UID 4294967296)\r\n", "message number over 32 bits", true},
           Case{"* 1 FETCH (UID 00000000001 FLAGS ())\r\n", "message number over 32 bits", true},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    // Message 1 is within the request, so the FETCH cases are judged on their content and not left
    // aside as unasked for.
    s.expect_fetch(1, 1, 1);
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.unparsable, c.unparsable) << c.bytes.substr(0, 60);
    // The refused line itself must not reach the library, not even its beginning.
    EXPECT_EQ(r.passed, "") << c.bytes.substr(0, 60);
  }
  // Where the library reads no literal (a status response, a tagged line, a continuation request),
  // the bytes after "{N}" are lines it will parse, screened as such.
  for (const Case& c : {
           // In each case the first line ends in "{N}" and is sound; the refusal has to come from
           // the second one. If the screen took those bytes for a literal it would let them
           // through unread, and the library would then parse them as a line.
           Case{"* OK hi {37}\r\n* OK [PERMANENTFLAGS ((\\Deleted)] ok\r\n", "malformed flag list", true},
           Case{"A1 OK done {27}\r\n* OK [PERMANENTFLAGS ((] x\r\n", "malformed flag list", true},
           Case{std::string("+ go {4}\r\n* \0\r\n"sv), "server line holds a NUL byte", true},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes.substr(0, 60);
    // Only the first line, up to and including its LF, was handed over before the refusal.
    EXPECT_EQ(r.passed, c.bytes.substr(0, c.bytes.find('\n') + 1)) << c.bytes.substr(0, 60);
  }
  // Sound lists, and flag words inside quoted strings, pass.
  for (const char* ok : {"* OK [PERMANENTFLAGS (\\Answered \\Seen $Forwarded \\*)] ok\r\n", "* FLAGS ()\r\n",
                         "* 1 FETCH (UID 3 ENVELOPE (NIL \"FLAGS ((\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
                         "* 4294967295 EXISTS\r\n", "* 1 FETCH (UID 4294967295 FLAGS ())\r\n",
                         "* OK [UIDVALIDITY 99999999999] x\r\n", "A1 OK UID FETCH done\r\n"}) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});  // the greeting, where a PERMANENTFLAGS list is refused
    // Asked for after the greeting, so that the FETCH lines in the list belong to the request.
    s.expect_fetch(1, 1, 1);
    // 4294967295 is the largest 32-bit number and still passes, for EXISTS and for a UID. A
    // UIDVALIDITY above it is not refused, and a tagged line that mentions "UID FETCH" is not
    // taken for a FETCH response.
    EXPECT_EQ(screen(s, {ok}).why, "") << ok;
  }
}

// Twelve literals of 60 MiB are each below the 64 MiB limit for one literal; the cap of 65 MiB on
// the whole answer is what has to stop them, during the second message.
TEST(PostelScreen, OneAnswerIsBoundedWhateverItsLiterals) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  s.expect_fetch(1, 12, 12);
  s.command_sent();
  const std::string chunk(1 << 20, 'a');
  std::string passed;
  bool ok = true;
  // Counts the literal bytes offered, the refused chunk included, as the loop's step runs before
  // its condition is tested again.
  std::size_t fed = 0;
  for (int i = 1; ok && i <= 12; ++i) {
    ok = s.feed("* " + std::to_string(i) + " FETCH (BODY[] {" + std::to_string(60 << 20) + "}\r\n", passed);
    for (int k = 0; ok && k < 60; ++k, fed += chunk.size()) ok = s.feed(chunk, passed);
    if (ok) ok = s.feed(")\r\n", passed);
    if (passed.size() > (8u << 20)) passed.clear();  // the library consumes as it reads
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.why(), "server answer larger than 68157440 bytes");
  // The cap is 65 MiB, so with chunks of 1 MiB the refusal comes before 66 MiB were offered, far
  // below the 720 MiB the server announced.
  EXPECT_LT(fed, 66u << 20);
  // The next command's answer starts from nothing, but the refusal stands.
  s.command_sent();
  EXPECT_FALSE(s.feed("A2 OK\r\n", passed));
}

TEST(PostelScreen, FetchResponsesOutsideTheRequestAreDropped) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  // Before any FETCH is asked for (the SELECT answer), every FETCH response is dropped.
  auto before = screen(s, {"* 3 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\nA1 OK\r\n"});
  // Dropping is silent and concerns the FETCH responses alone: the lines before and after go
  // through in their order.
  EXPECT_EQ(before.passed, "* 3 EXISTS\r\nA1 OK\r\n");
  // Messages 2 to 3, two responses at most. The range and the count are separate limits: the
  // second "* 3 FETCH" is within the range but comes once both responses are used up.
  s.expect_fetch(2, 3, 2);
  auto r = screen(s, {"* 1 FETCH (UID 1)\r\n",                           // outside the set
                      "* 2 FETCH (UID 2 ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
                      "* 9 FETCH (UID 9 BODY[] {5}\r\n* 3 F)\r\n",    // outside, its literal dropped with it
                      "* 3 FETCH (UID 3)\r\n", "* 3 FETCH (UID 33)\r\n",  // beyond the count
                      "A2 OK done\r\n"});
  // Unasked responses are not an error: the exchange goes on without them.
  EXPECT_EQ(r.why, "");
  EXPECT_EQ(r.passed,
            "* 2 FETCH (UID 2 ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
            "* 3 FETCH (UID 3)\r\nA2 OK done\r\n");
  // For a request by UID the sequence number of the answer is not known beforehand, so the count
  // is the one limit: number 7 passes and number 8 is dropped with its literal.
  s.expect_fetch_any_number(1);
  auto one = screen(s, {"* 7 FETCH (UID 70 BODY[] {2}\r\nok)\r\n* 8 FETCH (UID 70 BODY[] {2}\r\nno)\r\n"});
  EXPECT_EQ(one.passed, "* 7 FETCH (UID 70 BODY[] {2}\r\nok)\r\n");
}

TEST(PostelScreen, SmtpLines) {
  struct Case {
    std::string bytes;
    const char* why;
  };
  // A reply line is three digits, then a blank, a "-" or the end of the line, which may be a bare
  // LF. A CR elsewhere is refused, as another reader could see a line end there. "4096" and "25"
  // fail on the number of digits, and "250" alone is complete.
  for (const Case& c : {Case{"250-AUTH PLAIN LOGIN CRAM-MD5\r\t\n", "server line holds a CR before its end"},
                        Case{"250 AUTH PLAIN\r\r\n", "server line holds a CR before its end"},
                        Case{std::string("220 a\0b\r\n"sv), "server line holds a NUL byte"},
                        Case{"220 " + std::string(kMaxServerLine, 'x'), "server line longer than 1048576 bytes"},
                        Case{"250-hi\r\n-250 AUTH PLAIN\r\n", "server line is not an SMTP reply"},
                        Case{"4096 x\r\n", "server line is not an SMTP reply"},
                        Case{"AUTH PLAIN\r\n", "server line is not an SMTP reply"},
                        Case{"25 ok\r\n", "server line is not an SMTP reply"}, Case{"250\r\n221 bye\r\n", ""},
                        Case{"220 ready\r\n250-a\r\n250 b\n", ""}}) {
    ServerScreen s(ServerScreen::Protocol::Smtp);
    EXPECT_EQ(screen(s, {c.bytes}).why, c.why) << c.bytes.substr(0, 40);
  }
}

TEST(PostelScreen, FlagLists) {
  // The check reads one list from its "(" to its ")" and ignores what follows, as in "(\Seen)
  // trailing".
  for (const char* ok : {"()", "(\\Seen)", "(\\* $Label a.b-c)", "(\\Seen) trailing"})
    EXPECT_TRUE(is_flag_list(ok)) << ok;
  // Flags are separated by exactly one blank, with none next to the parentheses; a nested "(", a
  // backslash without a name and a quote inside a flag are refused, as is a list that is not
  // closed.
  for (const char* bad : {"", "(", "((\\Deleted)", "(\\)", "(a  b)", "( a)", "(a ", "(\\Seen \\)", "(a\"b)"}) {
    EXPECT_FALSE(is_flag_list(bad)) << bad;
  }
}

// What the library is given is the line in one spelling, whatever the blanks the server put in it;
// quoted strings and literals are given as sent.
TEST(PostelScreen, ImapLinesReachTheLibraryInOneSpelling) {
  struct Case {
    std::string bytes;
    const char* passed;
  };
  // Tabs become spaces, runs of blanks become one, and blanks at the ends of the line or just
  // inside parentheses and brackets go. Letter case is kept, and so is the line end: a bare LF
  // stays one.
  for (const Case& c : {
           // In the literal case "{3}" covers "a" and two blanks, which stay as sent; "b" is
           // already the line after it, where the blanks before ")" are removed again.
           Case{"*  OK  [ALERT]  hi  there \r\n", "* OK [ALERT] hi there\r\n"},
           Case{"\t* 2 FETCH\t(UID 5 FLAGS ( \\Seen \t))\r\n", "* 2 FETCH (UID 5 FLAGS (\\Seen))\r\n"},
           Case{"A1  OK\t[ READ-WRITE ]  done\n", "A1 OK [READ-WRITE] done\n"},
           Case{"* 2 FETCH (ENVELOPE (NIL \"two  spaces\tand a \\\"  tab\" NIL))\r\n",
                "* 2 FETCH (ENVELOPE (NIL \"two  spaces\tand a \\\"  tab\" NIL))\r\n"},
           // After a literal, the blank that separates it from what follows stays.
           Case{"* 2 FETCH (BODY[] {3}\r\na  b   )\r\n", "* 2 FETCH (BODY[] {3}\r\na  b)\r\n"},
           Case{"* 2 FETCH (ENVELOPE (NIL {2}\r\nab\t\tNIL  NIL))\r\n",
                "* 2 FETCH (ENVELOPE (NIL {2}\r\nab NIL NIL))\r\n"},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});  // the greeting
    s.expect_fetch(2, 2, 1);
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, "") << c.bytes;
    // Comparing the text as well as the lack of a refusal shows that quoted strings keep their
    // double spaces, tabs and escaped quotes.
    EXPECT_EQ(r.passed, c.passed) << c.bytes;
  }
}

// Each line the mail library crashes on (a NULL list freed, a text copied that is not there, a
// list freed twice, its stack overflowed, a literal of its own making), in every spelling the
// library reads the same, is refused before it reaches the library.
TEST(PostelScreen, LinesTheLibraryCrashesOnAreRefusedHoweverSpelled) {
  struct Case {
    std::string bytes;
    const char* why;
    // When false, the loop sends a plain greeting first. Some codes, such as a sound
    // PERMANENTFLAGS list, are refused in the greeting but accepted later, so the place in the
    // exchange matters.
    bool greeting = false;  // the first line of the exchange
  };
  // 65 opening parentheses, on top of the one that opens the FETCH data, exceed the limit of 64
  // levels; the line never closes them, so depth has to be judged while reading.
  const std::string deep = "* 1 FETCH (UID 5 BODYSTRUCTURE " + std::string(65, '(') + "\r\n";
  // The same depth with blanks between the parentheses, so that counting just adjacent ones would
  // not pass the test.
  std::string spaced_deep = "* 1 FETCH (UID 5 BODYSTRUCTURE ";
  for (int i = 0; i < 65; ++i) spaced_deep += "( \t";
  spaced_deep += "\r\n";
  // Each fault comes with spaces, tabs or lower case in various places, as the screen must
  // recognise the line by its parts and not by its exact text. The BADCHARSET cases spread two
  // codes over an untagged and a tagged line, so the screen has to remember the first one between
  // lines.
  const std::vector<Case> cases = {
      {"* OK [PERMANENTFLAGS ((] x\r\n", "malformed flag list"},
      {"* OK [PERMANENTFLAGS\t((] x\r\n", "malformed flag list"},
      {"* OK [PERMANENTFLAGS  ((] x\r\n", "malformed flag list"},
      {"* OK [\tPERMANENTFLAGS ((] x\r\n", "malformed flag list"},
      {" *  ok  [ permanentflags ( (] x\r\n", "malformed flag list"},
      {"A1 OK [PERMANENTFLAGS\t((] x\r\n", "malformed flag list"},
      {"+ [PERMANENTFLAGS\t((] x\r\n", "malformed flag list"},
      {"* OK [PERMANENTFLAGS (\\Seen)] hi\r\n", "list code in the greeting", true},
      {"* OK [PERMANENTFLAGS\t(\\Seen)] hi\r\n", "list code in the greeting", true},
      {"* PREAUTH [PERMANENTFLAGS ()] hi\r\n", "list code in the greeting", true},
      {"* BYE [ PERMANENTFLAGS (\\Seen)] hi\r\n", "list code in the greeting", true},
      {"* OK [BADCHARSET (UTF-8)] hi\r\n", "list code in the greeting", true},
      {"*\tOK\t[badcharset\t(UTF-8)] hi\r\n", "list code in the greeting", true},
      {"A1 OK [ALERT]\r\n", "response code without text"},
      {"A1 OK [ALERT] \r\n", "response code without text"},
      {"A1 OK [ALERT\t]\r\n", "response code without text"},
      {"A1  NO  [ alert ]\t\r\n", "response code without text"},
      {"* OK [PARSE]\r\n", "response code without text"},
      {"* OK [BADCHARSET (a)] x\r\nA1 OK [BADCHARSET (b)] x\r\n", "second BADCHARSET code in one answer"},
      {"* OK [BADCHARSET (a)] x\r\nA1 OK [BADCHARSET\t] x\r\n", "second BADCHARSET code in one answer"},
      {"A1 OK [BADCHARSET ({3}\r\nabc)] x\r\n", "server literal inside a response code"},
      {"A1 OK [BADCHARSET (a] {3}\r\nabc)] x\r\n", "server literal inside a response code"},
      {"* 1 FETCH (UID 5 ENVELOPE (NIL {3} abc NIL))\r\n", "server literal the mail library would misread"},
      {"* 1 FETCH (UID 5 ENVELOPE (NIL {-3}\r\n NIL))\r\n", "server literal the mail library would misread"},
      {"* 1 FETCH (UID 5 ENVELOPE (NIL { 3}\r\nabc NIL))\r\n", "server literal the mail library would misread"},
      {"* 1 FETCH (UID 5 ENVELOPE (NIL {3 }\r\nabc NIL))\r\n", "server literal the mail library would misread"},
      {"* 1 FETCH (UID 5 ENVELOPE (NIL {3+}\r\nabc NIL))\r\n", "server literal the mail library would misread"},
      {deep, "parentheses nested deeper than 64"},
      {spaced_deep, "parentheses nested deeper than 64"},
  };
  for (const Case& c : cases) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    if (!c.greeting) (void)screen(s, {"* OK hi\r\n"});
    // The request is set before command_sent here and must survive it: were it cleared, the FETCH
    // cases would be dropped without a reason.
    s.expect_fetch(1, 1, 1);
    s.command_sent();
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes.substr(0, 80);
    // All of these are faults of content, including the nesting depth, which counts as unparsable
    // and not as a size limit.
    EXPECT_TRUE(r.unparsable) << c.bytes.substr(0, 80);
  }
  // What is like them but harmless passes.
  const std::string nested = "* 1 FETCH (UID 5 BODYSTRUCTURE " + std::string(63, '(') + std::string(64, ')') + "\r\n";
  // Near misses of the refused lines. `nested` has 64 levels, the FETCH parenthesis and 63 more,
  // which is exactly the limit. A code such as UIDNEXT or READ-WRITE may come without text though
  // ALERT may not, one BADCHARSET is accepted, a CAPABILITY code may stand in the greeting, and
  // "{3}" in a quoted string or in status text is plain text.
  for (const Case& c : std::vector<Case>{
           {"A1 OK [ALERT] read this\r\n", ""},
           {"A1 OK [UIDNEXT 5]\r\n", ""},
           {"A1 OK [READ-WRITE]\r\n", ""},
           {"* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n", ""},
           {"* OK [BADCHARSET (a)] x\r\nA1 OK done\r\n", ""},
           {"* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n", "", true},
           {"* OK [BADCHARSET] x\r\n", ""},
           {"* OK quota {3} left\r\nA1 OK [ALERT] quota {4}\r\n", ""},
           {"* 1 FETCH (UID 5 ENVELOPE (NIL \"{3} abc\" NIL))\r\n", ""},
           {nested, ""},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    if (!c.greeting) (void)screen(s, {"* OK hi\r\n"});
    s.expect_fetch(1, 1, 1);
    s.command_sent();
    EXPECT_EQ(screen(s, {c.bytes}).why, "") << c.bytes.substr(0, 80);
  }
}

// "*  OK {28}" is a status response for the library, its "{28}" text: the bytes after it are a
// line the library parses, screened as one, not a literal let through unread.
TEST(PostelScreen, StatusTextIsNeverALiteralWhateverTheSpacing) {
  const std::string bad = "* OK [PERMANENTFLAGS ((] x\r\n";
  // Two MiB without a line end: taken for a literal they would be under the 64 MiB limit and pass,
  // taken for a line they exceed 1 MiB.
  const std::string two_mib(2u << 20, 'x');
  struct Case {
    std::string bytes;
    const char* why;
  };
  for (const Case& c : {
           // The size announced is the exact length of the bad line, 28 bytes, so a screen that
           // failed to see a status response behind the odd blanks would skip precisely that line.
           Case{"*  OK {" + std::to_string(bad.size()) + "}\r\n" + bad, "malformed flag list"},
           Case{"*\tOK {" + std::to_string(bad.size()) + "}\r\n" + bad, "malformed flag list"},
           Case{" * OK  {" + std::to_string(bad.size()) + "} \r\n" + bad, "malformed flag list"},
           Case{"A1  OK {" + std::to_string(bad.size()) + "}\r\n" + bad, "malformed flag list"},
           Case{"*  OK {2097152}\r\n" + two_mib, "server line longer than 1048576 bytes"},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});
    EXPECT_EQ(screen(s, {c.bytes}).why, c.why) << c.bytes.substr(0, 40);
  }
}

TEST(PostelScreen, NumbersOver32BitsAreRefusedWhateverTheSpacing) {
  // A number cut to 32 bits would look harmless: 4294967299 would become 3. The same limit holds
  // for the UID in a FETCH response and for the number before EXISTS.
  for (const char* line : {"* 1 FETCH (UID\t99999999999)\r\n", "* 1 FETCH (UID  99999999999)\r\n",
                           "* 1 FETCH ( UID 99999999999)\r\n", "* 1 FETCH (FLAGS () \t UID 4294967296)\r\n",
                           "*\t99999999999 EXISTS\r\n", "*  4294967296 EXISTS\r\n", " * 4294967299\tEXISTS\r\n",
                           // An escaped quote does not end its string: the UID after it is outside.
                           "* 1 FETCH (ENVELOPE (\"a \\\" b\" NIL) UID 4294967296)\r\n"}) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});
    // Message 1 is asked for, so the lines with a UID reach the check of their content.
    s.expect_fetch(1, 1, 1);
    auto r = screen(s, {line});
    EXPECT_EQ(r.why, "message number over 32 bits") << line;
    // Nothing of the line is handed over, not even the part before the number.
    EXPECT_EQ(r.passed, "") << line;
  }
}

// Whatever the blanks around the number and the word, a FETCH response outside the set (or
// beyond its count) is dropped before the library reads it.
TEST(PostelScreen, FetchResponsesOutsideTheRequestAreDroppedWhateverTheSpacing) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  (void)screen(s, {"* OK hi\r\n"});
  // Two responses among messages 71 and 72: the first "* 72" uses up the count, so the one with
  // UID 720 is dropped although its number is in range.
  s.expect_fetch(71, 72, 2);
  auto r = screen(
      s, {"*  5 FETCH (UID 5)\r\n", "* 6 FETCH\t(UID 6)\r\n", "\t*\t7  fetch  (UID 7 BODY[] {2}\r\nab)\r\n",
          "*  71  FETCH  (UID 71)\r\n", "* 72 fetch\t(UID 72)\r\n", "* 72 FETCH (UID 720)\r\n", "A2 OK done\r\n"});
  EXPECT_EQ(r.why, "");
  // Numbers 5, 6 and 7 are gone, the last with the two bytes of its literal. What remains is in
  // the single spelling, but "fetch" keeps its lower case.
  EXPECT_EQ(r.passed, "* 71 FETCH (UID 71)\r\n* 72 fetch (UID 72)\r\nA2 OK done\r\n");
}

// The answer cap applies to one command's answer: it starts again with every command sent.
TEST(PostelScreen, EachCommandsAnswerHasTheWholeCap) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  (void)screen(s, {"* OK hi\r\n"});
  // 40 MiB fits under the 65 MiB cap once but not twice, so the second answer fails if the count
  // is not started again.
  const std::size_t n = 40u << 20;
  const std::string chunk(1 << 20, 'a');
  for (int answer = 1; answer <= 3; ++answer) {
    s.command_sent();
    // Renewed for every answer because the single response allowed is spent by the one before;
    // without it the next FETCH would be dropped.
    s.expect_fetch_any_number(1);
    std::string passed;
    bool ok = s.feed("* 1 FETCH (UID 5 BODY[] {" + std::to_string(n) + "}\r\n", passed);
    for (std::size_t fed = 0; ok && fed < n; fed += chunk.size()) {
      ok = s.feed(chunk, passed);
      passed.clear();  // the library consumes as it reads
    }
    // Fed only if all the chunks passed: the end of the FETCH response and the tagged line that
    // closes the answer.
    if (ok) ok = s.feed(")\r\nA" + std::to_string(answer) + " OK done\r\n", passed);
    EXPECT_TRUE(ok) << "answer " << answer << ": " << s.why();
  }
}

// A TAB in a reply line is given to the library as a space: its reading of the EHLO keywords
// loops for good on one.
TEST(PostelScreen, SmtpTabsReachTheLibraryAsSpaces) {
  // Unlike in IMAP lines, blanks are replaced one for one and not merged or removed: the trailing
  // tab of the third line is still there as a space. A tab right after the code is accepted as its
  // separator.
  ServerScreen s(ServerScreen::Protocol::Smtp);
  auto r = screen(s, {"250-fake\r\n250-AUTH PLAIN\tLOGIN\r\n250-AUTH=ANONYMOUS\t\r\n250\tSIZE 10\r\n"});
  EXPECT_EQ(r.why, "");
  EXPECT_EQ(r.passed, "250-fake\r\n250-AUTH PLAIN LOGIN\r\n250-AUTH=ANONYMOUS \r\n250 SIZE 10\r\n");
}

// A server may quote the password or key back in its error text, and not always in the spelling it
// was sent in.
TEST(PostelText, SecretsMaskedInServerTexts) {
  struct Case {
    const char* text;
    const char* secret;
    const char* masked;
  };
  for (const Case& c : {
           Case{"bad password mot de passe \"secret\"", "mot de passe \"secret\"", "bad password [m]"},
           Case{"bad password \"mot de passe \\\"secret\\\"\"", "mot de passe \"secret\"", "bad password \"[m]\""},
           Case{R"({"error":"key sk-\u0061bc\/d invalid"})", "sk-abc/d", R"({"error":"key [m] invalid"})"},
           Case{"key sk-ab cd ef and sk-abcdef", "sk-abcdef", "key [m] and [m]"},
           Case{"caf\\u00e9 x", "café", "[m] x"},
           Case{"nothing here", "secret", "nothing here"},
           Case{"a\\b", "a\\b", "[m]"},
           Case{"anything", "", "anything"},
       }) {
    EXPECT_EQ(mask_secret(c.text, c.secret, "[m]"), c.masked) << c.text;
  }
}

TEST(PostelMime, ReadableBodies) {
  // The first part checks that the transfer encoding is undone before the charset: "=E9" gives the
  // byte 0xE9, which is "é" in iso-8859-1 and two bytes in UTF-8. The second is text as well, but
  // an attachment, so its "non" must not show.
  const std::string multipart =
      "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
      "--f\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9\r\n--f\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=x.txt\r\n\r\nnon\r\n--f--\r\n";
  EXPECT_EQ(readable_body(multipart), "caf\xC3\xA9");
  // The HTML part is put first on purpose: the plain part is chosen by its type and not by its
  // position.
  const std::string alternative =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"f\"\r\n\r\n"
      "--f\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--f\r\nContent-Type: text/plain\r\n\r\nplain\r\n--f--\r\n";
  EXPECT_EQ(readable_body(alternative), "plain");
  // With HTML alone, its rendered text is the body; the missing MIME-Version header does not
  // prevent that.
  EXPECT_EQ(readable_body("Content-Type: text/html\r\n\r\n<b>gras</b> &amp; fin"), "gras & fin");
  const std::string image = "Content-Type: image/png\r\n\r\nxx\xFF";
  // With no text to show, the source is returned whole, headers included, its invalid bytes
  // replaced so that the result is still UTF-8.
  EXPECT_EQ(readable_body(image), "Content-Type: image/png\r\n\r\nxx\xEF\xBF\xBD");
  // A NUL byte does not end the text.
  const std::string nul("Content-Type: text/plain; charset=utf-8\r\n\r\navant\0apr\xC3\xA8s"sv);
  // The NUL comes out as one replacement mark, with the text after it intact. The expected literal
  // is split so that the "a" of "apr" is not read as part of the hex escape.
  EXPECT_EQ(readable_body(nul),
            "avant\xEF\xBF\xBD"
            "apr\xC3\xA8s");
}

// The parser accepts exactly one address, with or without a name and with blanks around it; a
// list, a bare word and an empty text are errors.
TEST(PostelMime, OneMailbox) {
  auto a = parse_one_mailbox("Jean Dupont <jean@example.org>");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Jean Dupont");
  EXPECT_EQ(a->address, "jean@example.org");
  EXPECT_TRUE(parse_one_mailbox("jean@example.org"));
  EXPECT_FALSE(parse_one_mailbox("a@example.org, b@example.org"));
  EXPECT_FALSE(parse_one_mailbox("personne"));
  EXPECT_FALSE(parse_one_mailbox(""));
  // Whatever the parser would cut off is refused, not dropped.
  for (const char* cut : {"boss@corp.example@evil.example", "a@b@c.org", "m@x.org@", "Jean <a@b@c.org>"}) {
    auto r = parse_one_mailbox(cut);
    // An ASSERT, since the next line reads the error, which exists only in a refused result. The
    // address in the message is read only when the assertion fails, that is when there is one.
    ASSERT_FALSE(r) << cut << " read as " << r->address;
    EXPECT_EQ(r.error(), "address not read whole") << cut;
  }
  EXPECT_TRUE(parse_one_mailbox("  Marie <marie@example.org>  "));
  // The path is the address with its angle brackets: 248 letters, the six characters of "@b.org"
  // and two brackets make 256, the limit. One letter more gives 257 and is refused.
  const std::string local(250, 'a');
  EXPECT_TRUE(parse_one_mailbox(local.substr(0, 248) + "@b.org"));  // a path of 256 octets
  EXPECT_EQ(parse_one_mailbox(local.substr(0, 249) + "@b.org").error(), "path longer than 256 octets");
}

// The answers of the folder commands: LIST, STATUS, SEARCH, COPYUID and APPENDUID codes, the
// capability list asked for, FETCH responses of a UID range beyond their count.
TEST(PostelScreen, FolderCommandAnswers) {
  struct Case {
    std::string bytes;
    const char* why;
  };
  // The 32-bit limit applies to the counts and message numbers, each end of a COPYUID range
  // included, but not to HIGHESTMODSEQ and MODSEQ, which may be larger. A SEARCH without results
  // is sound, while an empty STATUS list is not.
  for (const Case& c : {
           Case{"* LIST (\\Noselect \\HasChildren) \"/\" Parent\r\n", ""},
           Case{"* LIST () \"/\" INBOX\r\n", ""},
           Case{"* LIST ((\\Noselect) \"/\" x\r\n", "malformed flag list"},
           Case{"* lsub (\\Sent (\"/\" x\r\n", "malformed flag list"},
           Case{"* STATUS INBOX (MESSAGES 3 UNSEEN 1)\r\n", ""},
           Case{"* STATUS \"Envoy&AOk-s\" (MESSAGES 3 HIGHESTMODSEQ 99999999999)\r\n", ""},
           Case{"* STATUS INBOX ()\r\n", "STATUS response without its list"},
           Case{"* STATUS INBOX (MESSAGES 4294967296)\r\n", "message number over 32 bits"},
           Case{"* STATUS INBOX (UNSEEN 00000000001)\r\n", "message number over 32 bits"},
           Case{"* SEARCH 1 2 4294967295\r\n", ""},
           Case{"* SEARCH\r\n", ""},
           Case{"* SEARCH 1 2 (MODSEQ 99999999999)\r\n", ""},
           Case{"* SEARCH 1 4294967296\r\n", "message number over 32 bits"},
           Case{"A1 OK [COPYUID 7 1:3,5 10:13] moved\r\n", ""},
           Case{"A1 OK [COPYUID 4294967296 1 2] moved\r\n", "message number over 32 bits"},
           Case{"A1 OK [COPYUID 7 1:2 3:4294967296] moved\r\n", "message number over 32 bits"},
           Case{"A1 OK [APPENDUID 7 12] appended\r\n", ""},
           Case{"A1 OK [APPENDUID 7 99999999999] appended\r\n", "message number over 32 bits"},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});
    s.command_sent();
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes;
    // A sound line passes unchanged and a refused one gives nothing; `why` empty tells which of
    // the two is expected.
    EXPECT_EQ(r.passed, *c.why == '\0' ? c.bytes : std::string()) << c.bytes;
  }
  // An answer to CAPABILITY must bring the list, else the library reads one it never had.
  for (const Case& c :
       {Case{"* CAPABILITY IMAP4rev1 STARTTLS\r\nA1 OK done\r\n", ""},
        Case{"A1 OK done\r\n", "answer to CAPABILITY without the capability list"},
        Case{"* OK [CAPABILITY IMAP4rev1] x\r\nA1 OK done\r\n", "answer to CAPABILITY without the capability list"}}) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    (void)screen(s, {"* OK hi\r\n"});
    s.command_sent();
    // Set after command_sent, for the answer about to come. The list must arrive as an untagged
    // CAPABILITY response: the same list in the code of an OK line does not count, and the tagged
    // line that ends the answer is then refused.
    s.expect_capability_list(true);
    EXPECT_EQ(screen(s, {c.bytes}).why, c.why) << c.bytes;
  }
  // A UID FETCH of a range keeps as many responses as it asked for, whatever their numbers.
  ServerScreen s(ServerScreen::Protocol::Imap);
  (void)screen(s, {"* OK hi\r\n"});
  // Two responses with any sequence number: 9 and 3 pass although they are out of order, and the
  // third is dropped together with its two-byte literal.
  s.expect_fetch_any_number(2);
  auto r =
      screen(s, {"* 9 FETCH (UID 90 FLAGS ())\r\n* 3 FETCH (UID 30 FLAGS ())\r\n* 4 FETCH (UID 40 BODY[] {2}\r\nno)\r\n"
                 "A1 OK done\r\n"});
  EXPECT_EQ(r.why, "");
  EXPECT_EQ(r.passed, "* 9 FETCH (UID 90 FLAGS ())\r\n* 3 FETCH (UID 30 FLAGS ())\r\nA1 OK done\r\n");
}

TEST(PostelMime, BuiltMessageHeadersCannotBeSplit) {
  // The subject carries a line break and a header line, the sender's name a comma, and the body
  // bare LFs and a line made of one dot. The final 0 is the date in milliseconds, hence 1 January
  // 1970 below.
  const std::string m = build_plain_message({"Dupont, Jean", "jean@example.org"}, {"", "to@example.org"},
                                            "Objet\r\nBcc: victime@example.org", "ligne\n.\nfin", 0);
  EXPECT_NE(m.find("MIME-Version: 1.0\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << m;
  // The comma would separate two addresses, so the name has to be put in quotes.
  EXPECT_NE(m.find("From: \"Dupont, Jean\" <jean@example.org>\r\n"), std::string::npos) << m;
  // The text "Bcc:" may remain inside the subject; what must not happen is that it starts a line.
  EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos) << m;
  EXPECT_NE(m.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos) << m;
  // The dot is not doubled here: the message is the mail itself, not yet its form on an SMTP
  // connection.
  EXPECT_NE(m.find("\r\n\r\nligne\r\n.\r\nfin"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos) << m;
  // No bare LF may be left anywhere, headers and body alike.
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n') {
      EXPECT_TRUE(i > 0 && m[i - 1] == '\r') << i;
    }
  }
}

// The content types of a built message's parts, depth first ("multipart/mixed(text/plain,...)").
std::string shape(const std::string& message) {
  // Types are joined by one space in the order they appear. A multipart header comes before its
  // parts, so that order is depth first. Any "Content-Type: " in the message counts, so the bodies
  // in the cases must not contain it.
  std::string out;
  std::vector<std::string> open;
  for (std::size_t at = message.find("Content-Type: "); at != std::string::npos;
       at = message.find("Content-Type: ", at + 1)) {
    // 14 is the length of "Content-Type: "; the type ends at the ";" before its parameters or at
    // the CR that ends the line.
    const std::size_t end = message.find_first_of(";\r", at + 14);
    out += (out.empty() ? "" : " ") + message.substr(at + 14, end - at - 14);
  }
  return out;
}

TEST(PostelMime, FormattedBodiesAreTextAndHtmlWithTheirPicturesBeside) {
  ComposeSpec base;
  base.from = {"Postel", "postel@example.org"};
  base.to = {"alice@example.org"};
  base.subject = "Mise en forme";
  // The last field is the content id that the HTML names after "cid:"; the PDF below has none,
  // which makes it an ordinary attachment.
  const ComposeSpec::File picture{"logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), "logo@example.org"};
  const ComposeSpec::File pdf{"a.pdf", "application/pdf", "%PDF-1.4", ""};
  struct Case {
    const char* what;
    std::string html;
    std::string body;
    std::vector<ComposeSpec::File> files;
    const char* shape;
  };
  // Each layer is added only when needed: alternative for text and HTML, related around it once
  // there is a picture for the HTML, and mixed outside when there is a file to attach. The HTML
  // must stay next to its picture, so the PDF goes one level further out.
  const Case cases[] = {
      {"text alone", "", "Bonjour", {}, "text/plain"},
      {"html", "<p>Bonjour <b>Alice</b></p>", "", {}, "multipart/alternative text/plain text/html"},
      {"html and a picture",
       "<p><img src=\"cid:logo@example.org\"></p>",
       "",
       {picture},
       "multipart/related multipart/alternative text/plain text/html image/png"},
      {"html, a picture and a file",
       "<p><img src=\"cid:logo@example.org\"></p>",
       "x",
       {picture, pdf},
       "multipart/mixed multipart/related multipart/alternative text/plain text/html image/png application/pdf"},
      // A picture of no HTML is a file like any other.
      {"a picture without html", "", "x", {picture}, "multipart/mixed text/plain image/png"},
  };
  for (const auto& c : cases) {
    ComposeSpec spec = base;
    spec.html = c.html;
    spec.body = c.body;
    spec.files = c.files;
    auto built = compose_message(spec);
    ASSERT_TRUE(built) << c.what;
    EXPECT_EQ(shape(built->message), c.shape) << c.what << "\n" << built->message;
    // The message is read back with the module's own parser, so building and reading are checked
    // against each other.
    const MessageContent read = parse_message_content(built->message);
    if (!c.html.empty()) {
      // Searched for and not compared, as the HTML is wrapped in a document that declares its
      // charset.
      EXPECT_NE(read.html.find(c.html), std::string::npos) << c.what << read.html;
      EXPECT_NE(read.html.find("<meta charset=\"utf-8\">"), std::string::npos) << c.what;
      // The text part is the one given, or read from the HTML.
      EXPECT_EQ(read.text, c.body.empty() ? html_to_text(c.html) : c.body) << c.what;
    }
    for (const auto& a : read.attachments) {
      // The PDF is passed over: the checks below are about the picture and its link with the HTML.
      if (a.content_type != "image/png") continue;
      EXPECT_EQ(a.data, picture.data) << c.what;
      // The same file is inline with its content id when there is HTML to show it, and a plain
      // attachment without one otherwise.
      EXPECT_EQ(a.inline_part, !c.html.empty()) << c.what;
      EXPECT_EQ(a.content_id, c.html.empty() ? "" : "logo@example.org") << c.what;
    }
  }
}

TEST(PostelText, PicturesByContentIdBecomeDataAddressesAndBack) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  const std::string data = "data:image/png;base64," + to_base64(png);
  // Ids may come with or without angle brackets, and both must match. The SVG has an id the HTML
  // uses but can carry script, so its type keeps it out.
  const std::vector<InlinePicture> pictures{
      {"<a@x>", "image/png", png}, {"b c@x", "image/PNG", png}, {"s@x", "image/svg+xml", "<svg onload=alert(1)>"}};
  struct Case {
    const char* html;
    std::string shown;
  };
  // The address is replaced whatever its quotes or none, "cid:" is matched in any case, and "%20"
  // is decoded before the comparison with "b c@x". The type given as "image/PNG" comes out in
  // lower case, as `data` has it.
  const Case cases[] = {
      {"<img src=\"cid:a@x\">", "<img src=\"" + data + "\">"},
      {"<img src='CID:a@x'><img src=cid:a@x>", "<img src='" + data + "'><img src=" + data + ">"},
      {"<img src=\"cid:b%20c@x\">", "<img src=\"" + data + "\">"},
      // Another message's picture, and a type no view should load, stay as they are.
      {"<img src=\"cid:z@x\"><img src=\"cid:s@x\">", "<img src=\"cid:z@x\"><img src=\"cid:s@x\">"},
      {"cid:", "cid:"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_inline_pictures(c.html, pictures, 1 << 20), c.shown) << c.html;
  // Beyond the budget, the picture is not put in.
  EXPECT_EQ(with_inline_pictures("<img src=\"cid:a@x\">", pictures, 4), "<img src=\"cid:a@x\">");

  // Two pictures can be taken out, the second with "DATA:" in capitals. Three things must stay: an
  // SVG, a picture whose base64 is not valid, and a data address in the text, outside any tag.
  const TakenPictures taken = take_inline_pictures(
      "<p><img src=\"" + data + "\"> et <img src=\"DATA:image/jpeg;base64," + to_base64("jpg") +
          "\"></p><img src=\"data:image/svg+xml;base64,PHN2Zz4=\"><img src=\"data:image/png;base64,"
          "!!\">data:image/png;base64,",
      "postel@example.org");
  // An ASSERT, because the lines below index the two pictures.
  ASSERT_EQ(taken.pictures.size(), 2u) << taken.html;
  EXPECT_EQ(taken.pictures[0].content_type, "image/png");
  EXPECT_EQ(taken.pictures[0].data, png);
  EXPECT_EQ(taken.pictures[1].content_type, "image/jpeg");
  EXPECT_EQ(taken.pictures[1].data, "jpg");
  // The id ends with the domain of the address given, and differs between the pictures so that
  // each reference finds its own.
  EXPECT_TRUE(taken.pictures[0].content_id.ends_with("@example.org")) << taken.pictures[0].content_id;
  EXPECT_NE(taken.pictures[0].content_id, taken.pictures[1].content_id);
  // The expected HTML is built from the ids returned, as they are new at each call; everything
  // else has to be unchanged to the byte.
  EXPECT_EQ(taken.html, "<p><img src=\"cid:" + taken.pictures[0].content_id +
                            "\"> et <img src=\"cid:" + taken.pictures[1].content_id +
                            "\"></p><img src=\"data:image/svg+xml;base64,PHN2Zz4=\"><img src=\"data:image/png;base64,"
                            "!!\">data:image/png;base64,");
  // And back: the same pictures shown where they were.
  EXPECT_EQ(with_inline_pictures(taken.html, taken.pictures, 1 << 20).find("cid:"), std::string::npos);
}

}  // namespace
}  // namespace vx::postel
