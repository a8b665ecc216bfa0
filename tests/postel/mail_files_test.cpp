// Messages in and out of files, on values: mboxrd written and read back, the files a message's
// structure holds, folder names written for IMAP.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postel/child/mail_child.hpp"
#include "postel/imap/imap_client.hpp"
#include "postel/mail/mbox.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/records.hpp"

namespace vx::postel {
namespace {

// Builds one leaf of a message's structure. An empty disposition or Content-ID stands for a field
// the message did not send.
ImapPart leaf(std::string type, std::string disposition = "", std::string content_id = "") {
  ImapPart p;
  p.type = std::move(type);
  p.disposition = std::move(disposition);
  p.content_id = std::move(content_id);
  return p;
}

// has_files() looks at the leaves alone, without a body, and must come to the same result as the
// reader that later shows the message.
TEST(PostelStructure, FilesAreWhatTheBodyWillShowAsAttachments) {
  struct Case {
    const char* what;
    std::vector<ImapPart> leaves;
    bool files;
  };
  // The cases fix these rules: the first plain text and the HTML are the body, a further text is a
  // file, and the disposition "attachment" makes a file of anything, even of the only text or of a
  // part with a Content-ID. An inline picture is left out only if it has a Content-ID by which the
  // HTML can show it.
  const Case cases[] = {
      {"text only", {leaf("text/plain")}, false},
      {"text and HTML", {leaf("text/plain"), leaf("text/html")}, false},
      {"a PDF of a message of one part", {leaf("application/pdf")}, true},
      {"a PDF after the text", {leaf("text/plain"), leaf("application/pdf")}, true},
      {"a picture the HTML shows",
       {leaf("text/plain"), leaf("text/html"), leaf("image/png", "inline", "<p@x>")},
       false},
      {"a picture inline without Content-ID", {leaf("text/html"), leaf("image/png", "inline")}, true},
      {"a text given as attachment", {leaf("text/plain"), leaf("text/plain", "attachment")}, true},
      {"a text given as attachment first", {leaf("text/plain", "attachment")}, true},
      {"a second text", {leaf("text/plain"), leaf("text/plain")}, true},
      {"a message passed on", {leaf("text/plain"), leaf("message/rfc822")}, true},
      {"an attachment with a Content-ID", {leaf("text/plain"), leaf("application/pdf", "attachment", "<a@x>")}, true},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_files(c.leaves), c.files) << c.what;
}

TEST(PostelStructure, TheGuessOfTheHeaderFieldsIsTheTypeOfTheBody) {
  // What a sync guesses for a message whose structure could not be read.
  struct Case {
    const char* fields;
    bool mixed;
  };
  // The type is matched whatever its case and with its parameters on a folded line. A lone PDF
  // gives false here although has_files() says true for it: the guess knows multipart/mixed and
  // nothing else.
  for (const Case& c :
       {Case{"Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n", true},
        Case{"Content-Type: Multipart/Mixed;\r\n boundary=\"x\"\r\nSubject: a\r\n", true},
        Case{"Subject: a\r\nContent-Type: multipart/alternative; boundary=b\r\n", false},
        Case{"Subject: a\r\nContent-Type: application/pdf\r\n", false}, Case{"Subject: a\r\n", false}}) {
    EXPECT_EQ(parse_header_fields(c.fields).mixed, c.mixed) << c.fields;
  }
}

// Feeds a file to the reader in pieces, as it would come from a disk. A piece must be at least 1,
// or the loop would not advance. finish() is needed for the last message, as no separator line
// follows to end it.
std::vector<MboxMessage> read_all(std::string_view file, std::size_t piece) {
  MboxReader reader(kMaxWholeMessageBytes);
  std::vector<MboxMessage> out;
  for (std::size_t i = 0; i < file.size(); i += piece) reader.feed(file.substr(i, piece), out);
  reader.finish(out);
  return out;
}

TEST(PostelMbox, MessagesGoOutAndComeBackTheSameWhateverTheirFromLines) {
  // Each message tries one difficulty: lines that need quoting at three depths, a missing last
  // line end, blank lines that must not be taken for the one between messages, and lines that
  // resemble "From " but need no quoting.
  const std::vector<std::string> raws = {
      "From: a@example.org\r\nSubject: un\r\n\r\nFrom the start\r\n>From quoted once\r\n>>From twice\r\n",
      "Subject: deux\r\n\r\nno line end at the end",
      "Subject: trois\r\n\r\nends with blank lines\r\n\r\n\r\n",
      "Subject: quatre\r\n\r\nFrom\r\nFromage\r\n >From not at the start\r\n",
  };
  std::string file;
  // The time is in milliseconds: 1699869600000 is 13 November 2023, 10:00:00 UTC, the date
  // expected in the separator line.
  for (const auto& r : raws) append_mboxrd(file, r, "a@example.org", 1'699'869'600'000);
  EXPECT_TRUE(file.starts_with("From a@example.org Mon Nov 13 10:00:00 2023\n")) << file;
  // Each line that starts with "From ", with or without > before it, gains one more >. Reading
  // takes one away, so a line that already had one returns as it was.
  EXPECT_NE(file.find("\n>From the start\n>>From quoted once\n>>>From twice\n"), std::string::npos) << file;
  // The file has LF line ends alone; the CRLF of the messages is put back on reading.
  EXPECT_EQ(file.find('\r'), std::string::npos);
  // With pieces of one byte each separator and line end is cut at each possible place, so the
  // reader must keep an unfinished line between calls.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, file.size()}) {
    const auto back = read_all(file, piece);
    ASSERT_EQ(back.size(), raws.size()) << piece;
    for (std::size_t i = 0; i < raws.size(); ++i) {
      // A last line without its end comes back with one.
      const std::string want = raws[i].ends_with("\r\n") ? raws[i] : raws[i] + "\r\n";
      EXPECT_EQ(back[i].raw, want) << i << " piece " << piece;
      EXPECT_EQ(back[i].date_ms, 1'699'869'600'000) << i;
    }
  }
}

TEST(PostelMbox, FilesOfOtherProgramsReadWithTheirFlags) {
  // As Python's mailbox and Thunderbird write them: LF lines, "From " quoted once, Status fields.
  const std::string file =
      "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n"
      "Subject: lu\nStatus: RO\nX-Status: AF\n\nbody\n>From here\n\n"
      "From someone@example.org Sat Dec  5 08:09:10 2026\n"
      "Subject: pas lu\nStatus: O\n\nbody\n\n"
      "From x le 5 décembre\n"
      "Subject: sans statut\n\nbody\n";
  const auto back = read_all(file, 5);
  ASSERT_EQ(back.size(), 3u);
  // The blank line before the next separator belongs to the file and not to the message, and >From
  // loses its one mark. The status fields stay in the text.
  EXPECT_EQ(back[0].raw, "Subject: lu\r\nStatus: RO\r\nX-Status: AF\r\n\r\nbody\r\nFrom here\r\n");
  // R means read, A answered and F flagged; the O beside R sets nothing, as the next message with
  // O alone shows.
  EXPECT_EQ(back[0].flags, kFlagSeen | kFlagAnswered | kFlagFlagged);
  EXPECT_EQ(back[0].date_ms, 0);  // the epoch reads as no date
  EXPECT_EQ(back[1].flags, 0);
  // The separator's date is read as UTC: 5 December 2026, 08:09:10.
  EXPECT_EQ(back[1].date_ms, 1'796'458'150'000);
  // Without a Status field the message counts as read, so old mail does not come in as new.
  EXPECT_EQ(back[2].flags, kFlagSeen);
  EXPECT_EQ(back[2].date_ms, 0);  // no date that reads
}

TEST(PostelMbox, AMessageTooLargeIsLeftOutAndCountedAndNoFileIsNoMbox) {
  std::string file;
  append_mboxrd(file, "Subject: petit\r\n\r\nok\r\n", "a@x", 0);
  // This message and the next each hold a line of over 5000 characters against a limit of 1000.
  // Fed 64 bytes at a time, they pass the limit in the middle of a line, and the reader must drop
  // the rest and find the next separator.
  append_mboxrd(file, "Subject: gros\r\n\r\n" + std::string(5000, 'x') + "\r\n", "a@x", 0);
  append_mboxrd(file, "Subject: long\r\n\r\n" + std::string(300, 'y') + std::string(5000, 'z') + "\r\n", "a@x", 0);
  append_mboxrd(file, "Subject: après\r\n\r\nok\r\n", "a@x", 0);
  MboxReader reader(1000);
  std::vector<MboxMessage> out;
  for (std::size_t i = 0; i < file.size(); i += 64) reader.feed(std::string_view(file).substr(i, 64), out);
  reader.finish(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].raw, "Subject: petit\r\n\r\nok\r\n");
  EXPECT_EQ(out[1].raw, "Subject: après\r\n\r\nok\r\n");
  // Each message left out counts once, however many pieces arrive after the limit is passed.
  EXPECT_EQ(reader.too_large(), 2u);

