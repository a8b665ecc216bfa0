#pragma once
// vCard 3.0 (RFC 2426) and 4.0 (RFC 6350) read and written. The reader takes files and server
// answers, which are outside input: bounded in size, in line count, in cards and properties, and
// in nesting (a card inside a card, as vCard 2.1's AGENT holds, is skipped; deeper than a few
// levels the text is refused). A property this book does not edit is kept as read and written
// back, so a card made elsewhere loses nothing here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "carnet/records.hpp"

namespace vx::carnet {

struct VcardLimits {
  std::size_t max_bytes = 32u * 1024 * 1024;
  std::size_t max_lines = 1'000'000;
  std::size_t max_line_bytes = 4u * 1024 * 1024;
  std::size_t max_cards = 100'000;
  std::size_t max_properties = 5'000;  // per card
  std::size_t max_depth = 4;
};

// One card read: the contact (no id nor book; uid empty when the card has none) and the lines of
// the properties kept as read, unfolded.
struct Card {
  Contact contact;
  std::vector<std::string> extra;
};

struct ReadCards {
  std::vector<Card> cards;
  std::vector<std::string> errors;  // a card refused, with its place ("carte 3 : …")
};

// The cards of `text`. A text past a bound, not UTF-8 or holding no card fails, with why in
// French.
Expected<ReadCards, std::string> read_vcards(std::string_view text, const VcardLimits& limits = {});

enum class VcardVersion { V3, V4 };

// The card of `c` (with `extra` written back) in that version, lines folded at 75 octets, CRLF.
std::string write_vcard(const Contact& c, const std::vector<std::string>& extra, VcardVersion version);

// `s` in lower case without its accents ("Élodie" -> "elodie"), for completion and search.
std::string fold_for_search(std::string_view s);

}  // namespace vx::carnet
