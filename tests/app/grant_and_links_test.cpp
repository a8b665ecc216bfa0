// The user-file grant, the opened-files queue and the external links.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/opened_files.hpp"
#include "app_test_support.hpp"
#include "platform/external_links.hpp"
#include "platform/fs_scope.hpp"
#include "platform/grant.hpp"

namespace vx::app {
namespace {

using platform::external_link_target;
using platform::grant_user_file;
using platform::percent_encode_capped;
using platform::site_address;
using platform::support_address;
using test::TempDir;
using test::write_text;

// Calls the grant, queue and link functions directly, without starting the program. The grant
// tests share this fixture: it builds a temporary tree with an app-data folder, a separate data
// folder and an ordinary docs folder, then passes its own scope and storage state to
// grant_user_file, so a test can compare the scope's entries with paths under root. The queue
// tests push batches into an OpenedFiles and count what a recording AppHandle was told. The link
// tests compare exact strings, so a change of encoding, budget or wording shows up here.
struct GrantFixture {
  TempDir tmp;
  // Must follow tmp, since members are initialised in order. The path is canonical because the
  // scope holds resolved paths; a temporary folder reached through a symlink would otherwise never
  // compare equal.
  fs::path root = fs::canonical(tmp.path());
  StorageState storage;
  platform::FsScope scope;

