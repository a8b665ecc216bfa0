// Folders indexed with everything below them, through the real executable: a tree four levels
// deep holding the same word in each kind of document the indexer reads, at different levels, is
// found whole after the top folder alone is added; what the walk must not enter (an excluded
// folder, a hidden one, a build folder, a link out of the tree) and what it must not read (a
// second name of the application's own key file) is not found. The watch follows every
// sub-folder: a file written four levels down while the application runs is found, and so is a
// folder made after the walk. Removing the folder takes its rows with it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "filra_session.hpp"
#include "outside_documents.hpp"
#include "zip_fixture.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> found(FilraSession& s, const std::string& word) {
  std::set<std::string> out;
  for (const auto& h : s.ok("cmd_filra_search", {{"query", word}, {"scope", {{"kind", "all_disks"}}}})) {
    out.insert(h["name"].get<std::string>());
  }
  return out;
}

// Waits (bounded) until `done` holds, asking again every 100 ms.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 120s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

Json root_of(FilraSession& s, const std::string& path) {
  for (const auto& r : s.ok("cmd_filra_list_index_roots")) {
    if (r["path"] == path) return r;
  }
  return nullptr;
}

bool walked(FilraSession& s, const std::string& path) {
  auto r = root_of(s, path);
  return r.is_object() && r["state"] == "idle" && r["walked_at"].is_number() &&
         s.ok("cmd_filra_index_status")["busy"] == false;
}

std::string epub(const std::string& chapter) {
  return make_zip({{"mimetype", "application/epub+zip"},
                   {"META-INF/container.xml", "<container/>"},
                   {"OEBPS/chapitre1.xhtml",
                    "<?xml version=\"1.0\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                    "<title>Livre</title><style>p{color:red}</style></head><body><p>" +
                        chapter + "</p></body></html>"}});
}

