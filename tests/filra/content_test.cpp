// The words inside files: plain text decoded whatever it was saved in, and office documents read
// from their zip's XML parts with every bound in force (the reader the text child runs, fed here
// in-process with honest and hostile archives).

#include <gtest/gtest.h>

#include <glib.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "filra/content_index.hpp"
#include "filra/text_child.hpp"
#include "filra/text_decode.hpp"
#include "main/text/office_text.hpp"
#include "pdf_fixture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"
#include "zip_fixture.hpp"

namespace vx::filra {
namespace {

using vx::test::docx_xml;
using vx::test::make_zip;
using vx::test::ZipPart;
using vx::text::office_text;
using vx::text::OfficeKind;

// Checks how the words of a file are got out, from bare bytes up to a separate process. Plain
// bytes go through the decoder and must give both the text and the encoding; office archives are
// built in memory and read in-process, and must give the exact text or a stated reason for
// refusal. The last tests write documents to a temporary folder, open them and hand the
// descriptors to a TextChild, whose answer is either a text or a reason. Most tests run a table of
// cases, each traced by its description, and each test that needs a folder or a child makes its
// own.
TEST(PlainText, EachEncodingReadsAsTheSameWords) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> text;
    TextEncoding encoding;
    // Set when the bytes are only the start of a longer content, so that a broken last character
    // is expected and dropped.
    bool cut = false;
  };
  // The byte 0x81 has no character in Windows-1252 and becomes U+FFFD. The lone 0xC3 at the end
  // shows what the cut flag decides: with it the text is "caf" in UTF-8, without it the bytes are
  // not valid UTF-8 and are read as Windows-1252, "cafÃ". Strings holding zero bytes are given
  // with their length, as they would otherwise end at the first zero.
  const std::vector<Case> cases = {
      {"UTF-8", "Le café coûte 3 €", "Le café coûte 3 €", TextEncoding::Utf8},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "café",
       "café", TextEncoding::Utf8Bom},
      {"Windows-1252", "Le caf\xE9 co\xFBte 3 \x80 \x93oui\x94", "Le café coûte 3 € “oui”", TextEncoding::Windows1252},
      {"Windows-1252, its holes", "a\x81z", "a\xEF\xBF\xBDz", TextEncoding::Windows1252},
      {"UTF-16LE",
       std::string("\xFF\xFE"
                   "c\0a\0f\0\xE9\0",
                   10),
       "café", TextEncoding::Utf16Le},
      {"UTF-16BE with a surrogate pair", std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a😀", TextEncoding::Utf16Be},
      {"a cut in the middle of a character", "caf\xC3", "caf", TextEncoding::Utf8, true},
      {"the same bytes uncut", "caf\xC3", "caf\xC3\x83", TextEncoding::Windows1252},
      {"binary", std::string("PK\0\0abc", 7), std::nullopt, TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = decode_plain_text(c.bytes, c.cut);
    ASSERT_EQ(d.has_value(), c.text.has_value());
    // Binary content has no text, so the encoding written in its row is not compared.
    if (!d) continue;
    EXPECT_EQ(d->text, *c.text);
    EXPECT_EQ(d->encoding, c.encoding);
  }
}

TEST(PlainText, KindsFollowTheExtension) {
  EXPECT_EQ(content_kind_of("txt"), ContentKind::Plain);
  EXPECT_EQ(content_kind_of("md"), ContentKind::Plain);
  EXPECT_EQ(content_kind_of("pdf"), ContentKind::Pdf);
  EXPECT_EQ(content_kind_of("odp"), ContentKind::Office);
  EXPECT_EQ(content_kind_of("exe"), ContentKind::None);
  // A file without an extension is treated like one with an unknown extension.
  EXPECT_EQ(content_kind_of(std::nullopt), ContentKind::None);
}

std::string sheet_xml(const std::string& body) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + body +
         "</sheetData></worksheet>";
}

