// vCard read and written: the properties this book edits, those it keeps as read, the forms other
// programs write (vCard 2.1's bare types and quoted-printable, Apple's grouped properties and
// groups, vCard 4's KIND and MEMBER), folding, accents ignored by completion, and the bounds on a
// stranger's file.

#include "carnet/vcard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vx::carnet {
namespace {

// Checks the vCard reader and writer by passing literal card text to `read_vcards` and sending
// `write_vcard` output back through it. Most reads go through `read_ok`, which records a refused
// file as a test failure and returns an empty `ReadCards`. Its callers therefore assert the card
// count before they index into the result. A whole-file refusal is an error of `read_vcards`
// itself, while one bad card lands in `errors` beside the cards that were read.
ReadCards read_ok(std::string_view text) {
  auto r = read_vcards(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ReadCards{};
}

TEST(Vcard, ReadsWhatProgramsWrite) {
  auto r = read_ok(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:a-1\r\nFN:Élodie Müller\r\nN:Müller;Élodie;;;\r\n"
      "item1.EMAIL;type=INTERNET;type=WORK;type=pref:elodie@example.org\r\nitem1.X-ABLabel:_$!<Work>!$_\r\n"
      "TEL;TYPE=CELL:+33 6 12\r\n 34 56 78\r\nNOTE:Ligne 1\\nLigne 2\\, suite\\; fin\r\nX-SOCIAL:quelque chose\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Dupr=C3=A9;Ren=\n=C3=A9;;;\n"
      "EMAIL;WORK;INTERNET:rene@example.com\nEND:VCARD\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Équipe\r\nMEMBER:urn:uuid:a-1\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Équipe 2\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
      "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:a-1\r\nEND:VCARD\r\n");
  ASSERT_EQ(r.cards.size(), 4u);
  EXPECT_TRUE(r.errors.empty());
  const Contact& e = r.cards[0].contact;
  // The `urn:uuid:` prefix is stripped on reading, for the card's own UID and for group members,
  // so the two can be compared directly.
  EXPECT_EQ(e.uid, "a-1");
  EXPECT_EQ(e.full_name, "Élodie Müller");
  EXPECT_EQ(e.family_name, "Müller");
  EXPECT_EQ(e.given_name, "Élodie");
  ASSERT_EQ(e.emails.size(), 1u);
  // INTERNET does not show up in the type, and `pref` becomes the flag instead of joining the type
  // text.
  EXPECT_EQ(e.emails[0], (ContactValue{"elodie@example.org", "work", true}));
  ASSERT_EQ(e.phones.size(), 1u);
  // Unfolding removes the line break and exactly one following space, so "12", break, " 34" joins
  // as "1234".
  EXPECT_EQ(e.phones[0], (ContactValue{"+33 6 1234 56 78", "cell", false}));
  EXPECT_EQ(e.note, "Ligne 1\nLigne 2, suite; fin");
  // Lines the contact has no field for stay raw and in file order, group prefix included, even
  // though `item1.EMAIL` of the same group was parsed.
  EXPECT_EQ(r.cards[0].extra, (std::vector<std::string>{"item1.X-ABLabel:_$!<Work>!$_", "X-SOCIAL:quelque chose",
                                                        "PHOTO;ENCODING=b;TYPE=JPEG:AAAA"}));
  const Contact& rene = r.cards[1].contact;
  // `=C3=A9` is the two UTF-8 octets of "é". In the given name, a trailing `=` continues the value
  // on the next line, so "Ren" and `=C3=A9` join as "René".
  EXPECT_EQ(rene.family_name, "Dupré");
  EXPECT_EQ(rene.given_name, "René");
  // This card has no FN, so the full name is composed from N, given name first.
  EXPECT_EQ(rene.full_name, "René Dupré");
  ASSERT_EQ(rene.emails.size(), 1u);
  EXPECT_EQ(rene.emails[0].type, "work");
  // Card 2 uses KIND and MEMBER, card 3 the X-ADDRESSBOOKSERVER forms. Both must give the same
  // group.
  for (int i : {2, 3}) {
    EXPECT_EQ(r.cards[i].contact.kind, "group");
    EXPECT_EQ(r.cards[i].contact.members, std::vector<std::string>{"a-1"});
  }
}

// The note mixes a newline, a comma, a semicolon and a final backslash, so whole-contact equality
// proves that writing and reading escape them symmetrically in both versions.
TEST(Vcard, WrittenCardsReadBackEqualInBothVersions) {
  Contact c;
  c.uid = "u-1";
  c.full_name = "Zoë O'Brien, Jr";
  c.family_name = "O'Brien";
  c.given_name = "Zoë";
  c.organization = "Dupré; fils";
  // 5 + 41 octets before the accents: the fold at 75 falls inside an "é" unless it moves.
  c.note = std::string(41, 'e') + "éééééééééééééééééééé\nsuite, et; fin\\";
  c.emails = {{"zoe@example.net", "home", true}, {"z@work.example", "work", false}};
  c.phones = {{"+44 20 7946 0000", "work,voice", false}};
  c.birthday = "1990-04-12";
  const std::vector<std::string> extra{"X-SOCIAL;TYPE=x:quelque chose"};
  for (auto v : {VcardVersion::V3, VcardVersion::V4}) {
    const std::string text = write_vcard(c, extra, v);
    // Every line at most 75 octets, cut between characters, never inside one.
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find("\r\n", at);
      // This must stop the test: with `npos`, `end + 2` would wrap round to 1 and the loop would
      // start over. It also requires the last line to end in CRLF.
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - at, 75u);
      EXPECT_NE(static_cast<unsigned char>(text[at]) & 0xC0, 0x80u) << text.substr(at, end - at);
      at = end + 2;
    }
    auto back = read_ok(text);
    ASSERT_EQ(back.cards.size(), 1u);
    EXPECT_EQ(back.cards[0].contact, c) << text;
    EXPECT_EQ(back.cards[0].extra, extra);
  }
  Contact g;
  g.uid = "g-1";
  g.kind = "group";
  g.full_name = "Équipe";
  g.members = {"u-1", "u-2"};
  for (auto v : {VcardVersion::V3, VcardVersion::V4}) {
    auto back = read_ok(write_vcard(g, {}, v));
    ASSERT_EQ(back.cards.size(), 1u);
    EXPECT_EQ(back.cards[0].contact, g);
  }
}