TEST(FilraRoots, AFolderIsIndexedWithEverythingBelowItAndWatchedToItsDepth) {
  FilraSession s;
  const fs::path top = fs::canonical(s.work()) / "Documents";
  const fs::path l1 = top / "2025", l2 = l1 / "rapports", l3 = l2 / "annexes", l4 = l3 / "brouillons-finals";
  const fs::path made = s.work() / "fabrique";
  fs::create_directories(l4);
  fs::create_directories(made);

  write_file(top / "lisez-moi.txt", "Le mot caribou au sommet.\n");
  write_file(l1 / "notes.md", "# Notes\n\nUn *caribou* en Markdown.\n");
  write_file(made / "rapport.txt", "Rapport\nLe caribou du rapport PDF.\n");
  ASSERT_TRUE(libreoffice_pdfs({made / "rapport.txt"}, made, s.work())) << "LibreOffice did not convert";
  fs::rename(made / "rapport.pdf", l2 / "rapport.pdf");
  ASSERT_TRUE(
      run_python("import docx, openpyxl\n"
                 "d = docx.Document()\n"
                 "d.add_paragraph('Le caribou de la lettre.')\n"
                 "d.save(" +
                     py_quote((l4 / "lettre.docx").string()) +
                     ")\n"
                     "w = openpyxl.Workbook()\n"
                     "w.active['A1'] = 'caribou du tableur'\n"
                     "w.save(" +
                     py_quote((l3 / "tableau.xlsx").string()) + ")\n",
                 s.work()))
      << "python-docx / openpyxl failed";
  write_file(l3 / "page.html",
             "<!DOCTYPE html><html><head><title>Page</title><script>var orignal = 1;</script></head>"
             "<body><p>Un <b>cari</b>bou?</p><p>Le caribou &eacute;tait l&agrave;.</p></body></html>");
  write_file(l2 / "lettre.rtf",
             "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 caribou-police;}}\\f0 Un caribou en RTF, \\'e9t\\'e9.\\par}");
  write_file(l1 / "livre.epub", epub("Le caribou du livre."));
  write_file(l4 / "message.eml",
             "From: Ana <ana@example.org>\r\nTo: bob@example.org\r\nSubject: =?utf-8?q?Caribou_=C3=A9t=C3=A9?=\r\n"
             "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nLe caribou du courrier, d=E9j=E0.\r\n");

  // Left out: an excluded folder, a hidden one, a build folder, a link out of the tree, a second
  // name of the application's key file.
  fs::create_directories(l2 / "Privé");
  write_file(l2 / "Privé" / "secret.txt", "caribou privé\n");
  fs::create_directories(l1 / ".cache");
  write_file(l1 / ".cache" / "cache.txt", "caribou caché\n");
  fs::create_directories(l3 / "node_modules" / "paquet");
  write_file(l3 / "node_modules" / "paquet" / "readme.md", "caribou du paquet\n");
  const fs::path outside = s.work() / "ailleurs";
  fs::create_directories(outside);
  write_file(outside / "dehors.txt", "caribou dehors\n");
  fs::create_directory_symlink(outside, l2 / "vers-ailleurs");
  fs::create_symlink(outside / "dehors.txt", l1 / "lien-dehors.txt");
  const fs::path data = s.ok("cmd_storage_get_info")["currentDataDir"].get<std::string>();
  fs::create_hard_link(data / "auth/key_envelopes.json", l3 / "cles.txt");

  auto ex = s.ok("cmd_filra_get_index_exclusions");
  ASSERT_TRUE(ex.is_object());
  EXPECT_EQ(ex["hidden"], true);
  ex["folders"].push_back((l2 / "Privé").string());
  ASSERT_EQ(s.ok("cmd_filra_set_index_exclusions", {{"exclusions", ex}}), nullptr);

  auto added = s.ok("cmd_filra_add_index_root", {{"path", top.string()}});
  ASSERT_TRUE(added.is_object());
  EXPECT_EQ(added["path"], top.string());
  EXPECT_EQ(s.err("cmd_filra_add_index_root", {{"path", top.string()}}),
            filra_error("AlreadyExists", "already indexed: " + top.string()));
  EXPECT_EQ(s.err("cmd_filra_add_index_root", {{"path", data.string()}})["kind"], "PathNotAllowed");
  ASSERT_TRUE(eventually([&] { return walked(s, top.string()); })) << root_of(s, top.string()).dump();

  const std::set<std::string> all = {"lisez-moi.txt", "notes.md",   "rapport.pdf", "lettre.docx", "tableau.xlsx",
                                     "page.html",     "lettre.rtf", "livre.epub",  "message.eml"};
  EXPECT_EQ(found(s, "caribou"), all);
  // Decoded as each kind says: RTF's code page, the mail's charset and encoded subject, HTML's
  // references; a script's words are not text.
  EXPECT_EQ(found(s, "ete"), (std::set<std::string>{"lettre.rtf", "message.eml"}));
  EXPECT_EQ(found(s, "deja"), (std::set<std::string>{"message.eml"}));
  EXPECT_EQ(found(s, "etait"), (std::set<std::string>{"page.html"}));
  EXPECT_TRUE(found(s, "orignal").empty()) << "a script was read as text";
  EXPECT_TRUE(found(s, "police").empty()) << "RTF's font table was read as text";

  auto root = root_of(s, top.string());
  EXPECT_EQ(root["folders"], 5);
  EXPECT_EQ(root["watch_limited"], false);
  const std::string log = s.stderr_text();
  EXPECT_NE(log.find("cles.txt non lu : a second name of one of the application's own files"), std::string::npos)
      << log.substr(0, 3000);

  // Watched to its depth: a file written four levels down, a folder made after the walk.
  write_file(l4 / "nouveau.txt", "Un renne arrivé en cours de route.\n");
  EXPECT_TRUE(eventually([&] { return found(s, "renne") == std::set<std::string>{"nouveau.txt"}; }, 60s));
  fs::create_directories(l4 / "plus-bas");
  write_file(l4 / "plus-bas" / "tout-au-fond.md", "Un wapiti tout au fond.\n");
  EXPECT_TRUE(eventually([&] { return found(s, "wapiti") == std::set<std::string>{"tout-au-fond.md"}; }, 60s));
  fs::remove_all(l3 / "tableau.xlsx");
  EXPECT_TRUE(eventually([&] { return !found(s, "caribou").contains("tableau.xlsx"); }, 60s));

  // Paused, then resumed; removed, with its rows.
  const std::string id = added["id"];
  EXPECT_EQ(s.ok("cmd_filra_pause_index_root", {{"id", id}, {"paused", true}})["state"], "paused");
  EXPECT_EQ(root_of(s, top.string())["paused"], true);
  EXPECT_EQ(s.ok("cmd_filra_pause_index_root", {{"id", id}, {"paused", false}})["paused"], false);
  ASSERT_TRUE(eventually([&] { return walked(s, top.string()); }));
  ASSERT_EQ(s.ok("cmd_filra_remove_index_root", {{"id", id}}), nullptr);
  EXPECT_TRUE(s.ok("cmd_filra_list_index_roots").empty());
  EXPECT_TRUE(found(s, "caribou").empty());
  EXPECT_TRUE(found(s, "renne").empty());
}

