/*
 * Writes messages as mboxrd text, reads such text back piece by piece, and encodes folder names in
 * modified UTF-7. Reading is a machine over lines: feed cuts the bytes at each LF and holds an
 * unfinished line in pending_, line tells separators from message text and gathers the latter in
 * current_, and end_message hands the result over with its date and flags. A message is closed by
 * the separator after it, so the last one appears only when finish is called. The writer puts one
 * ">" before "From " lines and the reader takes one off, which keeps such lines intact both ways.
 */
#include "postel/mail/mbox.hpp"

#include <strings.h>

#include <ctime>

#include <fmt/format.h>

#include "postel/records.hpp"

namespace vx::postel {
namespace {

bool is_from_line(std::string_view line) { return line.starts_with("From "); }

// ">From ", ">>From ", ...: a line an mboxrd writer quoted.
bool is_quoted_from(std::string_view line) {
  // At least one ">" is needed: ">>From a" gives i = 2 and counts as quoted, while a bare "From a"
  // gives 0 and is a separator instead.
  std::size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && line.substr(i).starts_with("From ");
}

// Counts from 0, as tm_mon does; -1 for anything but the exact English short name, case included.
int month_of(std::string_view m) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (m == kMonths[i]) return i;
  }
  return -1;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Sixteen words are more than the seven from_line_date needs, so a very long line is not split
  // to its end. The views point into `line`, which must outlive them.
  while (i < line.size() && out.size() < 16) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

int number_of(std::string_view s) {
  // Four digits hold a year and cannot overflow an int. The -1 for empty, longer or non-digit
  // input falls outside the ranges from_line_date checks.
  if (s.empty() || s.size() > 4) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "From sender Mon Nov 13 10:00:00 2023": the date in epoch milliseconds, 0 when it does not read.
std::int64_t from_line_date(std::string_view line) {
  // By position: "From", sender, weekday, month, day, clock, year. The weekday is not looked at,
  // and words after the year are ignored.
  const auto w = words_of(line);
  if (w.size() < 7) return 0;
  const int month = month_of(w[3]);
  const int day = number_of(w[4]);
  const int year = number_of(w[6]);
  const std::string_view clock = w[5];
  // The clock's length is tested before its characters are indexed; with "10:00:00" the colons
  // stand at 2 and 5.
  if (month < 0 || day < 1 || day > 31 || year < 1970 || clock.size() != 8 || clock[2] != ':' || clock[5] != ':')
    return 0;
  const int h = number_of(clock.substr(0, 2)), m = number_of(clock.substr(3, 2)), s = number_of(clock.substr(6, 2));
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return 0;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm takes the fields as UTC, which is how mbox_from_line writes them.
  const std::time_t t = timegm(&tm);
  return t > 0 ? static_cast<std::int64_t>(t) * 1000 : 0;
}

// The flags a mail program wrote in the message's Status and X-Status fields.
std::int64_t flags_of_header(std::string_view raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  // Two of the four bytes found are kept, so the last field still ends with CRLF; without a blank
  // line the whole text is taken for header.
  std::string_view head = raw.substr(0, end == std::string_view::npos ? raw.size() : end + 2);
  bool status = false;
  std::int64_t flags = 0;
  while (!head.empty()) {
    const std::size_t nl = head.find("\r\n");
    const std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 2);
    auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
      // The size test comes first because a view has no terminator for strncasecmp to stop at.
      if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
      return line.substr(name.size());
    };
    if (auto v = value_of("Status:")) {
      status = true;
      if (v->find('R') != std::string_view::npos) flags |= kFlagSeen;
    } else if (auto x = value_of("X-Status:")) {
      if (x->find('A') != std::string_view::npos) flags |= kFlagAnswered;
      if (x->find('F') != std::string_view::npos) flags |= kFlagFlagged;
      if (x->find('T') != std::string_view::npos) flags |= kFlagDraft;
    }
  }
  // "Status: O" has no R and stays unseen, but "X-Status: F" alone gives flagged and seen, since
  // only Status sets `status`.
  return status ? flags : flags | kFlagSeen;
}

}  // namespace

std::string mbox_from_line(std::string_view sender, std::int64_t date_ms) {
  bool plain = !sender.empty() && sender.size() < 256;
  // A blank in the sender would shift the words from_line_date counts, and a line break would
  // split the separator.
  for (unsigned char c : sender) plain = plain && c > 0x20 && c < 0x7F;
  // An unknown date (0) is written as the start of 1970, which from_line_date reads back as 0.
  const std::time_t secs = static_cast<std::time_t>(date_ms > 0 ? date_ms / 1000 : 0);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
  return fmt::format("From {} {}\n", plain ? sender : std::string_view("MAILER-DAEMON"), when);
}

void append_mboxrd(std::string& out, std::string_view raw, std::string_view sender, std::int64_t date_ms) {
  out += mbox_from_line(sender, date_ms);
  while (!raw.empty()) {
    const std::size_t nl = raw.find('\n');
    std::string_view line = raw.substr(0, nl);
    raw = nl == std::string_view::npos ? std::string_view() : raw.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // ">From a" is written as ">>From a" too; left alone, it would lose its own ">" when read.
    if (is_from_line(line) || is_quoted_from(line)) out += '>';
    out += line;
    out += '\n';
  }
  out += '\n';
}