  MboxReader other(1000);
  std::vector<MboxMessage> none;
  // The first line decides: as it is no separator, the well-formed message further down is not
  // taken either.
  other.feed("Subject: pas un mbox\n\nFrom x Mon Nov 13 10:00:00 2023\nSubject: y\n\n", none);
  other.finish(none);
  EXPECT_FALSE(other.is_mbox());
  EXPECT_TRUE(none.empty());
}

TEST(PostelMbox, FolderNamesWrittenForImapReadBack) {
  struct Case {
    const char* utf8;
    const char* imap;
  };
  // ASCII stays as it is, except that & becomes &-. Other characters go as UTF-16 in base64 with a
  // comma in place of the slash: 台北 is 53F0 5317, which gives U,BTFw. 😀 lies beyond 16 bits and
  // goes as the pair D83D DE00.
  for (const Case& c :
       {Case{"Archives", "Archives"}, Case{"Été", "&AMk-t&AOk-"}, Case{"A&B", "A&-B"}, Case{"日本語", "&ZeVnLIqe-"},
        Case{"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"}, Case{"😀", "&2D3eAA-"}}) {
    EXPECT_EQ(encode_mailbox_name(c.utf8), c.imap) << c.utf8;
    EXPECT_EQ(decode_mailbox_name(c.imap), c.utf8) << c.imap;
  }
}

}  // namespace
}  // namespace vx::postel
