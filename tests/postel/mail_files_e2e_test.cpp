// Messages in and out of files through the real executable against Dovecot, with Python's
// mailbox and email packages as the other mail programs: whether a message holds a file is
// listed before it is opened, a message saved as .eml is the server's, a folder of a thousand
// goes out to .mbox and comes back into a new folder the same, and an .mbox Python wrote comes in.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel/mail/text.hpp"
#include "postel_session.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps an argument in single quotes for the shell, where nothing but the quote itself is special.
// Each quote closes the string, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Python's mailbox and email packages (tests/postel/mbox_peer.py).
Json peer(const std::vector<std::string>& args) {
  // Error output is merged into the answer, so a Python traceback appears in the failure message.
  // The price is that whatever the script prints beside its JSON makes the parse fail.
  std::string cmd = "/usr/bin/python3 " + quoted(std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/mbox_peer.py");
  for (const auto& a : args) cmd += " " + quoted(a);
  const std::string out = shell_out(cmd + " 2>&1");
  auto parsed = parse_json(out);
  EXPECT_TRUE(parsed) << cmd << "\n" << out.substr(0, 2000);
  // A failed parse is a non-fatal failure, as ASSERT_ cannot be used in a function that returns a
  // value. The caller goes on with a JSON null.
  return parsed ? *parsed : Json(nullptr);
}
// The folder's messages as Python's imaplib reads them on the server, by UID.
Json on_server(const DovecotServer& d, const std::string& folder, const std::string& message_id = "") {
  // Without message_id the script answers for the whole folder, as an array the tests compare and
  // count. With one it answers for that message alone, as an object whose "raw" holds the source.
  std::vector<std::string> args = {
      "imap", std::to_string(d.port()), MailCa::get().ca_file, DovecotServer::kUser, DovecotServer::kPassword, folder};
  if (!message_id.empty()) args.push_back(message_id);
  return peer(args);
}

std::string account(Session& s, const DovecotServer& d) {
  Json input{
      {"email", DovecotServer::kUser}, {"displayName", "Postel"}, {"imapHost", "127.0.0.1"}, {"imapPort", d.port()},
      {"smtpHost", "127.0.0.1"},       {"smtpPort", 1},           {"useTls", true},          {"imapSecurity", "tls"},
      {"smtpSecurity", "tls"}};
  Json a = s.ok("cmd_postel_save_account", {{"input", input}, {"password", DovecotServer::kPassword}});
  return a.is_object() ? a["id"].get<std::string>() : std::string();
}
// Matches the special use or the server's name, so "inbox" and "trash" work whatever the folder is
// called; the first match wins. A missing folder fails the test without stopping it, and the empty
// id then makes the next commands fail too.
std::string folder_of(Session& s, const std::string& id, const std::string& name) {
  for (const auto& f : s.ok("cmd_postel_list_folders", {{"id", id}})) {
    if (f["specialUse"] == name || f["name"] == name) return f["id"].get<std::string>();
  }
  ADD_FAILURE() << "no folder " << name;
  return "";
}

// Builds a whole message around parts made by part(), which must use the same boundary "b". That
// fixed boundary means one multipart cannot be nested in another. The subject also forms the
// Message-ID, so give each message its own.
std::string multipart(const std::string& subject, const std::string& type, const std::string& parts) {
  return "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         subject +
         "@example.org>\r\nDate: Mon, 13 Nov 2023 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: " +
         type + "; boundary=\"b\"\r\n\r\n" + parts + "--b--\r\n";
}
// The headers come without a final line end: the one added here closes them and the next makes the
// blank line before the body.
std::string part(const std::string& headers, const std::string& body) {
  return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}
const std::string kText = "Content-Type: text/plain; charset=utf-8";
// It ends without a line end so that a test can add "\r\nContent-Disposition: ..." to it. The name
// parameter gives the file a name even where no disposition follows.
const std::string kPdf = "Content-Type: application/pdf; name=\"f.pdf\"\r\nContent-Transfer-Encoding: base64";

// Synchronises seven messages and reads the attachment mark from the list while no body is stored
// yet, then opens each message and checks that the mark taken from the real body agrees.
TEST(PostelMailFiles, WhetherAMessageHoldsAFileIsListedBeforeItIsOpened) {
  // Messages are written into the mailbox before start(), which hands the files over to the mail
  // user when the tests run as root.
  DovecotServer dovecot;
  // Each message as mail programs send them; the Content-Type alone tells only the first.
  const std::map<std::string, bool> expected = {
      {"mixed-pdf", true},    {"pdf-alone", true}, {"related-pdf", true}, {"related-picture", false},
      {"alternative", false}, {"plain", false},    {"appended-pdf", true}};
  dovecot.add_message(multipart("mixed-pdf", "multipart/mixed",
                                part(kText, "Voici") + part(kPdf + "\r\nContent-Disposition: attachment", "JVBERg==")),
                      1'700'000'000);
  // No multipart at all: the message's own type is the PDF, so the file is the body itself.
  dovecot.add_message(
      "From: a@example.org\r\nSubject: pdf-alone\r\nMIME-Version: 1.0\r\n" + kPdf + "\r\n\r\nJVBERg==\r\n",
      1'700'000'001);
  dovecot.add_message(multipart("related-pdf", "multipart/related",
                                part("Content-Type: text/html", "<p>Voir</p>") +
                                    part(kPdf + "\r\nContent-Disposition: attachment; filename=\"f.pdf\"", "JVBERg==")),
                      1'700'000'002);
  // The picture has a Content-ID that the HTML names as cid:p@x, so it is part of the page shown
  // and does not count as a file.
  dovecot.add_message(multipart("related-picture", "multipart/related",
                                part("Content-Type: text/html", "<img src=\"cid:p@x\">") +
                                    part("Content-Type: image/png\r\nContent-ID: <p@x>\r\nContent-Transfer-Encoding: "
                                         "base64",
                                         "iVBORw==")),
                      1'700'000'003);
  dovecot.add_message(multipart("alternative", "multipart/alternative",
                                part(kText, "Texte") + part("Content-Type: text/html", "<p>Texte</p>")),
                      1'700'000'004);
  dovecot.add_message("From: a@example.org\r\nSubject: plain\r\n\r\nRien\r\n", 1'700'000'005);
  dovecot.start();
  Session s;
  const std::string id = account(s, dovecot);
  const std::string inbox = folder_of(s, id, "inbox");
  // The first synchronisation sees the six messages written before the server started. The seventh
  // must be picked up by the next one, when the folder is already known.
  s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  // A message with a PDF appended by another program, seen at the next synchronisation.
  TempDir files;
  const std::string appended = files.path() + "/appended.eml";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Python reads it. The type multipart/alternative would suggest no file; the PDF shows only in
  // the structure.
  std::ofstream(appended) << multipart(
      "appended-pdf", "multipart/alternative",
      part(kText, "Texte") + part(kPdf + "\r\nContent-Disposition: attachment", "JVBERg=="));
  // The script's output is dropped. Should the append fail, the map compared below lacks
  // "appended-pdf" and the test fails there.
  shell_out("/usr/bin/python3 " + quoted(std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/mail_peer.py") + " imap " +
            std::to_string(dovecot.port()) + " " + quoted(MailCa::get().ca_file) + " " + quoted(DovecotServer::kUser) +
            " " + quoted(DovecotServer::kPassword) + " append INBOX " + quoted(appended));
  s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  std::map<std::string, bool> listed;
  for (const auto& m : s.ok("cmd_postel_list_messages", {{"folderId", inbox}})) {
    // With no body stored, the mark can only have come from what the synchronisation asked of the
    // server.
    EXPECT_FALSE(m["bodyLocal"].get<bool>()) << m;
    listed[m["subject"].get<std::string>()] = m["hasAttachments"].get<bool>();
  }
  // Comparing whole maps also catches a message that is missing, one too many, or listed under
  // another subject.
  EXPECT_EQ(listed, expected);
  // Opened, each says the same.
  for (const auto& m : s.ok("cmd_postel_list_messages", {{"folderId", inbox}})) {
    // Opening brings in the body, so the mark is now checked against the parts really found. The
    // value in m is the one listed before this message was opened.
    Json opened = s.ok("cmd_postel_open_message", {{"id", m["id"]}});
    EXPECT_EQ(opened["item"]["hasAttachments"], m["hasAttachments"]) << m["subject"];
  }
}

// A structure the screen refuses (nested deeper than the library may parse) costs its message the
// mark only: the synchronisation goes on, the guess from its Content-Type stays, and it is not asked
// for again.
TEST(PostelMailFiles, AStructureRefusedLeavesTheGuessAndIsNotAskedAgain) {
  // The script's lambda needs the server, and the server is built from the script. The pointer
  // breaks that circle: it is captured by reference while null and set once the server exists,
  // before a session connects.
  FakeImap* server = nullptr;
  FakeScript script;
  // These answers describe one unchanging mailbox: one message, UIDNEXT 6 just above its UID 5,
  // and the same UIDVALIDITY each time. The second synchronisation therefore meets a message it
  // already knows.
  script.replies = {
      {"LOGIN", "$T OK logged in\r\n"},
      {"LIST", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n$T OK done\r\n"},
      {"STATUS", "* STATUS INBOX (MESSAGES 1 UNSEEN 0)\r\n$T OK done\r\n"},
      {"SELECT", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 6] n\r\n$T OK [READ-WRITE] selected\r\n"},
      {"NOOP", "$T OK done\r\n"},
      {"LOGOUT", "* BYE\r\n$T OK bye\r\n"},
  };
  // Its size is sent as the literal's length below, so the count always fits the bytes that
  // follow, blank line included.
  const std::string header = "Subject: profond\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  // UID commands need different answers, so they are told apart by the text of the last line
  // received, which is the command being answered. A command that asks for neither the structure
  // nor the header fields gets the flags alone.
  script.streams["UID"] = [&](const Send& send, const std::string& tag) {
    const std::string line = server->received().back();
    std::string reply;
    if (line.find("UID SEARCH") != std::string::npos) {
      reply = "* SEARCH 5\r\n";
    } else if (line.find("BODYSTRUCTURE") != std::string::npos) {
      // Eighty lists around one plain text leaf. The parentheses balance, so the depth is what
      // makes the structure unacceptable, not a reply cut short.
      reply = "* 1 FETCH (UID 5 BODYSTRUCTURE " + std::string(80, '(') + "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1" +
              std::string(80, ')') + ")\r\n";
    } else if (line.find("HEADER.FIELDS") != std::string::npos) {
      reply = "* 1 FETCH (UID 5 FLAGS (\\Seen) RFC822.SIZE 100 BODY[HEADER.FIELDS (SUBJECT CONTENT-TYPE)] {" +
              std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    } else {
      reply = "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n";
    }
    send(reply + tag + " OK done\r\n");
  };
  FakeImap fake(std::move(script));
  server = &fake;
  Session s(true, {"VALTRIX_TEST_MAIL_TIMEOUT_MS=20000"});
  const std::string id = s.save(fake.port(), 1, "pw");
  std::string inbox;
  for (const auto& f : s.ok("cmd_postel_list_folders", {{"id", id}})) {
    if (f["name"] == "INBOX") inbox = f["id"].get<std::string>();
  }
  ASSERT_FALSE(inbox.empty());
  // The refused structure must not fail the command, and the message must still count as added.
  auto first = s.call("cmd_postel_sync_folder", {{"folderId", inbox}}, 60s);
  ASSERT_TRUE(first.ok) << first.raw.substr(0, 400);
  EXPECT_EQ(first.value["added"], 1);
  // Nothing has changed on the server. This second run only gives the program an occasion to ask
  // for the structure again.
  auto again = s.call("cmd_postel_sync_folder", {{"folderId", inbox}}, 60s);
  ASSERT_TRUE(again.ok) << again.raw.substr(0, 400);
  Json listed = s.ok("cmd_postel_list_messages", {{"folderId", inbox}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["subject"], "profond");
  EXPECT_EQ(listed[0]["hasAttachments"], true);  // multipart/mixed: the guess
  // Counts over both synchronisations. Exactly one shows that the structure was asked for, so the
  // refusal did take place, and that it was not asked for again.
  long asked = 0;
  for (const auto& line : fake.received()) asked += line.find("BODYSTRUCTURE") != std::string::npos ? 1 : 0;
  EXPECT_EQ(asked, 1);
}

// One server with a thousand messages serves all tests of the suite, as filling it for each would
// be slow; the session, account and work folder are new for each test. The server's folders keep
// what a test leaves in them: the tests rely on an unchanged INBOX and on a Trash that starts
// empty, so a new test should write elsewhere.
class PostelMailFolderFiles : public ::testing::Test {
 protected:
  // Python makes the thousand messages and they are laid in the mailbox before the server starts.
  static void SetUpTestSuite() {
    made_ = new TempDir;
    EXPECT_EQ(peer({"make", made_->path() + "/eml", "1000"})["count"], 1000);
    dovecot_ = new DovecotServer;
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(made_->path() + "/eml")) names.push_back(e.path());
    // A directory is walked in no set order. Sorting by name fixes which message arrives first.
    std::sort(names.begin(), names.end());
    // Arrival times are one second apart, from 1700000000 to 1700000999, so no two messages tie
    // when a list is ordered by date.
    long when = 1'700'000'000;
    for (const auto& p : names) dovecot_->add_message(read_file(p), when++);
    dovecot_->start();
  }
  // Deleting the server stops its process. The pointers are cleared so that a repeated run of the
  // suite starts from nothing.
  static void TearDownTestSuite() {
    delete dovecot_;
    delete made_;
    dovecot_ = nullptr;
    made_ = nullptr;
  }
  // Runs before each test: the session is new, so the account has to be saved again and the folder
  // ids looked up in it.
  void SetUp() override {
    id_ = account(s_, *dovecot_);
    inbox_ = folder_of(s_, id_, "inbox");
    // canonical() resolves symbolic links and needs the folder to exist. The path chosen in the
    // dialog and the path given to a command are both built from work_, so they are the same text.
    work_ = fs::canonical(fs::path(dir_.path()));
  }
  // A path the save dialog answered.
  void choose(const fs::path& p) { s_.ok("cmd_test_choose_save_target", {{"path", p.string()}}); }

  // Static, since SetUpTestSuite runs before there is a fixture object, and pointers, so that the
  // server starts and stops with the suite and not with the program.
  static TempDir* made_;
  static DovecotServer* dovecot_;
  Session s_{true, {"VALTRIX_TEST_COMMANDS=1"}};
  TempDir dir_;
  fs::path work_;
  std::string id_, inbox_;
};
TempDir* PostelMailFolderFiles::made_ = nullptr;
DovecotServer* PostelMailFolderFiles::dovecot_ = nullptr;

// The path is INBOX to file, file to new folder, with Python reading the server and the file
// independently at each stage. The server's state before the export is the reference for both.
TEST_F(PostelMailFolderFiles, AThousandGoOutToMboxAndComeBackIntoANewFolderTheSame) {
  const Json server = on_server(*dovecot_, "INBOX");
  ASSERT_EQ(server.size(), 1000u);
  // The accent checks that a file name outside ASCII passes through the command and the disk
  // unharmed.
  const fs::path file = work_ / "Boîte.mbox";
  choose(file);
  // The test has not called cmd_postel_sync_folder for this folder, so the export must work
  // without that step.
  auto exported = s_.call("cmd_postel_export_mbox", {{"folderId", inbox_}, {"path", file.string()}}, 300s);
  ASSERT_TRUE(exported.ok) << exported.raw;
  EXPECT_EQ(exported.value["messages"], 1000);
  EXPECT_EQ(exported.value["skipped"], 0);
  // The size reported must be that of the finished file, which shows a tail left unwritten.
  EXPECT_EQ(exported.value["bytes"], fs::file_size(file));
  // Python's mailbox reads the same thousand, in the folder's order.
  EXPECT_EQ(peer({"mbox", file.string()}), server);

  // The new folder's name is sent in UTF-8 and must reach the server in IMAP's modified UTF-7: é
  // is U+00E9, the bytes 00 E9, which in base64 give AOk, hence &AOk- in the name looked up below.
  auto imported = s_.call("cmd_postel_import_mbox",
                          {{"path", file.string()}, {"accountId", id_}, {"newFolder", "Importés été"}}, 300s);
  ASSERT_TRUE(imported.ok) << imported.raw;
  EXPECT_EQ(imported.value["messages"], 1000);
  // The new folder is the server's (its name written for IMAP), listed and synchronised here.
  EXPECT_EQ(on_server(*dovecot_, "Import&AOk-s &AOk-t&AOk-"), server);
  Json folders = s_.ok("cmd_postel_list_folders", {{"id", id_}, {"refresh", false}});
  // The folder is found by the id the import returned, so the name and total checked next belong
  // to that very folder and not to another of a similar name.
  const auto f = std::find_if(folders.begin(), folders.end(),
                              [&](const Json& x) { return x["id"] == imported.value["folderId"]; });
  ASSERT_NE(f, folders.end()) << folders;
  EXPECT_EQ((*f)["displayName"], "Importés été");
  EXPECT_EQ((*f)["total"], 1000);
  // Their arrival dates are those of the separator lines: the list's order is the folder's.
  Json listed = s_.ok("cmd_postel_list_messages", {{"folderId", imported.value["folderId"]}, {"limit", 3}});
  Json before = s_.ok("cmd_postel_list_messages", {{"folderId", inbox_}, {"limit", 3}});
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed[i]["subject"], before[i]["subject"]) << i;
    EXPECT_EQ(listed[i]["date"], before[i]["date"]) << i;
    EXPECT_EQ(listed[i]["hasAttachments"], before[i]["hasAttachments"]) << i;
  }

  // Progress was told as it went, to the end, for each way.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> last;
  for (const auto& e : s_.events()) {
    // The default keeps an event without this field from throwing; it is passed over.
    if (e.value("event", "") != "postel:transfer:progress") continue;
    const Json& p = e["payload"];
    last[p["phase"].get<std::string>()] = {p["done"].get<std::int64_t>(), p["total"].get<std::int64_t>()};
  }
  // An export counts messages, while an import counts the bytes of the file read.
  EXPECT_EQ(last["export"], (std::pair<std::int64_t, std::int64_t>{1000, 1000}));
  EXPECT_EQ(last["import"].first, last["import"].second);
  // This also catches an import that told no progress: the missing entry would be 0 and 0, which
  // the comparison above lets through.
  EXPECT_EQ(last["import"].second, static_cast<std::int64_t>(fs::file_size(file)));
}

// Follows one message from server to .eml, then ten from a Python .mbox to the server, and ends
// with the files and paths that must be refused.
TEST_F(PostelMailFolderFiles, AMessageSavedAsEmlIsTheServersAndAnMboxPythonWroteComesIn) {
  s_.ok("cmd_postel_sync_folder", {{"folderId", inbox_}});
  // With a PDF in every fourth message, twenty give about five to choose from, so the search below
  // does not hang on the exact position.
  Json page = s_.ok("cmd_postel_list_messages", {{"folderId", inbox_}, {"limit", 20}});
  // The newest with a PDF (every fourth has one).
  const auto m = std::find_if(page.begin(), page.end(), [](const Json& x) { return x["hasAttachments"] == true; });
  ASSERT_NE(m, page.end());
  Json source = s_.ok("cmd_postel_message_source", {{"id", (*m)["id"]}});
  EXPECT_TRUE(source["saveName"].get<std::string>().ends_with(".eml")) << source["saveName"];
  // The name is joined to the work folder below. A slash in it could lead to another folder, or
  // replace the path altogether if it came first.
  EXPECT_EQ(source["saveName"].get<std::string>().find('/'), std::string::npos);
  const fs::path eml = work_ / source["saveName"].get<std::string>();
  choose(eml);
  // The data goes back just as the source command gave it, so this checks the two commands
  // together: what one hands out, the other must write as the original bytes.
  s_.ok("cmd_filra_write_chosen_file", {{"path", eml.string()}, {"data", source["data"]}});
  const Json parsed = peer({"eml", eml.string()});
  const std::string message_id = parsed["headers"]["Message-ID"].get<std::string>();
  // The Message-ID is read by Python from the saved file and then looked up on the server, so a
  // file holding the wrong message could not pass for the listed one unless the copies below also
  // matched.
  const Json raw = on_server(*dovecot_, "INBOX", message_id);
  ASSERT_TRUE(raw.contains("raw")) << message_id;
  // JSON carries text, not bytes, so the script gives each byte as the character of the same
  // number. The file is put in the same form: byte E9 becomes C3 A9, from C0 | 3 and 80 | 29 in
  // hexadecimal.
  std::string latin1;
  // unsigned matters: where char is signed, a byte such as E9 would be negative, pass the test
  // below 0x80 and stay unconverted.
  for (unsigned char c : read_file(eml)) {
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else {
      latin1 += static_cast<char>(0xC0 | (c >> 6));
      latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_EQ(latin1, raw["raw"].get<std::string>()) << "the .eml is the server's copy, byte for byte";
  // Fatal, because back() on an empty list would be undefined.
  ASSERT_GE(parsed["parts"].size(), 2u) << parsed;
  EXPECT_EQ(parsed["parts"].back()["type"], "application/pdf");

  // Python's mailbox writes ten of the messages; they come into the Trash (a folder chosen) the same.
  TempDir ten;
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(made_->path() + "/eml")) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  // The names are sorted, so these are the same ten messages on each run, and the copies leave the
  // shared folder untouched.
  for (std::size_t i = 0; i < 10; ++i) fs::copy_file(names[i], fs::path(ten.path()) / names[i].filename());
  const fs::path file = work_ / "python.mbox";
  EXPECT_EQ(peer({"write", file.string(), ten.path()})["count"], 10);
  const std::string trash = folder_of(s_, id_, "trash");
  // Here the target is an existing folder given by its id, where the other test has the import
  // create one.
  auto imported = s_.call("cmd_postel_import_mbox", {{"path", file.string()}, {"folderId", trash}}, 120s);
  ASSERT_TRUE(imported.ok) << imported.raw;
  EXPECT_EQ(imported.value["messages"], 10);
  EXPECT_EQ(on_server(*dovecot_, "Trash"), peer({"mbox", file.string()}));

  // What is not an .mbox file, or not one the user may read, brings nothing in.
  const fs::path text = work_ / "notes.txt";
  std::ofstream(text) << "Pas un fichier de courrier\n";
  // The program's wording is compared in full, so a change to this message must be made here as
  // well.
  EXPECT_EQ(s_.err("cmd_postel_import_mbox", {{"path", text.string()}, {"folderId", trash}})["message"],
            "ce fichier n'est pas un fichier .mbox");
  EXPECT_EQ(s_.err("cmd_postel_import_mbox", {{"path", "/etc/passwd"}, {"folderId", trash}})["kind"], "InvalidInput");
  // A readable .mbox, but neither a folder nor a name for a new one: there is nowhere to put the
  // messages.
  EXPECT_EQ(s_.err("cmd_postel_import_mbox", {{"path", file.string()}})["kind"], "InvalidInput");
  // Counted on the server after all three refusals: only the ten brought in before are there.
  EXPECT_EQ(on_server(*dovecot_, "Trash").size(), 10u);
  // An export to a path no save dialog answered writes nothing.
  const fs::path unchosen = work_ / "pas-choisi.mbox";
  // choose() was not called for this path. The folder holds ten messages at this point, so there
  // would be something to write.
  EXPECT_EQ(s_.err("cmd_postel_export_mbox", {{"folderId", trash}, {"path", unchosen.string()}})["kind"],
            "InvalidInput");
  EXPECT_FALSE(fs::exists(unchosen));
}

}  // namespace
}  // namespace vx::test
