// The pure helpers of the mail module, on values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mask.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/screen.hpp"

namespace vx::postel {
namespace {

using namespace std::string_view_literals;

TEST(PostelText, LossyUtf8ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8_string("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8_string("a\xFF"
                              "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8_string("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8_string("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(lossy_utf8_string("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

TEST(PostelText, InternalDates) {
  // 18-Dec-2026 12:00:00 +0200 is 10:00 UTC.
  EXPECT_EQ(internal_date_ms(2026, 12, 18, 12, 0, 0, 200), internal_date_ms(2026, 12, 18, 10, 0, 0, 0));
  EXPECT_EQ(internal_date_ms(1970, 1, 1, 0, 0, 1, 0), 1000);
  EXPECT_EQ(internal_date_ms(1970, 1, 1, 0, 0, 0, -130), 90 * 60 * 1000);
  EXPECT_EQ(internal_date_ms(2026, 2, 30, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(internal_date_ms(2026, 2, 3, 24, 0, 0, 0), std::nullopt);
  EXPECT_EQ(internal_date_ms(2026, 2, 3, 0, 0, 0, 2400), std::nullopt);
}

TEST(PostelText, SortIsStableNewestFirst) {
  std::vector<MailSummary> v = {
      {1, "", "", "", "", 5}, {2, "", "", "", "", 0}, {3, "", "", "", "", 9}, {4, "", "", "", "", 5}};
  sort_summaries_newest_first(v);
  std::vector<std::uint32_t> uids;
  for (const auto& m : v) uids.push_back(m.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 1, 4, 2}));
}

TEST(PostelText, NewestSequenceSets) {
  struct Case {
    std::uint32_t exists, limit;
    const char* set;
  };
  for (const Case& c : {Case{100, 30, "71:100"}, Case{5, 30, "1:5"}, Case{20, 50, "1:20"}, Case{100, 0, "100:100"},
                        Case{100, 1, "100:100"}, Case{7, 4294967295u, "1:7"}}) {
    EXPECT_EQ(newest_sequence_set(c.exists, c.limit), c.set) << c.exists << " " << c.limit;
  }
}

TEST(PostelText, HtmlRendering) {
  EXPECT_EQ(
      html_to_text("<html><head><title>T</title><style>p{}</style></head><body><script>x<y</script>"
                   "<p>Caf&eacute; &amp;  cr&egrave;me</p><!-- <p>non</p> --><div>a<br>b &#x41;&#66;</div></body>"),
      "Café & crème\na\nb AB");
  EXPECT_EQ(html_to_text("&unknown; &lt;tag&gt;"), "&unknown; <tag>");
  EXPECT_EQ(html_to_text("<SCRIPT>a</ScRiPt >b<StYlE>c</STYLE>d"), "bd");
  // What lies beyond the rendered part is not read.
  EXPECT_EQ(html_to_text(std::string(kMaxRenderedHtml, 'a') + "b"), std::string(kMaxRenderedHtml, 'a'));
}

TEST(PostelText, HeaderAndBodyLines) {
  EXPECT_EQ(without_controls("a\r\nBcc: x\tb\x7f"), "a  Bcc: x b ");
  EXPECT_EQ(crlf_lines("a\rb\nc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  EXPECT_EQ(address_problem("a@b"), std::nullopt);
  EXPECT_EQ(address_problem("ab"), "missing at sign");
  EXPECT_EQ(address_problem("@b"), "missing local part");
  EXPECT_EQ(address_problem("a@"), "missing domain");
  EXPECT_TRUE(address_problem("a b@c").has_value());
}

// Feeds `chunks` in turn; what the library would read, or the refusal.
struct Screened {
  std::string passed;
  std::string why;
  bool unparsable = false;
};
Screened screen(ServerScreen& s, std::initializer_list<std::string_view> chunks) {
  Screened out;
  for (auto c : chunks) {
    if (!s.feed(c, out.passed)) break;
  }
  out.why = s.why();
  out.unparsable = s.unparsable();
  return out;
}

TEST(PostelScreen, ImapLinesPassWholeAndLiteralsUnread) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  s.expect_fetch(1, 2, 2);
  // A line is held until its end; literal bytes pass as they come and are never read as lines.
  auto r = screen(s, {"* 1 FETCH (BODY[] {1", "0}\r\n{999999}\r\n", ")\r\n* 2 FETCH (FLAGS (\\Seen) UID 4)\r\nA1 OK"});
  EXPECT_EQ(r.why, "");
  EXPECT_EQ(r.passed, "* 1 FETCH (BODY[] {10}\r\n{999999}\r\n)\r\n* 2 FETCH (FLAGS (\\Seen) UID 4)\r\n");
  EXPECT_EQ(s.last_line(), "* 2 FETCH (FLAGS (\\Seen) UID 4)");
}

TEST(PostelScreen, ImapRefusals) {
  struct Case {
    std::string bytes;
    const char* why;
    bool unparsable;
  };
  const std::string long_line = "* OK " + std::string(kMaxServerLine, 'x');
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
    s.expect_fetch(1, 1, 1);
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.unparsable, c.unparsable) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.passed, "") << c.bytes.substr(0, 60);
  }
  // Where the library reads no literal (a status response, a tagged line, a continuation request),
  // the bytes after "{N}" are lines it will parse, screened as such.
  for (const Case& c : {
           Case{"* OK hi {37}\r\n* OK [PERMANENTFLAGS ((\\Deleted)] ok\r\n", "malformed flag list", true},
           Case{"A1 OK done {27}\r\n* OK [PERMANENTFLAGS ((] x\r\n", "malformed flag list", true},
           Case{std::string("+ go {4}\r\n* \0\r\n"sv), "server line holds a NUL byte", true},
       }) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    auto r = screen(s, {c.bytes});
    EXPECT_EQ(r.why, c.why) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.passed, c.bytes.substr(0, c.bytes.find('\n') + 1)) << c.bytes.substr(0, 60);
  }
  // Sound lists, and flag words inside quoted strings, pass.
  for (const char* ok : {"* OK [PERMANENTFLAGS (\\Answered \\Seen $Forwarded \\*)] ok\r\n", "* FLAGS ()\r\n",
                         "* 1 FETCH (UID 3 ENVELOPE (NIL \"FLAGS ((\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
                         "* 4294967295 EXISTS\r\n", "* 1 FETCH (UID 4294967295 FLAGS ())\r\n",
                         "* OK [UIDVALIDITY 99999999999] x\r\n", "A1 OK UID FETCH done\r\n"}) {
    ServerScreen s(ServerScreen::Protocol::Imap);
    s.expect_fetch(1, 1, 1);
    EXPECT_EQ(screen(s, {ok}).why, "") << ok;
  }
}

TEST(PostelScreen, OneAnswerIsBoundedWhateverItsLiterals) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  s.expect_fetch(1, 12, 12);
  s.command_sent();
  const std::string chunk(1 << 20, 'a');
  std::string passed;
  bool ok = true;
  std::size_t fed = 0;
  for (int i = 1; ok && i <= 12; ++i) {
    ok = s.feed("* " + std::to_string(i) + " FETCH (BODY[] {" + std::to_string(60 << 20) + "}\r\n", passed);
    for (int k = 0; ok && k < 60; ++k, fed += chunk.size()) ok = s.feed(chunk, passed);
    if (ok) ok = s.feed(")\r\n", passed);
    if (passed.size() > (8u << 20)) passed.clear();  // the library consumes as it reads
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.why(), "server answer larger than 68157440 bytes");
  EXPECT_LT(fed, 66u << 20);
  // The next command's answer starts from nothing, but the refusal stands.
  s.command_sent();
  EXPECT_FALSE(s.feed("A2 OK\r\n", passed));
}

