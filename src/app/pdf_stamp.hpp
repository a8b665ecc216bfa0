#pragma once
// The header, the footer and the page numbers of a printed document, drawn on every page of the
// PDF the window's engine printed, in the margins, as the document's page properties place them:
// each text centred in its margin (a margin holding two lines when the number cannot share the
// header's or footer's line), in 9 pt Helvetica, dark grey. Helvetica is one of the standard
// fonts every reader has, so nothing is embedded; a character it cannot draw is drawn as "?".

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace vx::app {

struct PdfStamp {
  enum class Band { Header, Footer };
  enum class Side { Left, Center, Right };
  std::string header;
  std::string footer;
  // "Page {n} sur {total}": the page's number for {n}, the page count for {total}; empty for none.
  std::string number_pattern;
  Band number_band = Band::Footer;
  Side number_side = Side::Right;
  // The page's margins, in millimetres.
  double top_mm = 25, right_mm = 25, bottom_mm = 25, left_mm = 25;

  bool empty() const;
};

// `pdf` with `stamp` drawn on each of its pages (the same bytes when there is nothing to draw);
// the failure text says why the PDF could not be read or written.
Expected<std::string, std::string> stamp_pages(std::string pdf, const PdfStamp& stamp);

}  // namespace vx::app