TEST(OfficeText, EachKindGivesItsWordsInReadingOrder) {
  // Only the drawing namespace is the real one; the prefix p is bound to a bare "p". The words
  // still come out, so the reader cannot depend on the namespace of the outer slide element.
  const std::string a = "http://schemas.openxmlformats.org/drawingml/2006/main";
  const std::string slide = "<p:sld xmlns:p=\"p\" xmlns:a=\"" + a + "\"><a:p><a:r><a:t>";
  struct Case {
    const char* what;
    OfficeKind kind;
    std::vector<ZipPart> parts;
    std::string text;
  };
  // The parts are listed out of reading order on purpose: the docx header comes before the body,
  // and slide10 before slide2, which is also their order as text. Words in styles.xml and the
  // number 42 in a cell must not appear. Runs of one paragraph are joined without a break, "cinq "
  // and "six", and a counted space of 3 gives three spaces.
  const std::vector<Case> cases = {
      {"docx: body, then header, tabs and breaks",
       OfficeKind::Docx,
       {{"word/header1.xml", docx_xml({"En-tête"})},
        {"word/document.xml",
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
         "<w:p><w:r><w:t>Un</w:t><w:tab/><w:t>deux</w:t><w:br/><w:t>trois &amp; quatre</w:t></w:r></w:p>"
         "<w:p><w:r><w:t xml:space=\"preserve\">cinq </w:t></w:r><w:r><w:t>six</w:t></w:r></w:p>"
         "</w:body></w:document>"},
        {"word/styles.xml", docx_xml({"jamais lu"})}},
       "Un\tdeux\ntrois & quatre\ncinq six\nEn-tête"},
      {"xlsx: sheet names, shared strings, inline strings",
       OfficeKind::Xlsx,
       {{"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
         "<sheet name=\"Budget\" sheetId=\"1\"/></sheets></workbook>"},
        {"xl/sharedStrings.xml",
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Loyer</t></si>"
         "<si><r><t>Électricité</t></r></si></sst>"},
        {"xl/worksheets/sheet1.xml",
         sheet_xml("<row><c t=\"inlineStr\"><is><t>Note</t></is></c><c><v>42</v></c></row>")}},
       "Budget\nLoyer\nÉlectricité\nNote"},
      {"pptx: slides by their number, not their text",
       OfficeKind::Pptx,
       {{"ppt/slides/slide10.xml", slide + "dix</a:t></a:r></a:p></p:sld>"},
        {"ppt/slides/slide2.xml", slide + "deux</a:t></a:r></a:p></p:sld>"}},
       "deux\ndix"},
      {"odt: paragraphs, headings, counted spaces",
       OfficeKind::Odt,
       {{"content.xml",
         "<office:document-content xmlns:office=\"o\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
         "<office:body><text:h>Titre</text:h><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:span>d</text:span>"
         "</text:p></office:body></office:document-content>"}},
       "Titre\na   b\tcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = office_text(make_zip(c.parts), c.kind);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, c.text);
  }
}

TEST(OfficeText, HostileArchivesAreRefusedWithTheirReason) {
  const ZipPart body{"word/document.xml", docx_xml({"mandragore"})};
  std::vector<ZipPart> many = {body};
  // With the body this makes 10002 entries, two more than the limit.
  for (int i = 0; i < 10'001; ++i) many.push_back({"x/" + std::to_string(i), "", 0, -1, false});
  struct Case {
    const char* what;
    std::vector<ZipPart> parts;
    std::string reason;  // the start of it
  };
  // Each bound has its own row. One part of 1024 MiB fails by its stated size; 200 MiB stated as
  // 4096 bytes passes that check and fails on what really comes out; three parts of 60 MiB are
  // each under 64 but make 180 together. The multiplying entities would give only 64 times "ha",
  // so it is the declaration that is refused, not the growth. A readable body does not save an
  // archive with a bad header.
  const std::vector<Case> cases = {
      {"a gigabyte of zeros, said honestly",
       {body, {"word/header1.xml", "", 1ULL << 30}},
       "part word/header1.xml is too large (1024 MiB, at most 64 MiB)"},
      {"200 MiB said to be 4 KiB",
       {{"word/document.xml", "", 200ULL << 20, 4096}},
       "part word/document.xml is larger than it says"},
      {"parts too large together",
       {{"word/document.xml", "", 60ULL << 20},
        {"word/header1.xml", "", 60ULL << 20},
        {"word/footer1.xml", "", 60ULL << 20}},
       "text parts too large together (180 MiB, at most 128 MiB)"},
      {"too many entries", many, "too many entries (10002, at most 10000)"},
      {"an external entity",
       {{"word/document.xml",
         docx_xml({"mandragore &xxe;"}, "<!DOCTYPE w:document [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>")}},
       "document type declaration refused"},
      {"entities that multiply",
       {{"word/document.xml", docx_xml({"&l3;"},
                                       "<!DOCTYPE d [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\">"
                                       "<!ENTITY l2 \"&l1;&l1;&l1;&l1;\"><!ENTITY l3 \"&l2;&l2;&l2;&l2;\">]>")}},
       "document type declaration refused"},
      {"a wrong check",
       {{"word/document.xml", docx_xml({"x"}), 0, -1, true, true}},
       "part word/document.xml fails its check"},
      {"no text part", {{"word/styles.xml", docx_xml({"x"})}}, "no text part in the archive"},
      {"not a zip", {}, "not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty list of parts marks the row that is not a zip at all, and other bytes are given
    // instead of an archive.
    const std::string zip = c.parts.empty() ? std::string("%PDF-1.4 pas une archive") : make_zip(c.parts);
    auto t = office_text(zip, OfficeKind::Docx);
    ASSERT_FALSE(t) << *t;
    // Only the start is compared, so a reason may go on with more detail after the expected words.
    EXPECT_EQ(t.error().substr(0, c.reason.size()), c.reason) << t.error();
  }
}

TEST(OfficeText, TheTextStopsAtItsLimitOnAWholeCharacter) {
  std::vector<std::string> paragraphs(2000, "éléphant");
  vx::text::OfficeLimits limits;
  // "éléphant" takes 10 bytes, 11 with its line break, so the 2000 paragraphs would give 21999
  // bytes. More than 990 means that over ninety paragraphs were kept, so the reader fills its
  // limit instead of stopping early.
  limits.max_text_bytes = 1001;
  auto t = office_text(make_zip({{"word/document.xml", docx_xml(paragraphs)}}), OfficeKind::Docx, limits);
  ASSERT_TRUE(t) << t.error();
  EXPECT_LE(t->size(), 1001u);
  EXPECT_GT(t->size(), 990u);
  EXPECT_TRUE(t->starts_with("éléphant\néléphant"));
  EXPECT_TRUE(g_utf8_validate(t->data(), static_cast<gssize>(t->size()), nullptr)) << "ends inside a character";
}

}  // namespace
}  // namespace vx::filra

namespace vx::filra {
namespace {

// The child is handed descriptors, never paths: one child serves a PDF, an office file and a file
// that is neither, each answer its own.
TEST(TextChild, ReadsEachDocumentFromItsDescriptor) {
  vx::test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  vx::test::write_file(dir / "a.pdf", vx::test::make_text_pdf({{"Bonjour mandragore"}, {"Page deux"}}));
  vx::test::write_file(dir / "b.docx", make_zip({{"word/document.xml", docx_xml({"mandragore en docx"})}}));
  // Named and announced as a PDF, but its content is not one.
  vx::test::write_file(dir / "c.pdf", "pas un PDF");
  TextChild child;
  // The descriptor belongs to this function and is closed when it returns; the child is only lent
  // it for the length of the call. The kind is passed along because a descriptor carries no file
  // name to tell it from.
  auto read = [&](const char* name, const char* kind) {
    platform::UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    return child.extract(fd.get(), kind, 1 << 20);
  };
  auto pdf = read("a.pdf", "pdf");
  ASSERT_TRUE(pdf.ok) << pdf.reason;
  EXPECT_NE(pdf.text.find("Bonjour mandragore"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.text.find("Page deux"), std::string::npos) << pdf.text;
  EXPECT_EQ(pdf.text.find('\f'), std::string::npos) << "a page break reads as a line break";
  auto docx = read("b.docx", "docx");
  ASSERT_TRUE(docx.ok) << docx.reason;
  EXPECT_EQ(docx.text, "mandragore en docx");
  // A refusal is an ordinary answer with its reason, after which the child can still be used.
  auto bad = read("c.pdf", "pdf");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.reason, "not a readable PDF");
  // The same child again after a refusal.
  EXPECT_TRUE(read("b.docx", "docx").ok);
}

// A PDF of some kilobytes whose embedded font inflates to 1.5 GiB (deflate over deflate): the
// child answers "too large" before poppler holds the font, instead of dying of it by a signal,
// and the next document is read.
TEST(TextChild, APdfThatInflatesPastItsBoundIsTooLarge) {
  vx::test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  // This comes to 1,612,500,001 bytes, about 1.5 GiB. 258 is the longest copy deflate can express,
  // so the length fits one byte followed by longest copies, which is what packs best.
  const std::string bomb = vx::test::make_inflating_pdf(1 + 258ULL * 6'250'000);
  // The file itself stays small, so its size on disk gives no hint of what it inflates to.
  EXPECT_LT(bomb.size(), 200'000u);
  vx::test::write_file(dir / "bombe.pdf", bomb);
  vx::test::write_file(dir / "a.pdf", vx::test::make_text_pdf({{"Bonjour mandragore"}}));
  TextChild child;
  auto read = [&](const char* name) {
    platform::UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    return child.extract(fd.get(), "pdf", 1 << 20);
  };
  auto r = read("bombe.pdf");
  EXPECT_FALSE(r.ok);
  // The reason names the PDF object at fault, so this number depends on how the fixture lays out
  // its objects.
  EXPECT_EQ(r.reason, "too large: object 7 inflates past 64 MiB");
  auto next = read("a.pdf");
  ASSERT_TRUE(next.ok) << next.reason;
  EXPECT_NE(next.text.find("Bonjour mandragore"), std::string::npos);
}

// The limits the text child runs under, as the kernel holds them: a stand-in child sends back its
// own /proc/self/limits as the document's text.
TEST(TextChild, RunsUnderTheLimitsItWasGiven) {
  vx::test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  // The script answers with "T", the length of the text, a line break and the text. The limits are
  // read by cat, which inherits them from the shell that the child was started as. The last cat
  // swallows the request and keeps the process alive until its input is closed.
  vx::test::write_file(dir / "enfant",
                       "#!/bin/sh\nl=$(cat /proc/self/limits)\nprintf 'T %d\\n%s' \"${#l}\" \"$l\"\n"
                       "exec cat >/dev/null\n");
  // The script is started as a program, so it needs the execute permission.
  ASSERT_EQ(::chmod((dir / "enfant").c_str(), 0700), 0);
  vx::test::write_file(dir / "a.pdf", "%PDF-1.4");
  // A field of the limits: its soft and hard values ("unlimited" as -1).
  auto limit_of = [](const std::string& limits, const std::string& name) {
    const auto at = limits.find(name);
    if (at == std::string::npos) return std::pair<long long, long long>{-2, -2};
    std::istringstream in(limits.substr(at + name.size()));
    std::string soft, hard;
    in >> soft >> hard;
    auto value = [](const std::string& v) { return v == "unlimited" ? -1LL : std::stoll(v); };
    return std::pair{value(soft), value(hard)};
  };
  struct Case {
    TextChildOptions options;
    long long address_space, cpu;
  };
  TextChildOptions small;
  small.address_space = 1ULL << 30;
  small.cpu_seconds = 42;
  // The first case leaves the options alone and so pins the defaults, 2 GiB and 600 seconds; the
  // second shows that given values replace them. The case is copied because the program is filled
  // in below.
  for (Case c : {Case{{}, 2LL << 30, 600}, Case{small, 1LL << 30, 42}}) {
    SCOPED_TRACE(c.cpu);
    c.options.program = (dir / "enfant").string();
    TextChild child(c.options);
    platform::UniqueFd fd(::open((dir / "a.pdf").c_str(), O_RDONLY | O_CLOEXEC));
    const auto got = child.extract(fd.get(), "pdf", 1 << 20);
    ASSERT_TRUE(got.ok) << got.reason;
    EXPECT_EQ(limit_of(got.text, "Max address space"), std::make_pair(c.address_space, c.address_space)) << got.text;
    // The hard limit is one second above the soft one, 43 for 42. On Linux the soft limit sends
    // SIGXCPU and the hard one kills the process.
    EXPECT_EQ(limit_of(got.text, "Max cpu time"), std::make_pair(c.cpu, c.cpu + 1)) << got.text;
    // With both values at zero, a child that crashes leaves no core file holding the document it
    // was reading.
    EXPECT_EQ(limit_of(got.text, "Max core file size"), std::make_pair(0LL, 0LL)) << got.text;
  }
}

}  // namespace
}  // namespace vx::filra