TEST(FilraRoots, TheUsualFoldersAreOfferedWhenTheyExist) {
  FilraSession s(true, {"XDG_CONFIG_HOME"});
  fs::create_directories(s.home() / "Documents");
  fs::create_directories(s.home() / "Mes téléchargements");
  fs::create_directories(s.home() / ".config");
  write_file(s.home() / ".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Mes téléchargements\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  const std::string home = fs::canonical(s.home()).string();
  auto offered = s.ok("cmd_filra_suggested_index_roots");
  ASSERT_TRUE(offered.is_array());
  // The desktop does not exist: not offered.
  EXPECT_EQ(offered, Json::parse(R"([{"path":")" + home + R"(/Documents","label":"Documents","indexed":false},)" +
                                 R"({"path":")" + home +
                                 R"(/Mes téléchargements","label":"Téléchargements","indexed":false}])"));
  ASSERT_TRUE(s.ok("cmd_filra_add_index_root", {{"path", home + "/Documents"}}).is_object());
  EXPECT_EQ(s.ok("cmd_filra_suggested_index_roots")[0]["indexed"], true);
}

// The folders to index are walked and watched again from the login on, before the Files screen
// asks for them: a file written while the application was closed, and one written after the login,
// are found with nothing else asked than the search.
TEST(FilraRoots, AnIndexedFolderIsTakenUpAgainAtLogin) {
  // No cloud folder of the machine's own environment leaks in.
  const std::vector<std::string> kNoCloudFolders{"OneDrive", "OneDriveConsumer", "OneDriveCommercial"};
  PrivateHome home;
  const fs::path top = home.home / "travail" / "Documents";
  fs::create_directories(top);
  write_file(top / "avant.txt", "le mot ocelot avant\n");
  const Json account = {
      {"email", "fichiers@example.org"}, {"displayName", "Fichiers"}, {"password", "un mot de passe assez long"}};
  auto names = [](HeadlessClient& c, const std::string& word) {
    std::set<std::string> out;
    auto r = c.call("cmd_filra_search", {{"query", word}, {"scope", {{"kind", "all_disks"}}}});
    EXPECT_TRUE(r.ok) << r.raw;
    if (r.ok) {
      for (const auto& h : r.value) out.insert(h["name"].get<std::string>());
    }
    return out;
  };
  {
    HeadlessClient first(home.env(kNoCloudFolders), {}, (home.home / "stderr.log").string());
    auto created = first.call("cmd_auth_create_user", account);
    ASSERT_TRUE(created.ok) << created.raw;
    ASSERT_TRUE(first.call("cmd_filra_add_index_root", {{"path", fs::canonical(top).string()}}).ok);
    ASSERT_TRUE(eventually([&] { return names(first, "ocelot").contains("avant.txt"); }));
    EXPECT_EQ(first.finish(10s), 0);
  }
  write_file(top / "entre-deux.txt", "un ocelot pendant la fermeture\n");
  HeadlessClient next(home.env(kNoCloudFolders), {}, (home.home / "stderr.log").string());
  auto login = next.call("cmd_auth_login", {{"email", account["email"]}, {"password", account["password"]}});
  ASSERT_TRUE(login.ok) << login.raw;
  EXPECT_TRUE(eventually([&] { return names(next, "ocelot").contains("entre-deux.txt"); }, 60s));
  write_file(top / "apres.txt", "un ocelot après la connexion\n");
  EXPECT_TRUE(eventually([&] { return names(next, "ocelot").contains("apres.txt"); }, 60s));
}
}  // namespace
}  // namespace vx::test
