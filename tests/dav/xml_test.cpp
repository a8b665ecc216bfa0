// The XML reader on tables of bodies: what it keeps of a multistatus, the entities it decodes,
// and what it refuses (a document type, an undeclared prefix, a bound passed).

#include "dav/xml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dav/webdav.hpp"

namespace vx::dav {
namespace {

// Literal bodies go through xml::parse or read_multistatus, and the result is checked for success
// or refusal before its tree or error is used further. The first two tests look at the bare
// element tree and the parser's messages; the last looks at the reader of multistatus replies,
// which also takes a base address for the hrefs. Messages are compared whole, so rewording one in
// the parser breaks its row here.
TEST(DavXml, NamespacesResolvedAndTextDecoded) {
  auto doc = xml::parse(R"(<?xml version="1.0"?>
<!-- a comment -->
<d:multistatus xmlns:d="DAV:" xmlns="urn:ietf:params:xml:ns:caldav">
  <d:response><d:href>/cal/a%20b.ics</d:href>
    <calendar-data><![CDATA[BEGIN:VCALENDAR]]>&#10;x &lt;&amp;&gt; &#x00e9;</calendar-data>
  </d:response>
</d:multistatus>)");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->ns, "DAV:");
  EXPECT_EQ(doc->name, "multistatus");
  const xml::Element* r = doc->child("DAV:", "response");
  ASSERT_NE(r, nullptr);
  // Percent escapes belong to the address and not to XML, so %20 must come through undecoded.
  EXPECT_EQ(r->child_text("DAV:", "href"), "/cal/a%20b.ics");
  const xml::Element* data = r->child(std::string(xml::kCalDav), "calendar-data");
  ASSERT_NE(data, nullptr);
  // The CDATA section and the text after it join into one string: &#10; gives the newline and
  // &#x00e9; the two UTF-8 bytes C3 A9.
  EXPECT_EQ(data->text, "BEGIN:VCALENDAR\nx <&> \xC3\xA9");
}

TEST(DavXml, RefusesWhatItMustNotRead) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Forty levels pass the default bound of 32, and the tags balance, so depth is the sole ground
  // for refusal.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "<a>";
    for (int i = 0; i < 40; ++i) s += "</a>";
    return s;
  }();
  const Case cases[] = {
      {R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><x>&a;</x>)", "ligne 1 : déclaration de type de document refusée"},
      {"<p:x/>", "ligne 1 : préfixe « p » non déclaré"},
      {"<x>&nbsp;</x>", "ligne 1 : entité « nbsp » inconnue"},
      {"<x>&#0;</x>", "ligne 1 : référence de caractère interdite"},
      {"<x><y></x>", "ligne 1 : </x> ne ferme rien d'ouvert"},
      {"<x>\n<y>", "ligne 2 : <y> jamais fermé"},
      {"<x/><y/>", "ligne 1 : un second élément racine"},
      {"", "ligne 1 : aucun élément"},
      {deep, "ligne 1 : éléments imbriqués sur plus de 32 niveaux"},
  };
  for (const auto& c : cases) {
    auto doc = xml::parse(c.body);
    ASSERT_FALSE(doc) << c.body;
    EXPECT_EQ(doc.error(), c.error) << c.body;
  }
  xml::Limits small;
  small.max_bytes = 10;
  EXPECT_EQ(xml::parse("<x>0123456789</x>", small).error(), "document trop long (plus de 10 octets)");
  // The byte bound is raised again because the next body has 19 bytes and would fail on length
  // first. Its root counts as a node: x, a, b and c make four, over the bound of 3.
  small.max_bytes = 1 << 20;
  small.max_nodes = 3;
  EXPECT_EQ(xml::parse("<x><a/><b/><c/></x>", small).error(), "ligne 1 : plus de 3 nœuds");
}

TEST(DavMultistatus, MembersWithTheirPropertiesAndHrefsResolved) {
  const std::string body = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:CS="http://calendarserver.org/ns/">
 <response><href>/dav/cal/</href>
  <propstat><prop><displayname>Famille</displayname><CS:getctag>"7"</CS:getctag></prop><status>HTTP/1.1 200 OK</status></propstat>
  <propstat><prop><getetag/></prop><status>HTTP/1.1 404 Not Found</status></propstat>
 </response>
 <response><href>e1.ics</href><status>HTTP/1.1 404 Not Found</status></response>
 <sync-token>http://example.org/sync/9</sync-token>
</multistatus>)";
  auto ms = read_multistatus(body, "https://cal.example.org/dav/cal/");
  ASSERT_TRUE(ms) << ms.error().message;
  ASSERT_EQ(ms->members.size(), 2u);
  EXPECT_EQ(ms->members[0].href, "https://cal.example.org/dav/cal/");
  EXPECT_EQ(ms->members[0].text("DAV:", "displayname"), "Famille");
  EXPECT_EQ(ms->members[0].text(std::string(xml::kCalServer), "getctag"), "\"7\"");
  EXPECT_EQ(ms->members[0].prop("DAV:", "getetag"), nullptr);  // its propstat said 404
  // The relative href replaces what follows the base's last slash, so the base needs its trailing
  // slash to keep "cal".
  EXPECT_EQ(ms->members[1].href, "https://cal.example.org/dav/cal/e1.ics");
  EXPECT_EQ(ms->members[1].status, 404);
  EXPECT_EQ(ms->sync_token, "http://example.org/sync/9");
  // An href that leaves for plain http elsewhere is not an address this client reaches.
  auto away = read_multistatus(
      R"(<multistatus xmlns="DAV:"><response><href>http://example.org/x</href></response></multistatus>)",
      "https://cal.example.org/");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, DavError::Kind::InvalidAddress);
}

}  // namespace
}  // namespace vx::dav
