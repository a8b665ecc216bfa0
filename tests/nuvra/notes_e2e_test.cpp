// Notes through the real executable and its headless transport: without a session, after a
// login, and across a backup and its restore.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

const char* kPassword = "un mot de passe assez long";

class Session {
 public:
  explicit Session(bool logged_in) : client_(home_.env()) {
    if (!logged_in) return;
    auto r = client_.call("cmd_auth_create_user",
                          Json{{"email", "notes@example.org"}, {"displayName", "Notes"}, {"password", kPassword}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw.substr(0, 300);
    return r.ok ? r.value : Json(nullptr);
  }
  std::vector<Json> events() const { return client_.events(); }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw.substr(0, 300);
    return r.ok ? Json(nullptr) : r.value;
  }
  std::string folder() const { return home_.tmp.path(); }

 private:
  PrivateHome home_;
  HeadlessClient client_;
};

std::set<std::string> titles(const Json& hits) {
  std::set<std::string> t;
  for (const auto& h : hits) t.insert(h["title"].get<std::string>());
  return t;
}

TEST(NotesSession, WriteLinkSearchAndSurviveABackupRestore) {
  Session s(true);
  auto projet =
      s.ok("cmd_nuvra_create_note",
           {{"input", {{"title", "Projet"}, {"content_md", "le *projet* de l'école"}}}, {"requestId", "r-1"}});
  ASSERT_TRUE(projet.is_object());
  auto journal = s.ok("cmd_nuvra_create_note", {{"input", {{"title", "Journal"}, {"content_md", "voir [[projet]]"}}}});
  auto again =
      s.ok("cmd_nuvra_create_note", {{"input", {{"title", "Projet"}, {"content_md", "autre"}}}, {"requestId", "r-1"}});
  EXPECT_EQ(again, projet) << "replayed";
  EXPECT_EQ(s.ok("cmd_nuvra_list_notes").size(), 2u);
  auto back = s.ok("cmd_nuvra_list_backlinks", {{"noteId", projet["id"]}});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]["source_title"], "Journal");
  EXPECT_EQ(titles(s.ok("cmd_nuvra_search_notes", {{"query", "ecole"}})), (std::set<std::string>{"Projet"}));

  const std::string backup = s.folder() + "/copie.valtrix-backup";
  auto made = s.ok("cmd_backup_create", {{"destPath", backup}});
  ASSERT_TRUE(made.is_object()) << made.dump();

  // After the backup: one note goes to the trash, another is written. A restore on another
  // installation brings back the state of the copy, and the index must still point at the right notes.
  s.ok("cmd_nuvra_delete_note", {{"id", projet["id"]}});
  s.ok("cmd_nuvra_create_note", {{"input", {{"title", "Après"}, {"content_md", "projet tardif"}}}});
  EXPECT_EQ(titles(s.ok("cmd_nuvra_search_notes", {{"query", "projet"}})), (std::set<std::string>{"Journal", "Après"}));

  Session fresh(false);
  auto restored = fresh.ok("cmd_backup_restore", {{"path", backup}, {"secret", kPassword}, {"useRecovery", false}});
  ASSERT_TRUE(restored.is_object()) << restored.dump();
  auto hits = fresh.ok("cmd_nuvra_search_notes", {{"query", "projet"}});
  EXPECT_EQ(titles(hits), (std::set<std::string>{"Projet", "Journal"}));
  for (const auto& h : hits) {
    if (h["title"] == "Projet") {
      EXPECT_EQ(h["id"], projet["id"]);
      EXPECT_EQ(h["content_text"], "le projet de l'école");
    }
  }
  EXPECT_EQ(titles(fresh.ok("cmd_nuvra_search_notes", {{"query", "tardif"}})), std::set<std::string>{});
  EXPECT_EQ(fresh.ok("cmd_nuvra_list_backlinks", {{"noteId", projet["id"]}}).size(), 1u);
  (void)journal;
}

// A folder of notes brought in headless, as a script would: the progress events, the report, a
// link renamed with its backlinks kept, an attachment read back, the folder taken out again.
TEST(NotesSession, AFolderInAndOut) {
  Session s(true);
  auto report = s.ok("cmd_nuvra_import_folder", {{"path", VX_NUVRA_VAULT}});
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["created"], 8);
  EXPECT_EQ(report["links_resolved"], 11);
  EXPECT_EQ(report["missing_targets"], Json::array({"Note absente"}));
  std::set<std::string> phases;
  for (const auto& e : s.events()) {
    if (e["event"] == "nuvra:transfer:progress") phases.insert(e["payload"]["phase"].get<std::string>());
  }
  EXPECT_EQ(phases, (std::set<std::string>{"read", "write", "links"}));

  std::string potager;
  for (const auto& n : s.ok("cmd_nuvra_list_notes")) {
    if (n["title"] == "Le potager") potager = n["id"].get<std::string>();
  }
  ASSERT_FALSE(potager.empty());
  EXPECT_EQ(s.ok("cmd_nuvra_count_title_links", {{"id", potager}}), (Json{{"notes", 1}, {"links", 1}}));
  auto renamed =
      s.ok("cmd_nuvra_rename_note", {{"id", potager}, {"title", "Potager familial"}, {"rewriteLinks", true}});
  EXPECT_EQ(renamed["links_rewritten"], 1);
  EXPECT_EQ(s.ok("cmd_nuvra_list_backlinks", {{"noteId", potager}}).size(), 2u) << "by title, rewritten, and by path";
  auto files = s.ok("cmd_nuvra_list_attachments", {{"noteId", potager}});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["media_type"], "image/png");
  auto image = s.ok("cmd_nuvra_get_attachment", {{"noteId", potager}, {"name", "plan.png"}});
  EXPECT_TRUE(image["data_base64"].get<std::string>().starts_with("iVBORw0KGgo")) << "a PNG's first bytes";

  const std::string out = s.folder() + "/sortie";
  std::filesystem::create_directories(out);
  auto exported = s.ok("cmd_nuvra_export_folder", {{"path", out}, {"layout", "source"}});
  EXPECT_EQ(exported["notes"], 8);
  EXPECT_TRUE(std::filesystem::exists(out + "/Projets/Potager.md"));
  EXPECT_EQ(s.err("cmd_nuvra_export_folder", {{"path", out}, {"layout", "ailleurs"}})["kind"], "InvalidInput");
}

// With no window at all, a note written headless and the notes of a folder brought in headless are
// found by a word of their body: the core makes their plain texts.
TEST(NotesSession, HeadlessNotesAreFoundByTheirWords) {
  Session s(true);
  s.ok("cmd_nuvra_create_note", {{"input", {{"title", "Carnet"}, {"content_md", "Un **quokka** sur l'île."}}}});
  auto hits = s.ok("cmd_nuvra_search_notes", {{"query", "quokka"}});
  EXPECT_EQ(titles(hits), (std::set<std::string>{"Carnet"}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["content_text"], "Un quokka sur l'île.");
  ASSERT_TRUE(s.ok("cmd_nuvra_import_folder", {{"path", VX_NUVRA_VAULT}}).is_object());
  EXPECT_EQ(titles(s.ok("cmd_nuvra_search_notes", {{"query", "râteau"}})), (std::set<std::string>{"Le potager"}));
}

}  // namespace
}  // namespace vx::test
