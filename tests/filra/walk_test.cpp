// The walk below an indexed folder, in-process: what it enters and what it leaves (links, other
// mounts, hidden and excluded folders, the application's own folders), the exclusion patterns,
// the watch's limit; and the readers of the marked-up kinds (HTML, RTF, EPUB) fed honest and
// hostile documents.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filra/root_watch.hpp"
#include "filra/walk.hpp"
#include "main/text/markup_text.hpp"
#include "main/text/office_text.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"
#include "zip_fixture.hpp"

namespace vx::filra {
namespace {

namespace fs = std::filesystem;
using vx::test::write_file;

// Checks the walk, its exclusion rules, the watch and the text readers against small inputs built
// in place. The walk tests share a temporary tree and a helper that opens its root, gathers
// folders and files from the callback of walk_tree, and keeps the counts it returns. The mount
// test runs that helper in a forked child and gets the result as text through a pipe. The readers
// take documents held in strings, and both their text and their refusals are compared.
TEST(WalkExclusions, PatternsMatchWholeNamesWithWildcardsIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // In "a*b*c" against "aXbYbZc" the first star takes X and the second YbZ; without the final c
  // nothing can end the match. A lone star accepts even an empty name. The last case needs case
  // folding beyond ASCII, since É and é are multi-byte in UTF-8.
  const std::vector<Case> cases = {
      {"build", "build", true},
      {"build", "Build", true},
      {"build", "builds", false},
      {"*.egg-info", "x.egg-info", true},
      {"*.egg-info", "egg-info", false},
      {"cach?", "Cache", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
      {"", "x", false},
      {"été*", "Été 2025", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    // Built anew for each case with a single pattern, so no other rule can account for a match.
    WalkExclusions ex(IndexExclusions{{c.pattern}, {}, false});
    EXPECT_EQ(ex.excludes_file(c.name), c.match);
  }
  // An excluded path covers itself and what lies below it, compared by whole components:
  // "/d/privé/x" is out, but "/d/privé2" stays in although it begins with the same text.
  WalkExclusions hidden(IndexExclusions{{}, {"/d/privé"}, true});
  EXPECT_TRUE(hidden.excludes_folder(".git", "/d/.git"));
  EXPECT_TRUE(hidden.excludes_folder("privé", "/d/privé"));
  EXPECT_TRUE(hidden.excludes_folder("x", "/d/privé/x"));
  EXPECT_FALSE(hidden.excludes_folder("privé2", "/d/privé2"));
  EXPECT_FALSE(hidden.excludes_file(".profile")) << "hidden files are the listing's to leave out";
}

class Walk : public ::testing::Test {
 protected:
  // The outside folder lies beside the root, so only the two links placed in "a" lead to it; a
  // walk that followed one would report "loin.txt" or "sous" content. The hidden folder and
  // node_modules are there for the default exclusions to leave out.
  void SetUp() override {
    root_ = fs::canonical(fs::path(tmp_.path())) / "racine";
    fs::create_directories(root_ / "a/b/c/d");
    write_file(root_ / "a/b/c/d/fond.txt", "x");
    write_file(root_ / "haut.txt", "x");
    fs::create_directories(root_ / ".cache");
    write_file(root_ / ".cache/cache.txt", "x");
    fs::create_directories(root_ / "a/node_modules/p");
    write_file(root_ / "a/node_modules/p/x.js", "x");
    outside_ = fs::canonical(fs::path(tmp_.path())) / "dehors";
    fs::create_directories(outside_ / "sous");
    write_file(outside_ / "sous/loin.txt", "x");
    fs::create_directory_symlink(outside_, root_ / "a/lien-dossier");
    fs::create_symlink(outside_ / "sous/loin.txt", root_ / "a/lien-fichier.txt");
  }

  struct Seen {
    std::set<std::string> folders;
    std::set<std::string> files;
    WalkCounts counts;
  };
  // Paths are kept relative to the root, which itself shows as ".". Only items of kind File go
  // into files, so a subfolder appears in the result only once the walk has entered it, not when
  // its parent merely lists it.
  Seen walk(const WalkRules& rules, int depth = kMaxWalkDepth) {
    Seen seen;
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // one. After a failure the counts keep their defaults.
    EXPECT_TRUE(fd);
    auto r = walk_tree(
        fd.get(), root_.string(), rules,
        [&](WalkedFolder& f) {
          seen.folders.insert(fs::relative(f.listing.canonical_path, root_).string());
          for (const auto& i : f.listing.items) {
            if (i.kind == EntryKind::File) seen.files.insert(fs::relative(i.canonical_path, root_).string());
          }
          return true;
        },
        {}, depth);
    EXPECT_TRUE(r) << r.error().message;
    if (r) seen.counts = *r;
    return seen;
  }

  vx::test::TempDir tmp_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(Walk, EntersEverySubFolderButNeverThroughALinkNorIntoAnExcludedOne) {
  WalkRules rules;
  rules.exclusions = WalkExclusions(default_index_exclusions());
  auto seen = walk(rules);
  EXPECT_EQ(seen.folders, (std::set<std::string>{".", "a", "a/b", "a/b/c", "a/b/c/d"}));
  EXPECT_EQ(seen.files, (std::set<std::string>{"haut.txt", "a/b/c/d/fond.txt"}));
  // One link to a folder and one to a file, each counted though neither is entered or read.
  EXPECT_EQ(seen.counts.links_left, 2);
  // Bounded in depth: two levels below the root, no more.
  EXPECT_EQ(walk(rules, 2).folders, (std::set<std::string>{".", "a", "a/b"}));
}

TEST_F(Walk, TheApplicationsOwnFoldersAreNotEntered) {
  ProtectedPlaces places;
  // "a/b/c" is not named here: it is missed because the only way to it goes through "a/b". The
  // refusal therefore counts once, for the folder where the walk stopped, and not for each one
  // below.
  places.owned = {(root_ / "a/b").string()};
  WalkRules rules;
  // The rules hold a pointer, so places must outlive the walk.
  rules.places = &places;
  auto seen = walk(rules);
  EXPECT_FALSE(seen.folders.contains("a/b"));
  EXPECT_FALSE(seen.folders.contains("a/b/c"));
  EXPECT_TRUE(seen.folders.contains("a"));
  EXPECT_EQ(seen.counts.refused, 1);
}

// A bind mount inside the tree, made in a user and mount namespace of a child process (no
// privilege needed where the kernel allows such namespaces): walked without and with the right to
// cross mounts. The child writes the folders it saw, one per line.
TEST_F(Walk, AMountInsideTheTreeIsNotEnteredUnlessChosen) {
  // The mount point has to exist before the child can bind anything on it.
  fs::create_directories(root_ / "a/monte");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit on each path, so it never runs the parent's destructors or the rest
  // of the test runner. Status 77 means the namespace or mount could not be set up, and 0 that the
  // result was written.
  if (pid == 0) {
    ::close(out[0]);
    // Read before unshare: in a new user namespace without a mapping, these calls return the
    // overflow ids instead of the real ones.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // A map such as "0 1000 1" makes outside id 1000 appear as 0 inside, for a single id.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(77);
    }
    // Makes each mount private, recursively, so that the bind mount below stays within the child's
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount(outside_.c_str(), (root_ / "a/monte").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    std::string text;
    // Staying comes first and crossing second; the parent relies on this order to tell the two
    // lines apart.
    for (bool cross : {false, true}) {
      WalkRules rules;
      rules.cross_mounts = cross;
      auto seen = walk(rules);
      text += cross ? "cross:" : "stay:";
      for (const auto& f : seen.folders) text += " " + f;
      text += "\n";
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Read up to the end before waiting for the child, which could otherwise block on a full pipe
  // and never exit. The end comes only when no write end is open, hence the parent closing its own
  // copy first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the kernel refuses an unprivileged user and mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto stay = text.substr(0, text.find('\n'));
  const auto cross = text.substr(text.find('\n') + 1);
  EXPECT_EQ(stay.find("a/monte"), std::string::npos) << "the bind mount was entered: " << stay;
  // "sous" exists in the outside folder alone, so seeing it under "a/monte" proves that the
  // mounted content was walked, not just the empty mount point.
  EXPECT_NE(cross.find("a/monte/sous"), std::string::npos) << "chosen, the mount is entered: " << cross;
}

TEST(RootWatchLimit, PastItsWatchesTheWatchSaysItIsLimited) {
  vx::test::TempDir tmp;
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Room for two watches, while three folders are added below: the directory itself (an empty name
  // joined to it) and its two subfolders. The result of add is ignored, as the count and the flag
  // are what is checked.
  auto w = RootWatch::create([](const RootChange&) {}, 2);
  ASSERT_TRUE(w) << w.error();
  for (const char* d : {"", "a", "b"}) {
    UniqueFd fd(::open((dir / d).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    (void)(*w)->add(fd.get(), (dir / d).string());
  }
  EXPECT_EQ((*w)->watched(), 2u);
  EXPECT_TRUE((*w)->limited());
}

TEST(MarkupText, HtmlGivesItsTextWithoutMarkup) {
  struct Case {
    const char* what;
    std::string html;
    std::string text;
  };
  // Each block gives its own line, while inline tags join their text: "tr" and "ois" become
  // "trois". An unknown reference stays as written. The byte E9 before a space is not valid UTF-8,
  // so it must be read as Windows-1252.
  const std::vector<Case> cases = {
      {"blocks, inline tags, references",
       "<html><head><title>Titre</title><style>p { x: 1 }</style></head><body><h1>Un</h1><p>deux <b>tr</b>ois"
       " &amp; &eacute;t&eacute; &#233;&bogus; &#8364;</p><script>if (a < b) { alert('non') }</script>"
       "<!-- commentaire --><p>fin</p></body></html>",
       "Titre\nUn\ndeux trois & été é&bogus; €\nfin"},
      {"Windows-1252 bytes", "<p>caf\xE9 \x93oui\x94</p>", "café “oui”"},
      {"a '>' inside a quoted attribute", "<a title=\"a > b\">lien</a>", "lien"},
      {"a script never closed", "avant<script>tout le reste", "avant"},
      {"a lone '<' and '&'", "a < b & c", "a < b & c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vx::text::html_text(c.html, 1 << 20), c.text);
  }
  // The limit applies to the text given back: 5000 characters are cut to exactly 100.
  const std::string long_page = "<p>" + std::string(5000, 'x') + "</p>";
  EXPECT_EQ(vx::text::html_text(long_page, 100).size(), 100u);
}

TEST(MarkupText, RtfGivesItsTextWithoutControlWords) {
  struct Case {
    const char* what;
    std::string rtf;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"paragraphs, code page, unicode, tables skipped",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
       "{\\*\\generator Writer;}\\f0\\fs24 Premi\\'e8re ligne\\par Deuxi\\u232?me\\tab fin\\par}",
       "Première ligne\nDeuxième\tfin"},
      {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"a picture's data is never text", "{\\rtf1 avant{\\pict\\pngblip 89504e470d0a}apr\\'e8s}", "avantaprès"},
      {"another code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
      {"a \\u's stand-ins counted by \\uc", "{\\rtf1 \\uc2\\u8364 EU euro}", "€ euro"},
      {"\\uc0 right after a \\u leaves nothing to skip", "{\\rtf1 \\uc1\\u233\\uc0\\u233 x}", "ééx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = vx::text::rtf_text(c.rtf, 1 << 20);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, c.text);
  }
  EXPECT_FALSE(vx::text::rtf_text("pas du RTF", 100));
  // The depth limit must give an error, not partial text, even though the input holds almost no
  // text to reach the output limit.
  const auto deep = vx::text::rtf_text("{\\rtf1 " + std::string(100'000, '{') + "x", 100);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "groups nested too deep");
}

TEST(MarkupText, EpubGivesItsChaptersInOrderWithTheArchiveBounded) {
  using vx::test::make_zip;
  // The package file's own words must not appear in the result; only the two chapters give text,
  // with references decoded as in HTML.
  const std::string book = make_zip({{"mimetype", "application/epub+zip"},
                                     {"OEBPS/content.opf", "<package>jamais lu</package>"},
                                     {"OEBPS/ch1.xhtml", "<!DOCTYPE html><html><body><p>Premier</p></body></html>"},
                                     {"OEBPS/ch2.xhtml", "<html><body><p>Second &amp; dernier</p></body></html>"}});
  auto t = vx::text::epub_text(book);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, "Premier\nSecond & dernier");
  const auto bomb = vx::text::epub_text(make_zip({{"OEBPS/ch1.xhtml", "", 1ULL << 30}}));
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().starts_with("part OEBPS/ch1.xhtml is too large")) << bomb.error();
  // The first archive is refused for a part of 1 GiB. This one holds 200 MiB but announces 4096
  // bytes, so the announced size alone cannot bound the reading.
  const auto liar = vx::text::epub_text(make_zip({{"OEBPS/ch1.xhtml", "", 200ULL << 20, 4096}}));
  ASSERT_FALSE(liar);
  EXPECT_TRUE(liar.error().starts_with("part OEBPS/ch1.xhtml is larger than it says")) << liar.error();
}

}  // namespace
}  // namespace vx::filra
