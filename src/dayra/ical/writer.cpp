/*
 * Escapes TEXT values and gathers folded content lines in one buffer. The writer does not escape
 * by itself: a value must go through the escaping before it is put into a line.
 */
#include "dayra/ical/writer.hpp"

namespace vx::dayra::ical {

namespace {
constexpr std::size_t kMaxOctets = 75;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string escape_text(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        out += "\\n";
        // The LF of a CR LF pair is skipped, so the pair gives one \n, not two.
        if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
        out += c;
    }
  }
  return out;
}

void Writer::line(std::string_view content) {
  // The first physical line holds 75 octets, each continuation a space and 74 more.
  std::size_t budget = kMaxOctets;
  // Content of exactly 75 octets stays whole; being strictly longer also keeps content[cut] in
  // range.
  while (content.size() > budget) {
    std::size_t cut = budget;
    while (cut > 0 && continuation(static_cast<unsigned char>(content[cut]))) --cut;
    // A cut of 0 would remove nothing and loop forever.
    if (cut == 0) cut = budget;  // not UTF-8: cut where the limit falls
    out_.append(content.substr(0, cut));
    out_ += "\r\n ";
    content.remove_prefix(cut);
    budget = kMaxOctets - 1;
  }
  out_.append(content);
  out_ += "\r\n";
}

}  // namespace vx::dayra::ical