TEST(PostelScreen, FetchResponsesOutsideTheRequestAreDropped) {
  ServerScreen s(ServerScreen::Protocol::Imap);
  // Before any FETCH is asked for (the SELECT answer), every FETCH response is dropped.
  auto before = screen(s, {"* 3 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\nA1 OK\r\n"});
  EXPECT_EQ(before.passed, "* 3 EXISTS\r\nA1 OK\r\n");
  s.expect_fetch(2, 3, 2);
  auto r = screen(s, {"* 1 FETCH (UID 1)\r\n",                           // outside the set
                      "* 2 FETCH (UID 2 ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
                      "* 9 FETCH (UID 9 BODY[] {5}\r\n* 3 F)\r\n",    // outside, its literal dropped with it
                      "* 3 FETCH (UID 3)\r\n", "* 3 FETCH (UID 33)\r\n",  // beyond the count
                      "A2 OK done\r\n"});
  EXPECT_EQ(r.why, "");
  EXPECT_EQ(r.passed,
            "* 2 FETCH (UID 2 ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
            "* 3 FETCH (UID 3)\r\nA2 OK done\r\n");
  s.expect_fetch_any_number(1);
  auto one = screen(s, {"* 7 FETCH (UID 70 BODY[] {2}\r\nok)\r\n* 8 FETCH (UID 70 BODY[] {2}\r\nno)\r\n"});
  EXPECT_EQ(one.passed, "* 7 FETCH (UID 70 BODY[] {2}\r\nok)\r\n");
}

