// A word inside files found by the real executable: a tree holding the same word in a .txt (UTF-8
// and Windows-1252), a .md, a PDF made by LibreOffice, a .docx made by python-docx and an .xlsx
// made by openpyxl, beside hostile .docx files (a zip bomb, a 200 MiB part that says it is small,
// an external entity). Each real one is found with the words around the match; each hostile one
// is left out with its reason in the log. Then the index follows the files: a changed file is
// read again, a deleted one is forgotten, and a file written into a watched folder is found
// without a scan.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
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

const std::string kOpen = "\xee\x80\x80", kClose = "\xee\x80\x81";

// Waits until the indexer has nothing left to do (it may take a moment to start).
bool index_settles(FilraSession& s) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  int quiet = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto st = s.ok("cmd_filra_index_status");
    if (st.is_object() && st["busy"] == false) {
      if (++quiet >= 3) return true;
    } else {
      quiet = 0;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The hits of `word` by file name, each with its snippet.
std::map<std::string, Json> hits_of(FilraSession& s, const std::string& word) {
  std::map<std::string, Json> out;
  for (const auto& h : s.ok("cmd_filra_search", {{"query", word}, {"scope", {{"kind", "all_disks"}}}})) {
    out[h["name"].get<std::string>()] = h;
  }
  return out;
}

std::set<std::string> names(const std::map<std::string, Json>& hits) {
  std::set<std::string> out;
  for (const auto& [n, h] : hits) out.insert(n);
  return out;
}

TEST(FilraContent, AWordInsideEachKindOfFileIsFoundAndHostileOnesAreLeftOut) {
  FilraSession s;
  const fs::path dir = fs::canonical(s.work()) / "Classeur";
  const fs::path made = s.work() / "fabrique";
  fs::create_directories(dir);
  fs::create_directories(made);

  write_file(dir / "note-utf8.txt", "Une note en UTF-8 : la mandragore coûte cher, dit l'été.\n");
  write_file(dir / "note-ancienne.txt", "Vieille note : la mandragore co\xFBte cher \x96 h\xE9las.\r\n");
  write_file(dir / "lisez-moi.md", "# Jardin\n\nLa **mandragore** pousse en Markdown.\n");
  write_file(made / "rapport.txt", "Rapport annuel\nLa mandragore du rapport PDF.\n");
  ASSERT_TRUE(libreoffice_pdfs({made / "rapport.txt"}, made, s.work())) << "LibreOffice did not convert";
  fs::rename(made / "rapport.pdf", dir / "rapport.pdf");
  ASSERT_TRUE(
      run_python("import docx, openpyxl\n"
                 "d = docx.Document()\n"
                 "d.add_heading('Lettre', 1)\n"
                 "d.add_paragraph('Chère amie, la mandragore de la lettre est arrivée.')\n"
                 "d.save(" +
                     py_quote((dir / "lettre.docx").string()) +
                     ")\n"
                     "w = openpyxl.Workbook()\n"
                     "w.active.title = 'Inventaire'\n"
                     "w.active['A1'] = 'Plante'\n"
                     "w.active['A2'] = 'mandragore du tableur'\n"
                     "w.active['B2'] = 12\n"
                     "w.save(" +
                     py_quote((dir / "tableau.xlsx").string()) + ")\n",
                 s.work()))
      << "python-docx / openpyxl failed";

  const ZipPart body{"word/document.xml", docx_xml({"mandragore piégée"})};
  write_file(dir / "bombe.docx", make_zip({body, {"word/header1.xml", "", 1ULL << 30}}));
  write_file(dir / "gros.docx", make_zip({{"word/document.xml", "", 200ULL << 20, 4096}}));
  write_file(dir / "entite.docx",
             make_zip({{"word/document.xml",
                        docx_xml({"mandragore &xxe;"},
                                 "<!DOCTYPE w:document [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>")}}));
  write_file(dir / "binaire.txt", std::string("mandragore\0\0\0", 13));

  ASSERT_TRUE(s.ok("cmd_filra_scan_folder", {{"path", dir.string()}}).is_object());
  ASSERT_TRUE(index_settles(s));

  auto hits = hits_of(s, "mandragore");
  EXPECT_EQ(names(hits), (std::set<std::string>{"note-utf8.txt", "note-ancienne.txt", "lisez-moi.md", "rapport.pdf",
                                                "lettre.docx", "tableau.xlsx"}));
  for (const auto& [name, h] : hits) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h["matched"], "content");
    ASSERT_TRUE(h["snippet"].is_string());
    EXPECT_NE(h["snippet"].get<std::string>().find(kOpen + "mandragore" + kClose), std::string::npos) << h["snippet"];
  }
  // Decoded, not guessed: the old note's accents and dash read as what they were.
  EXPECT_NE(hits["note-ancienne.txt"]["snippet"].get<std::string>().find("coûte cher – hélas"), std::string::npos)
      << hits["note-ancienne.txt"]["snippet"];
  // An accent-free query finds the accented words inside too.
  EXPECT_EQ(names(hits_of(s, "helas")), (std::set<std::string>{"note-ancienne.txt"}));

  // Each hostile file is left out, its reason in the log; the same process goes on answering.
  const std::string log = s.stderr_text();
  for (const char* why : {"bombe.docx ignoré : part word/header1.xml is too large",
                          "gros.docx ignoré : part word/document.xml is larger than it says",
                          "entite.docx ignoré : document type declaration refused", "binaire.txt non lu : not text"}) {
    EXPECT_NE(log.find(why), std::string::npos) << why << "\n" << log.substr(0, 3000);
  }
  EXPECT_EQ(log.find("root:"), std::string::npos) << "a byte of /etc/passwd reached the log";
  EXPECT_TRUE(s.ok("cmd_filra_index_status").is_object());

  // Name matches first: a file named after the word comes before every file that holds it.
  write_file(dir / "mandragore-photo.jpg", "pas du texte");
  ASSERT_TRUE(s.ok("cmd_filra_scan_folder", {{"path", dir.string()}}).is_object());
  auto ranked = s.ok("cmd_filra_search", {{"query", "mandragore"}, {"scope", {{"kind", "all_disks"}}}});
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked[0]["name"], "mandragore-photo.jpg");
  EXPECT_EQ(ranked[0]["matched"], "name");
  EXPECT_EQ(ranked[0]["snippet"], nullptr);

  // A changed file is read again; a deleted one is forgotten.
  write_file(dir / "note-utf8.txt", "Il ne reste que du basilic ici.\n");
  fs::remove(dir / "lisez-moi.md");
  ASSERT_TRUE(s.ok("cmd_filra_scan_folder", {{"path", dir.string()}}).is_object());
  ASSERT_TRUE(index_settles(s));
  hits = hits_of(s, "mandragore");
  EXPECT_EQ(hits.count("note-utf8.txt"), 0u);
  EXPECT_EQ(hits.count("lisez-moi.md"), 0u);
  EXPECT_EQ(names(hits_of(s, "basilic")), (std::set<std::string>{"note-utf8.txt"}));

  // Watched, the folder is recorded and read again after a change, no scan asked.
  ASSERT_EQ(s.ok("cmd_filra_watch_folder", {{"path", dir.string()}}), nullptr);
  write_file(dir / "nouvelle.md", "Une mandragore arrivée pendant la surveillance.\n");
  bool seen = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; !seen && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    seen = hits_of(s, "surveillance").count("nouvelle.md") == 1;
  }
  EXPECT_TRUE(seen) << "the watched folder's new file was not read";
  EXPECT_EQ(s.ok("cmd_filra_stop_watch"), nullptr);
}

}  // namespace
}  // namespace vx::test
