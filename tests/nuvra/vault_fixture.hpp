#pragma once
// The folder of notes the import and export tests read: tests/nuvra/vault, modelled on a vault of
// a wikilink notes application (nested folders, front matter in each form, inline tags, links by
// alias, by path and by heading, two notes of one title in two folders, a link to a missing note,
// an image shown two ways, a tool's hidden folder), copied to a temporary folder with what git
// cannot hold added beside: a file that is not UTF-8, symbolic links out of the folder and a hard
// link to a file outside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "notes_fixture.hpp"
#include "nuvra/records.hpp"
#include "platform/storage_state.hpp"
#include "support/files.hpp"

namespace vx::nuvra::test {

namespace fs = std::filesystem;

// One note as the tests compare it, its links and backlinks named by the files they came from.
struct NoteShape {
  std::string title;
  std::string content_md;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::vector<std::pair<std::string, std::string>> links;  // (target as typed, target's file or "")
  std::set<std::string> backlinks;                         // the files of the notes linking here
  std::vector<std::pair<std::string, std::string>> attachments;  // (name, hash)
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const NoteShape&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const NoteShape& n) {
  os << n.title << " tags=" << ::testing::PrintToString(n.tags) << " aliases=" << ::testing::PrintToString(n.aliases)
     << " links=" << ::testing::PrintToString(n.links) << " backlinks=" << ::testing::PrintToString(n.backlinks);
  return os;
}

class VaultTest : public NotesTest {
 protected:
  VaultTest() : tmp_(fs::temp_directory_path() / ("vx-vault-" + std::to_string(::getpid()) + "-" + unique())) {
    fs::create_directories(tmp_);
    vault_ = tmp_ / "jardin";
    fs::copy(fs::path(VX_NUVRA_VAULT), vault_, fs::copy_options::recursive);
    const fs::path outside = tmp_ / "ailleurs";
    fs::create_directories(outside / "archives");
    vx::test::write_file(outside / "secret.md", "# Secret\n\nNe doit pas entrer.\n");
    vx::test::write_file(outside / "archives" / "vieux.md", "# Vieux\n");
    vx::test::write_file(outside / "partage.md", "# Partagé\n");
    // Latin-1 bytes: "Résumé" as an older editor saved it.
    vx::test::write_file(vault_ / "Ancien.md",
                         "R\xe9sum\xe9 de l'ann\xe9"
                         "e\n");
    fs::create_symlink(outside / "secret.md", vault_ / "Secret.md");
    fs::create_directory_symlink(outside / "archives", vault_ / "Archives");
    fs::create_hard_link(outside / "partage.md", vault_ / "Partagé.md");

    storage_.app_data_dir = tmp_ / "appdata";
    storage_.data_dir = db().folder();
    storage_.default_data_dir = tmp_ / "defaut";
    fs::create_directories(storage_.app_data_dir);
  }
  ~VaultTest() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  const fs::path& vault() const { return vault_; }
  const fs::path& tmp() const { return tmp_; }
  const StorageState& storage() const { return storage_; }

  // The notes of the tenant by the file each came from (under `origin`), as NoteShape.
  std::map<std::string, NoteShape> shapes(TenantScopedConn& c, const std::string& origin) {
    std::map<std::string, std::string> file_of;  // note id -> file
    auto rows = c.query_all("SELECT note_id, rel_path FROM nuvra_note_sources WHERE tenant_id = :thex AND origin = :o",
                            {{":o", origin}}, [](const db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
    EXPECT_TRUE(rows);
    for (auto& [id, rel] : *rows) file_of[id] = rel;
    std::map<std::string, NoteShape> out;
    for (const auto& [id, rel] : file_of) {
      NoteShape s;
      auto n = c.query_one(
          "SELECT title, content_md, created_at, updated_at FROM nuvra_notes WHERE id = :id AND "
          "tenant_id = :thex",
          {{":id", id}}, [&](const db::Row& r) {
            s.title = r.text(0);
            s.content_md = r.text(1);
            s.created_at = r.int64(2);
            s.updated_at = r.int64(3);
            return 0;
          });
      EXPECT_TRUE(n);
      s.tags = texts(c,
                     "SELECT tag FROM nuvra_note_tags WHERE tenant_id = :thex AND note_id = :id AND deleted_at IS "
                     "NULL ORDER BY tag",
                     id);
      s.aliases = texts(c,
                        "SELECT alias FROM nuvra_note_aliases WHERE tenant_id = :thex AND note_id = :id AND "
                        "deleted_at IS NULL ORDER BY alias",
                        id);
      auto links = c.query_all(
          "SELECT target_title, target_note_id FROM nuvra_links WHERE tenant_id = :thex AND "
          "source_note_id = :id ORDER BY rowid",
          {{":id", id}}, [](const db::Row& r) { return std::pair{r.text(0), r.opt_text(1)}; });
      for (auto& [title, target] : *links) s.links.emplace_back(title, target ? file_of[*target] : "");
      auto back = c.query_all(
          "SELECT DISTINCT source_note_id FROM nuvra_links WHERE tenant_id = :thex AND "
          "target_note_id = :id",
          {{":id", id}}, [](const db::Row& r) { return r.text(0); });
      for (auto& src : *back) s.backlinks.insert(file_of[src]);
      auto att = c.query_all(
          "SELECT name, hash FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :id "
          "ORDER BY name",
          {{":id", id}}, [](const db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
      s.attachments = *att;
      out[rel] = std::move(s);
    }
    return out;
  }

  // Every row the import writes, as text, to tell that nothing moved.
  std::vector<std::string> all_rows(TenantScopedConn& c) {
    std::vector<std::string> out;
    for (
        const char* sql :
        {"SELECT id || '|' || title || '|' || content_md || '|' || coalesce(content_text, '-') || '|' || created_at || "
         "'|' || updated_at FROM nuvra_notes WHERE tenant_id = :thex ORDER BY id",
         "SELECT id || '|' || source_note_id || '|' || coalesce(target_note_id, '-') || '|' || target_title || '|' || "
         "created_at FROM nuvra_links WHERE tenant_id = :thex ORDER BY id",
         "SELECT id || '|' || note_id || '|' || tag || '|' || coalesce(deleted_at, '-') FROM nuvra_note_tags WHERE "
         "tenant_id = :thex ORDER BY id",
         "SELECT id || '|' || note_id || '|' || alias || '|' || coalesce(deleted_at, '-') FROM nuvra_note_aliases WHERE "
         "tenant_id = :thex ORDER BY id",
         "SELECT id || '|' || note_id || '|' || name || '|' || hash FROM nuvra_note_attachments WHERE tenant_id = :thex "
         "ORDER BY id",
         "SELECT note_id || '|' || rel_path || '|' || content_hash || '|' || imported_at FROM nuvra_note_sources WHERE "
         "tenant_id = :thex ORDER BY rel_path"}) {
      auto rows = c.query_all(sql, {}, [](const db::Row& r) { return r.text(0); });
      EXPECT_TRUE(rows) << sql;
      out.insert(out.end(), rows->begin(), rows->end());
    }
    return out;
  }

 private:
  static std::string unique() {
    static int n = 0;
    return std::to_string(++n);
  }
  std::vector<std::string> texts(TenantScopedConn& c, const char* sql, const std::string& id) {
    auto r = c.query_all(sql, {{":id", id}}, [](const db::Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << sql;
    return r ? *r : std::vector<std::string>{};
  }

  fs::path tmp_;
  fs::path vault_;
  StorageState storage_;
};

}  // namespace vx::nuvra::test