TEST(PostelScreen, SmtpLines) {
  struct Case {
    std::string bytes;
    const char* why;
  };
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
  for (const char* ok : {"()", "(\\Seen)", "(\\* $Label a.b-c)", "(\\Seen) trailing"})
    EXPECT_TRUE(is_flag_list(ok)) << ok;
  for (const char* bad : {"", "(", "((\\Deleted)", "(\\)", "(a  b)", "( a)", "(a ", "(\\Seen \\)", "(a\"b)"}) {
    EXPECT_FALSE(is_flag_list(bad)) << bad;
  }
}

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
  const std::string multipart =
      "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
      "--f\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9\r\n--f\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=x.txt\r\n\r\nnon\r\n--f--\r\n";
  EXPECT_EQ(readable_body(multipart), "caf\xC3\xA9");
  const std::string alternative =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"f\"\r\n\r\n"
      "--f\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--f\r\nContent-Type: text/plain\r\n\r\nplain\r\n--f--\r\n";
  EXPECT_EQ(readable_body(alternative), "plain");
  EXPECT_EQ(readable_body("Content-Type: text/html\r\n\r\n<b>gras</b> &amp; fin"), "gras & fin");
  const std::string image = "Content-Type: image/png\r\n\r\nxx\xFF";
  EXPECT_EQ(readable_body(image), "Content-Type: image/png\r\n\r\nxx\xEF\xBF\xBD");
  // A NUL byte does not end the text.
  const std::string nul("Content-Type: text/plain; charset=utf-8\r\n\r\navant\0apr\xC3\xA8s"sv);
  EXPECT_EQ(readable_body(nul),
            "avant\xEF\xBF\xBD"
            "apr\xC3\xA8s");
}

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
    ASSERT_FALSE(r) << cut << " read as " << r->address;
    EXPECT_EQ(r.error(), "address not read whole") << cut;
  }
  EXPECT_TRUE(parse_one_mailbox("  Marie <marie@example.org>  "));
  const std::string local(250, 'a');
  EXPECT_TRUE(parse_one_mailbox(local.substr(0, 248) + "@b.org"));  // a path of 256 octets
  EXPECT_EQ(parse_one_mailbox(local.substr(0, 249) + "@b.org").error(), "path longer than 256 octets");
}

TEST(PostelMime, BuiltMessageHeadersCannotBeSplit) {
  const std::string m = build_plain_message({"Dupont, Jean", "jean@example.org"}, {"", "to@example.org"},
                                            "Objet\r\nBcc: victime@example.org", "ligne\n.\nfin", 0);
  EXPECT_NE(m.find("MIME-Version: 1.0\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("From: \"Dupont, Jean\" <jean@example.org>\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos) << m;
  EXPECT_NE(m.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\r\n\r\nligne\r\n.\r\nfin"), std::string::npos) << m;
  EXPECT_NE(m.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos) << m;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n') EXPECT_TRUE(i > 0 && m[i - 1] == '\r') << i;
  }
}

}  // namespace
}  // namespace vx::postel