  GrantFixture() {
    storage.app_data_dir = root / "appdata";
    // Kept apart from the app-data folder so the cases can show that both are refused, not only
    // the one currently holding the database.
    storage.data_dir = root / "custom-data";
    storage.default_data_dir = root / "appdata";
    storage.is_custom = true;
    write_text(storage.app_data_dir / "journaux" / "valtrix.log", "log");
    write_text(storage.app_data_dir / "storage.json", "{}");
    write_text(storage.data_dir / "valtrix.db", "db");
    write_text(root / "docs" / "lettre.txt", "hello");
  }
  std::expected<void, AppError> grant(const std::string& p) { return grant_user_file(scope, p, storage); }
};

TEST(Grant, ChecksInOrder) {
  GrantFixture f;
  // A WINDOWS folder below the user's own tree is refused, while etcetera and a file called etc
  // are granted: a name that merely begins like a system folder, or sits elsewhere than at the
  // top, is not enough.
  write_text(f.root / "Projets" / "WINDOWS" / "plans.txt", "x");
  write_text(f.root / "etcetera" / "f.txt", "x");
  write_text(f.root / "etc", "a file named etc");
  write_text(f.root / "home" / ".ssh" / "id_ed25519", "key");
  // The mixed capitals check that private folder names are matched without regard to case.
  write_text(f.root / "home" / ".GnuPG" / "secring", "key");
  write_text(f.root / "home" / ".config" / "autostart" / "x.desktop", "x");
  write_text(f.root / "home" / ".local" / "share" / "keyrings" / "login.keyring", "x");
  // A pipe and a socket exist on disk but are not regular files, so they must give the same error
  // as a folder. The type has to be checked before any plain open, which would block on a pipe
  // without a writer.
  ASSERT_EQ(::mkfifo((f.root / "tube").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (f.root / "prise").string();
  // sun_path is a fixed array and the copy below includes the terminating zero, so the length must
  // be strictly smaller than the array.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // bind alone creates the socket file; nothing has to listen, because only the file's type
  // matters.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto denied = AppError::permission_denied("VALTRIX ne peut pas ouvrir un fichier de cet emplacement");
  struct Case {
    std::string path;
    std::optional<AppError> error;  // nullopt: granted
  };
  // Blank text gives the empty-path error, not the missing-file one, so it is caught before the
  // disk is consulted.
  const std::vector<Case> cases = {
      {"   \t ", AppError::invalid_input("empty path")},
      {"", AppError::invalid_input("empty path")},
      {(f.root / "missing.txt").string(), AppError::invalid_input("fichier introuvable")},
      {(f.root / "docs").string(), AppError::invalid_input("un fichier est attendu")},
      {(f.root / "tube").string(), AppError::invalid_input("un fichier est attendu")},
      {sock_path, AppError::invalid_input("un fichier est attendu")},
      {(f.storage.data_dir / "valtrix.db").string(), denied},
      {(f.storage.app_data_dir / "storage.json").string(), denied},
      {(f.storage.app_data_dir / "journaux" / "valtrix.log").string(), denied},
      {"/etc/hostname", denied},
      {"/proc/self/status", denied},
      {(f.root / "Projets" / "WINDOWS" / "plans.txt").string(), denied},
      {(f.root / "home" / ".ssh" / "id_ed25519").string(), denied},
      {(f.root / "home" / ".GnuPG" / "secring").string(), denied},
      {(f.root / "home" / ".config" / "autostart" / "x.desktop").string(), denied},
      {(f.root / "home" / ".local" / "share" / "keyrings" / "login.keyring").string(), denied},
      {(f.root / "etcetera" / "f.txt").string(), std::nullopt},
      {(f.root / "etc").string(), std::nullopt},
      {(f.root / "docs" / "lettre.txt").string(), std::nullopt},
      {(f.root / "docs" / "." / ".." / "docs" / "lettre.txt").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = f.grant(c.path);
    if (c.error) {
      // Has to stop the test here: calling error() on an expected that holds a value is undefined.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    }
  }
  ::close(sock);
  // Only canonical paths entered the scope.
  auto allowed = f.scope.allowed_files();
  // Four rows are granted but two name docs/lettre.txt, once directly and once through dots. Both
  // resolve to one canonical path, which leaves three entries.
  EXPECT_EQ(allowed.size(), 3u);
  for (const auto& p : allowed) EXPECT_EQ(p, fs::canonical(p));
}

TEST(Grant, LinksAreJudgedByTheirTargetAndTheScopeKeepsTheTarget) {
  GrantFixture f;
  write_text(f.root / "home" / ".ssh" / "id_ed25519", "key");
  // The link's own name and place are ordinary, so a refusal can only come from where it leads.
  fs::create_symlink(f.storage.data_dir / "valtrix.db", f.root / "innocent.txt");
  EXPECT_FALSE(f.grant((f.root / "innocent.txt").string()).has_value());

  fs::path link = f.root / "lien.txt";
  fs::create_symlink(f.root / "docs" / "lettre.txt", link);
  ASSERT_TRUE(f.grant(link.string()));
  EXPECT_EQ(f.scope.allowed_files(), std::vector<fs::path>{f.root / "docs" / "lettre.txt"});
  // The link is not in the list, yet it passes because is_allowed resolves the path it is asked
  // about.
  EXPECT_TRUE(f.scope.is_allowed(link));

  // Swapped after the grant: the link now reaches a key file, which the grant never covered.
  fs::remove(link);
  fs::create_symlink(f.root / "home" / ".ssh" / "id_ed25519", link);
  EXPECT_FALSE(f.scope.is_allowed(link));
  EXPECT_TRUE(f.scope.is_allowed(f.root / "docs" / "lettre.txt"));
}

TEST(Grant, RelativePathIsResolvedAgainstTheCurrentFolder) {
  GrantFixture f;
  auto old = fs::current_path();
  fs::current_path(f.root / "docs");
  auto r = f.grant("lettre.txt");
  // The current folder belongs to the whole process, so it is put back before any assertion can
  // leave the test.
  fs::current_path(old);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(f.scope.allowed_files(), std::vector<fs::path>{f.root / "docs" / "lettre.txt"});
}

TEST(FsScope, PersistsCanonicalEntries) {
  TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "scope.json";
  {
    // The inner block ends this scope before the second one is made, so the entries read later can
    // only come from the file.
    platform::FsScope s;
    s.persist_to(file);
    ASSERT_TRUE(s.allow_file("/srv/a.txt"));
    EXPECT_FALSE(s.allow_file("relative.txt").has_value());
  }
  platform::FsScope again;
  // persist_to also loads what the file already holds. The relative path refused above must not
  // have left an entry there.
  again.persist_to(file);
  EXPECT_EQ(again.allowed_files(), std::vector<fs::path>{"/srv/a.txt"});
}

// ---- opened files --------------------------------------------------------------------------

class RecordingApp : public AppHandle {
 public:
  bool emit(std::string_view event, const Json& payload) override {
    events.emplace_back(event, payload);
    return true;
  }
  // In order of emission, so the size is the number of announcements.
  std::vector<std::pair<std::string, Json>> events;
};

TEST(OpenedFiles, CommandLineArguments) {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  write_text(root / "doc.txt", "x");
  // This file exists, so its absence from the result shows that a leading dash makes an argument a
  // switch whatever is on disk.
  write_text(root / "-dash.txt", "x");
  fs::create_directories(root / "folder");
  auto got = collect_file_args({"/usr/bin/valtrix", "--headless", "-x", "", "doc.txt", (root / "doc.txt").string(),
                                "folder", (root / "missing.txt").string(), "-dash.txt"},
                               1, root);
  // The same file named relatively and in full appears twice: duplicates are kept.
  EXPECT_EQ(got, (std::vector<std::string>{(root / "doc.txt").string(), (root / "doc.txt").string()}));
  EXPECT_TRUE(collect_file_args({"valtrix", "-a", "--b", root.string()}, 1, root).empty());
}

TEST(OpenedFiles, QueueKeepsAtMostTwentyAndAnnouncesEachBatch) {
  // Numbered names make order and cut-off visible: batch(100, 5) gives /f100 to /f104. The queue
  // takes them without checking that they exist.
  auto batch = [](int from, int n) {
    std::vector<std::string> v;
    for (int i = from; i < from + n; ++i) v.push_back("/f" + std::to_string(i));
    return v;
  };
  {
    OpenedFiles q;
    RecordingApp app;
    queue_opened_files(&app, q, batch(0, 25));
    // Of 25 paths the first 20 stay and the last five are dropped, with a single event for the
    // whole batch.
    EXPECT_EQ(q.pending, batch(0, 20));
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "app://open-files");
    // The event carries no paths; the receiver fetches them with take_opened_files.
    EXPECT_TRUE(app.events[0].second.is_null());
  }
  {
    OpenedFiles q;
    RecordingApp app;
    queue_opened_files(&app, q, batch(0, 15));
    // Fifteen are waiting, so only /f100 to /f104 fit and the other five are lost; the batch is
    // still announced.
    queue_opened_files(&app, q, batch(100, 10));
    auto want = batch(0, 15);
    auto first5 = batch(100, 5);
    want.insert(want.end(), first5.begin(), first5.end());
    EXPECT_EQ(q.pending, want);
    queue_opened_files(&app, q, {});
    EXPECT_EQ(app.events.size(), 2u);  // the empty batch announced nothing
    EXPECT_EQ(take_opened_files(q).size(), 20u);
    EXPECT_TRUE(take_opened_files(q).empty());
  }
}

TEST(OpenedFiles, SecondStartResolvesAgainstItsOwnFolder) {
  TempDir tmp;
  fs::path other = fs::canonical(tmp.path());
  write_text(other / "rapport.txt", "x");
  OpenedFiles q;
  RecordingApp app;
  // The folder is passed in because the second start's current folder differs from this process's.
  on_second_instance(&app, q, {"valtrix", "rapport.txt", "rapport.txt"}, other.string());
  EXPECT_EQ(q.pending, (std::vector<std::string>{(other / "rapport.txt").string(), (other / "rapport.txt").string()}));
  on_second_instance(&app, q, {"valtrix", "--flag"}, other.string());
  EXPECT_EQ(app.events.size(), 1u);
}

// ---- external links ------------------------------------------------------------------------

TEST(ExternalLinks, PercentEncodingWithABudget) {
  EXPECT_EQ(percent_encode_capped("a b\n&=~é", 100), "a%20b%0A%26%3D~%C3%A9");
  EXPECT_EQ(percent_encode_capped(std::string(250, 'a'), 200), std::string(200, 'a'));
  std::string e150;
  for (int i = 0; i < 150; ++i) e150 += "é";
  auto enc = percent_encode_capped(e150, 200);
  EXPECT_EQ(enc.size(), 198u);  // 33 whole characters; a 34th would make 204
  // Once a character does not fit, later shorter ones are dropped too.
  EXPECT_EQ(percent_encode_capped("ab é c", 5), "ab%20");
}

TEST(ExternalLinks, Targets) {
  auto mail = [](std::string s, std::string b) {
    ExternalLink l;
    l.kind = ExternalLink::Kind::Mail;
    l.subject = std::move(s);
    l.body = std::move(b);
    return external_link_target(l);
  };
  auto site = [](std::string p) {
    ExternalLink l;
    l.kind = ExternalLink::Kind::Site;
    l.path = std::move(p);
    return external_link_target(l);
  };
  std::string to = "mailto:" + std::string(support_address());
  EXPECT_EQ(mail("", "").value(), to + "?subject=&body=");
  EXPECT_EQ(mail("a&b=c", "x y").value(), to + "?subject=a%26b%3Dc&body=x%20y");
  // The body's budget is what the subject leaves of 1,761 bytes.
  auto long_mail = mail(std::string(250, 's'), std::string(3000, 'b')).value();
  // The subject is cut from 250 to 200 bytes, so the body gets 1761 - 200 = 1561 of its 3000.
  EXPECT_EQ(long_mail, to + "?subject=" + std::string(200, 's') + "&body=" + std::string(1561, 'b'));

  EXPECT_EQ(site("/").value(), std::string(site_address()) + "/");
  EXPECT_EQ(site("/aide/guide.html#section-2").value(), std::string(site_address()) + "/aide/guide.html#section-2");
  // Unsuitable paths are refused rather than escaped: no single leading slash, or a space, query,
  // non-ASCII byte, percent sign or backslash.
  for (std::string bad : {"", "aide", "//evil.example", "/a b", "/q?x=1", "/caf\xc3\xa9", "/a%20", "/a\\b"}) {
    SCOPED_TRACE(bad);
    auto r = site(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "chemin de site refusé : " + bad);
  }
}

TEST(ExternalLinks, Decoding) {
  auto dec = [](const char* text) { return Decoder<ExternalLink>::decode(Json::parse(text)); };
  auto m = dec(R"({"kind":"mail","subject":"s","body":"b","extra":1})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->kind, ExternalLink::Kind::Mail);
  EXPECT_EQ(m->body, "b");
  // The array form is positional, kind first and then the fields; it is as strict about missing
  // fields as the object form, as the last case shows.
  auto a = dec(R"(["site","/x"])");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->path, "/x");
  // Kind names are case-sensitive, and the next cases show that an absent field is an error rather
  // than an empty string.
  EXPECT_FALSE(dec(R"({"kind":"Mail","subject":"s","body":"b"})").has_value());
  EXPECT_FALSE(dec(R"({"subject":"s","body":"b"})").has_value());
  EXPECT_FALSE(dec(R"({"kind":"mail","subject":"s"})").has_value());
  EXPECT_FALSE(dec(R"({"kind":"site","path":5})").has_value());
  EXPECT_FALSE(dec(R"(["mail","s"])").has_value());
}

}  // namespace
}  // namespace vx::app