MboxReader::MboxReader(std::size_t max_message_bytes) : max_(max_message_bytes) {}

void MboxReader::feed(std::string_view bytes, std::vector<MboxMessage>& out) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      // A line longer than a message may be is no part of one that is kept.
      if (!pending_dropped_ && pending_.size() + bytes.size() > max_ + 2) {
        pending_dropped_ = true;
        std::string().swap(pending_);
      }
      if (!pending_dropped_) pending_.append(bytes);
      return;
    }
    // This newline ends a dropped line. The message around it, if any, is now too large, and the
    // file's first line has gone by, so a later "From " cannot start the file.
    if (pending_dropped_) {
      oversized_ = in_message_;
      pending_dropped_ = false;
      first_line_ = false;
    } else if (pending_.empty()) {
      line(bytes.substr(0, nl), out);
    } else {
      pending_.append(bytes.substr(0, nl));
      line(pending_, out);
      // Cleared only after line has returned, as the view it was given points into pending_.
      pending_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
}

void MboxReader::finish(std::vector<MboxMessage>& out) {
  // A last line without LF is still a line, and must go in before the message is closed.
  if (!pending_.empty() && !pending_dropped_) line(pending_, out);
  pending_.clear();
  end_message(out);
}

void MboxReader::line(std::string_view text, std::vector<MboxMessage>& out) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const bool first = first_line_;
  first_line_ = false;
  if (is_from_line(text)) {
    if (first) started_ = true;
    // Only the file's first line can set started_; without it every later line is ignored and
    // is_mbox stays false.
    if (!started_) return;
    end_message(out);
    in_message_ = true;
    date_ms_ = from_line_date(text);
    return;
  }
  if (!started_ || !in_message_) return;
  if (oversized_) return;
  if (is_quoted_from(text)) text.remove_prefix(1);
  // The extra 2 leave room for the blank line's CRLF that end_message takes off: with max_ = 100,
  // a message of 100 bytes grows to 102 and is cut back to 100.
  if (current_.size() + text.size() + 2 > max_ + 2) {
    oversized_ = true;
    // Swapping with an empty string gives the memory back at once, which clear would not promise.
    std::string().swap(current_);
    return;
  }
  current_.append(text);
  current_ += "\r\n";
}

void MboxReader::end_message(std::vector<MboxMessage>& out) {
  if (!in_message_) return;
  in_message_ = false;
  if (oversized_) {
    ++too_large_;
    oversized_ = false;
    current_.clear();
    return;
  }
  // The blank line before the next separator is the file's, not the message's.
  if (current_.ends_with("\r\n\r\n")) current_.resize(current_.size() - 2);
  MboxMessage m;
  // Flags are read while current_ still holds the text; the next line moves it away.
  m.flags = flags_of_header(current_);
  m.raw = std::move(current_);
  m.date_ms = date_ms_;
  current_.clear();
  out.push_back(std::move(m));
}

std::string encode_mailbox_name(std::string_view utf8) {
  // The UTF-16 units of a run of characters outside printable ASCII, as modified base64.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::vector<std::uint16_t> run;
  auto flush = [&] {
    if (run.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint16_t u : run) {
      for (int shift : {8, 0}) {
        // At most 12 bits wait here (4 left over and 8 new), so older bits shifted out of the top
        // are never needed. "É" is 00 C9: six bits at a time give A, M, then k from 1001 padded
        // with 00.
        bits = (bits << 8) | ((u >> shift) & 0xFF);
        count += 8;
        while (count >= 6) {
          count -= 6;
          out += kAlphabet[(bits >> count) & 0x3F];
        }
      }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
    run.clear();
  };
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    std::uint32_t c = s[i];
    std::size_t len = 1;
    // The length is tested before the following bytes are read; a sequence cut off by the end of
    // the name falls through to U+FFFD, one byte at a time.
    if (c >= 0xF0 && i + 3 < n + 0 && (c & 0xF8) == 0xF0) {
      c = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), len = 4;
    } else if (c >= 0xE0 && i + 2 < n && (c & 0xF0) == 0xE0) {
      c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), len = 3;
    } else if (c >= 0xC0 && i + 1 < n && (c & 0xE0) == 0xC0) {
      c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F), len = 2;
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    i += len;
    if (c >= 0x20 && c < 0x7F) {
      flush();
      out += static_cast<char>(c);
      // "&" opens an encoded run, so it stands for itself only as "&-": "A&B" becomes "A&-B".
      if (c == '&') out += '-';
      continue;
    }
    // Beyond 16 bits a character takes two units: U+1F600 less 0x10000 is 0xF600, giving D83D and
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      run.push_back(static_cast<std::uint16_t>(0xD800 | (c >> 10)));
      run.push_back(static_cast<std::uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      run.push_back(static_cast<std::uint16_t>(c));
    }
  }
  flush();
  return out;
}

}  // namespace vx::postel
