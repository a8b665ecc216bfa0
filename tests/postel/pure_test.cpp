// The pure helpers of the mail module, on values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/literal_guard.hpp"

namespace vx::postel {
namespace {

TEST(PostelText, LossyUtf8ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8_string("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8_string("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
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
  std::vector<MailSummary> v = {{1, "", "", "", "", 5}, {2, "", "", "", "", 0}, {3, "", "", "", "", 9},
                                {4, "", "", "", "", 5}};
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
  EXPECT_EQ(html_to_text("<html><head><title>T</title><style>p{}</style></head><body><script>x<y</script>"
                         "<p>Caf&eacute; &amp;  cr&egrave;me</p><!-- <p>non</p> --><div>a<br>b &#x41;&#66;</div></body>"),
            "Café & crème\na\nb AB");
  EXPECT_EQ(html_to_text("&unknown; &lt;tag&gt;"), "&unknown; <tag>");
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

TEST(PostelLiteralGuard, RefusesOnlyAnnouncedLiteralsOverTheBound) {
  LiteralGuard g(100);
  EXPECT_TRUE(g.feed("* 1 FETCH (BODY[] {10}\r\n"));
  // Literal content that looks like a header is skipped, not read as one.
  EXPECT_TRUE(g.feed("{999999}\r\n"));
  EXPECT_TRUE(g.feed(")\r\n* 2 FETCH (BODY[] {100}\r\n"));
  EXPECT_FALSE(g.tripped());
  EXPECT_EQ(g.last_line(), ")");  // lines that announce a literal are not whole yet
  LiteralGuard big(100);
  EXPECT_TRUE(big.feed("* 1 FETCH (BODY[] {10"));
  EXPECT_FALSE(big.feed("1}\r\n"));
  EXPECT_TRUE(big.tripped());
  LiteralGuard huge;
  EXPECT_FALSE(huge.feed("* 1 FETCH (BODY[] {99999999999999999999999}\r\n"));
  EXPECT_FALSE(LiteralGuard().feed("* 1 FETCH (BODY[] {67108865}\r\n"));
  EXPECT_TRUE(LiteralGuard().feed("* 1 FETCH (BODY[] {67108864}\r\n"));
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
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\n') EXPECT_TRUE(i > 0 && m[i - 1] == '\r') << i;
  }
}

}  // namespace
}  // namespace vx::postel
