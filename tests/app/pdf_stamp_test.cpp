// The header, footer and page numbers drawn on a printed PDF, read back by poppler: each text in
// its margin at its side, on every page, the page's own text kept, and the file still sound for
// qpdf.

#include <gtest/gtest.h>
#include <unistd.h>

#include <qpdf/qpdf-c.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/pdf_stamp.hpp"
#include "support/files.hpp"

namespace vx::app {
namespace {

constexpr double kW = 595.28, kH = 841.89;  // A4, in points
constexpr double kMargin = 25 * 72 / 25.4;  // the "normal" margins

// A page's size and margins, in points.
struct Sheet {
  double width = kW, height = kH;
  double top = kMargin, right = kMargin, bottom = kMargin, left = kMargin;
};

// A PDF of `pages` pages of `sheet`, each with "Corps n" at the top left of its text area, the
// pages sharing one resource dictionary (as some writers do). Each page's content is two streams,
// the first leaving a scale and a colour set (an engine need not restore its graphic state): the
// stamp must be drawn in the page's own space all the same.
std::string body_pdf(int pages, const Sheet& sheet = {}) {
  qpdf_data q = qpdf_init();
  qpdf_empty_pdf(q);
  const qpdf_oh font =
      qpdf_make_indirect_object(q, qpdf_oh_parse(q, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
  const qpdf_oh resources = qpdf_make_indirect_object(q, qpdf_oh_parse(q, "<< /Font << >> >>"));
  qpdf_oh_replace_key(q, qpdf_oh_get_key(q, resources, "/Font"), "/F1", font);
  auto stream = [q](const std::string& data) {
    const qpdf_oh s = qpdf_oh_new_stream(q);
    qpdf_oh_replace_stream_data(q, s, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                qpdf_oh_new_null(q), qpdf_oh_new_null(q));
    return s;
  };
  const std::string box = "[0 0 " + std::to_string(sheet.width) + " " + std::to_string(sheet.height) + "]";
  // Drawn at twice the place, under the first stream's scale of one half.
  const std::string at =
      std::to_string(2 * sheet.left) + " " + std::to_string(2 * (sheet.height - sheet.top - 12)) + " Td";
  for (int i = 0; i < pages; ++i) {
    const qpdf_oh page = qpdf_oh_parse(q, ("<< /Type /Page /MediaBox " + box + " >>").c_str());
    qpdf_oh_replace_key(q, page, "/Resources", resources);
    const qpdf_oh contents = qpdf_oh_new_array(q);
    qpdf_oh_append_item(q, contents, stream("0.5 0 0 0.5 0 0 cm 1 1 1 rg\n"));
    qpdf_oh_append_item(q, contents, stream("BT /F1 24 Tf " + at + " (Corps " + std::to_string(i + 1) + ") Tj ET\n"));
    qpdf_oh_replace_key(q, page, "/Contents", contents);
    qpdf_add_page(q, q, page, QPDF_FALSE);
  }
  std::string out;
  if (!(qpdf_init_write_memory(q) & QPDF_ERRORS) && !(qpdf_write(q) & QPDF_ERRORS)) {
    out.assign(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
  }
  EXPECT_FALSE(qpdf_has_error(q));
  qpdf_cleanup(&q);
  return out;
}

std::string output_of(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return out;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0;) out.append(buf.data(), n);
  return out;
}

struct Word {
  int page;
  double x_min, y_min, x_max, y_max;  // points from the page's top left
  std::string text;
};

// Where a test's PDF is written to be read back (tests run side by side: one file each).
std::filesystem::path stamped_file() {
  return std::filesystem::path(::testing::TempDir()) /
         (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
          std::to_string(::getpid()) + ".pdf");
}

// The words of `pdf` as poppler places them.
std::vector<Word> words_of(const std::string& pdf) {
  const auto file = stamped_file();
  vx::test::write_file(file, pdf);
  const std::string xhtml = output_of("pdftotext -bbox '" + file.string() + "' - 2>/dev/null");
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<Word> out;
  int page = 0;
  for (std::size_t at = 0; at < xhtml.size();) {
    const auto next_page = xhtml.find("<page ", at);
    const auto next_word = xhtml.find("<word ", at);
    if (next_word == std::string::npos) break;
    if (next_page < next_word) {
      ++page;
      at = next_page + 1;
      continue;
    }
    const auto end = xhtml.find("</word>", next_word);
    std::smatch m;
    const std::string one = xhtml.substr(next_word, end + 7 - next_word);
    if (std::regex_match(one, m, word)) {
      out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    at = end;
  }
  return out;
}

// The words of one page from `first` on, joined by spaces, with the box around them all.
struct Phrase {
  std::string text;
  double x_min = 1e9, y_min = 1e9, x_max = 0, y_max = 0;
};
Phrase phrase(const std::vector<Word>& words, int page, const std::string& first, int count) {
  Phrase p;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].page != page || words[i].text != first) continue;
    for (std::size_t k = i; k < words.size() && k < i + count; ++k) {
      p.text += (p.text.empty() ? "" : " ") + words[k].text;
      p.x_min = std::min(p.x_min, words[k].x_min);
      p.y_min = std::min(p.y_min, words[k].y_min);
      p.x_max = std::max(p.x_max, words[k].x_max);
      p.y_max = std::max(p.y_max, words[k].y_max);
    }
    break;
  }
  return p;
}

PdfStamp stamp(std::string header, std::string footer, bool numbers, PdfStamp::Band band, PdfStamp::Side side) {
  PdfStamp s;
  s.header = std::move(header);
  s.footer = std::move(footer);
  if (numbers) s.number_pattern = "Page {n} sur {total}";
  s.number_band = band;
  s.number_side = side;
  return s;
}

TEST(PdfStamp, EveryPageCarriesItsHeaderFooterAndNumberInTheMargins) {
  const auto pdf =
      stamp_pages(body_pdf(3), stamp("Rapport", "Valtrix", true, PdfStamp::Band::Footer, PdfStamp::Side::Right));
  ASSERT_TRUE(pdf) << pdf.error();
  const auto words = words_of(*pdf);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(phrase(words, page, "Corps", 2).text, "Corps " + std::to_string(page));
    const Phrase header = phrase(words, page, "Rapport", 1);
    EXPECT_LT(header.y_max, kMargin);
    EXPECT_NEAR((header.x_min + header.x_max) / 2, kW / 2, 2);
    const Phrase footer = phrase(words, page, "Valtrix", 1);
    EXPECT_GT(footer.y_min, kH - kMargin);
    EXPECT_NEAR((footer.x_min + footer.x_max) / 2, kW / 2, 2);
    const Phrase number = phrase(words, page, "Page", 4);
    EXPECT_EQ(number.text, "Page " + std::to_string(page) + " sur 3");
    EXPECT_NEAR(number.x_max, kW - kMargin, 1.5);
    EXPECT_GT(number.y_min, kH - kMargin);
    // On the footer's line: the centred footer leaves the right side free.
    EXPECT_NEAR(number.y_min, footer.y_min, 1);
  }
  EXPECT_NE(
      output_of("qpdf --check '" + stamped_file().string() + "' 2>&1").find("No syntax or stream encoding errors"),
      std::string::npos);
  EXPECT_EQ(output_of("qpdf --show-npages '" + stamped_file().string() + "'"), "3\n");
}

// Each place the page properties offer for the number, on each page size and margins: the number
// at the left edge of the text, its centre or its right edge, in its margin; the header and
// footer centred in theirs, clear of the number (on a line of their own when they would meet it);
// the page's text where it was.
TEST(PdfStamp, TheNumberGoesWhereThePagePropertiesPlaceItOnEveryPageSize) {
  using B = PdfStamp::Band;
  using S = PdfStamp::Side;
  constexpr double kPt = 72 / 25.4;
  const Sheet a4{kW, kH, 25 * kPt, 25 * kPt, 25 * kPt, 25 * kPt};
  const Sheet a5_narrow{148 * kPt, 210 * kPt, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt};
  const Sheet a5_wide{148 * kPt, 210 * kPt, 25 * kPt, 50.8 * kPt, 25 * kPt, 50.8 * kPt};
  const Sheet letter_wide{215.9 * kPt, 279.4 * kPt, 25 * kPt, 50.8 * kPt, 25 * kPt, 50.8 * kPt};
  const Sheet letter_narrow{215.9 * kPt, 279.4 * kPt, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt};
  const Sheet a4_narrow{kW, kH, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt, 12.7 * kPt};
  const Sheet letter{215.9 * kPt, 279.4 * kPt, 25 * kPt, 25 * kPt, 25 * kPt, 25 * kPt};
  struct Case {
    B band;
    S side;
    Sheet sheet;
    std::string header, footer;
  };
  const Case cases[] = {
      {B::Header, S::Left, a4, "Rapport confidentiel", "Valtrix SA"},
      {B::Header, S::Center, a5_narrow, "Rapport confidentiel", "Valtrix SA"},
      {B::Header, S::Right, letter_wide, "Rapport confidentiel", "Valtrix SA"},
      {B::Footer, S::Left, a5_wide, "Rapport confidentiel", "Valtrix SA"},
      {B::Footer, S::Center, a4, "Rapport confidentiel", "Valtrix SA"},
      {B::Footer, S::Right, letter_narrow, "Rapport confidentiel", "Valtrix SA"},
      // Alone in its margin, the centred number takes the line the footer would have.
      {B::Footer, S::Center, a4_narrow, "", ""},
      {B::Header, S::Center, letter, "", "Valtrix SA"},
  };
  constexpr int kPages = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    PdfStamp st = stamp(c.header, c.footer, true, c.band, c.side);
    st.top_mm = c.sheet.top / kPt;
    st.right_mm = c.sheet.right / kPt;
    st.bottom_mm = c.sheet.bottom / kPt;
    st.left_mm = c.sheet.left / kPt;
    const auto pdf = stamp_pages(body_pdf(kPages, c.sheet), st);
    ASSERT_TRUE(pdf) << pdf.error();
    const auto words = words_of(*pdf);
    const double top = c.sheet.top, bottom = c.sheet.height - c.sheet.bottom;
    const double left = c.sheet.left, right = c.sheet.width - c.sheet.right;
    auto in_top = [&](const Phrase& p) { return p.y_min >= 0 && p.y_max <= top; };
    auto in_bottom = [&](const Phrase& p) { return p.y_min >= bottom && p.y_max <= c.sheet.height; };
    auto centred = [&](const Phrase& p) { return std::abs((p.x_min + p.x_max) / 2 - (left + right) / 2) < 1; };
    auto apart = [](const Phrase& a, const Phrase& b) {
      return a.x_max <= b.x_min || b.x_max <= a.x_min || a.y_max <= b.y_min || b.y_max <= a.y_min;
    };
    for (int page = 1; page <= kPages; ++page) {
      SCOPED_TRACE(page);
      const Phrase number = phrase(words, page, "Page", 4);
      ASSERT_EQ(number.text, "Page " + std::to_string(page) + " sur 3");
      EXPECT_TRUE(c.band == B::Header ? in_top(number) : in_bottom(number));
      const double x = c.side == S::Left    ? number.x_min - left
                       : c.side == S::Right ? number.x_max - right
                                            : (number.x_min + number.x_max) / 2 - (left + right) / 2;
      EXPECT_LT(std::abs(x), 1);
      for (const auto& [text, header] : {std::pair{c.header, true}, std::pair{c.footer, false}}) {
        if (text.empty()) continue;
        const Phrase own = phrase(words, page, text.substr(0, text.find(' ')), 2);
        EXPECT_EQ(own.text, text);
        EXPECT_TRUE(header ? in_top(own) : in_bottom(own)) << text;
        EXPECT_TRUE(centred(own)) << text;
        EXPECT_TRUE(apart(own, number)) << text;
      }
      const Phrase body = phrase(words, page, "Corps", 2);
      EXPECT_EQ(body.text, "Corps " + std::to_string(page));
      EXPECT_TRUE(body.y_min >= top && body.y_max <= bottom && std::abs(body.x_min - left) < 1);
    }
  }
}

TEST(PdfStamp, TextIsDrawnInTheStandardFontWithWhatItCannotDrawShownAsAQuestionMark) {
  const auto pdf = stamp_pages(
      body_pdf(1), stamp("  Café « déjà » –\n\t 東京  ", "", false, PdfStamp::Band::Footer, PdfStamp::Side::Right));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(phrase(words_of(*pdf), 1, "Café", 6).text, "Café « déjà » – ??");
}

TEST(PdfStamp, NothingToDrawKeepsTheBytesAndAnUnreadablePdfIsRefused) {
  const std::string pdf = body_pdf(1);
  PdfStamp blank = stamp(" \n ", "\t", false, PdfStamp::Band::Footer, PdfStamp::Side::Right);
  const auto same = stamp_pages(pdf, blank);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, pdf);
  const auto bad = stamp_pages("%PDF-1.4 not a document",
                               stamp("Rapport", "", false, PdfStamp::Band::Footer, PdfStamp::Side::Right));
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace vx::app