TEST(Vcard, StrangersFilesAreBounded) {
  VcardLimits small;
  small.max_lines = 50;
  // 4096 bytes is less than one megabyte, which is why the expected message below says "0 Mo".
  small.max_bytes = 4096;
  small.max_depth = 3;
  std::string many;
  // Sixty lines of five bytes make 300 bytes, well under `max_bytes`, so only the line limit can
  // refuse this text.
  for (int i = 0; i < 60; ++i) many += "X:1\r\n";
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += "BEGIN:VCARD\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"too many lines", many, "plus de 50 lignes"},
      {"too large", std::string(5000, 'x'), "fichier trop grand (au plus 0 Mo)"},
      {"nested too deep", deep, "cartes imbriquées trop profondément"},
      {"not UTF-8", "BEGIN:VCARD\r\nFN:\xC3\r\nEND:VCARD\r\n", "le texte n'est pas en UTF-8"},
      {"no card", "FN:personne\r\n", "aucune carte de visite (vCard)"},
  };
  for (const auto& c : cases) {
    auto r = read_vcards(c.text, small);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // A card inside a card (vCard 2.1's AGENT) is skipped; a card without name nor address, or with
  // a line that is no property, is refused alone.
  auto r = read_ok(
      "BEGIN:VCARD\r\nFN:Agent\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Caché\r\nEND:VCARD\r\nEMAIL:a@b.c\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nNOTE:rien\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:X\r\nligne sans deux-points\r\nEND:VCARD\r\n");
  ASSERT_EQ(r.cards.size(), 1u);
  EXPECT_EQ(r.cards[0].contact.full_name, "Agent");
  // The address comes after the inner END:VCARD, so reading must resume in the outer card once the
  // nested one is skipped.
  EXPECT_EQ(r.cards[0].contact.emails.size(), 1u);
  // Errors number the outer cards from 1. The nested card takes no number, so the card holding
  // just a note is the second.
  EXPECT_EQ(r.errors, (std::vector<std::string>{"carte 2 : carte sans nom ni adresse", "carte 3 : ligne illisible"}));
}

// Accented letters lose their marks, but "Œ" is only lowered to "œ", not split into "oe".
TEST(Vcard, SearchFoldingIgnoresAccentsAndCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Élodie", "elodie"}, {"MÜLLER", "muller"}, {"Zoë", "zoe"},
               {"ça", "ca"},         {"Œuvre", "œuvre"},   {"a@B.org", "a@b.org"}};
  for (const auto& c : cases) EXPECT_EQ(fold_for_search(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vx::carnet
