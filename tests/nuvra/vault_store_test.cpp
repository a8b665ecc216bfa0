// A folder of Markdown notes brought in, brought in again, taken out and brought back.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "db/light_form.hpp"
#include "nuvra/front_matter.hpp"
#include "nuvra/store/daily.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/rename.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/store/vault_export.hpp"
#include "nuvra/store/vault_import.hpp"
#include "platform/fs_util.hpp"
#include "support/db_fixture.hpp"
#include "support/sql.hpp"
#include "vault_fixture.hpp"

namespace vx::nuvra::test {
namespace {

using Strings = std::vector<std::string>;
using Links = std::vector<std::pair<std::string, std::string>>;

std::set<std::pair<std::string, std::string>> issues_of(const std::vector<TransferIssue>& issues) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& i : issues) out.emplace(i.path, i.reason);
  return out;
}

class VaultImport : public VaultTest {
 protected:
  NoteImportReport import(const fs::path& folder, const TransferLimits& limits = {}) {
    auto r = import_folder(conn(), folder.string(), storage(), limits, {});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : NoteImportReport{};
  }
  std::string plan_hash() { return db::blob_hash(vx::test::read_file(vault() / "Pièces jointes" / "plan.png")); }
};

TEST_F(VaultImport, EveryNoteWithItsTagsAliasesLinksAndBacklinks) {
  const auto report = import(vault());
  EXPECT_EQ(report.folder, fs::canonical(vault()).string());
  EXPECT_EQ(report.files, 9) << "eight notes and the file that is not UTF-8";
  EXPECT_EQ(report.created, 8);
  EXPECT_EQ(report.updated + report.unchanged, 0);
  EXPECT_EQ(report.links, 12);
  EXPECT_EQ(report.links_resolved, 11);
  EXPECT_EQ(report.missing_targets, Strings{"Note absente"});
  EXPECT_EQ(report.attachments, 2);
  EXPECT_EQ(issues_of(report.issues), (std::set<std::pair<std::string, std::string>>{
                                          {"Ancien.md", "not_utf8"},
                                          {"Archives", "symlink"},
                                          {"Partagé.md", "hard_link"},
                                          {"Secret.md", "symlink"},
                                      }));

  struct Expected {
    std::string file, title;
    Strings tags, aliases;
    Links links;
    std::set<std::string> backlinks;
  };
  const std::vector<Expected> table = {
      {"Accueil.md",
       "Accueil",
       {"jardin", "meta"},
       {"Index", "Sommaire"},
       {{"Projets/Potager", "Projets/Potager.md"},
        {"Semis", "Projets/Semis.md"},
        {"Compost", "Compostage.md"},
        {"Travail/Réunion", "Travail/Réunion.md"},
        {"Note absente", ""}},
       {"Projets/Potager.md"}},
      {"Compostage.md", "Compostage", {"déchets", "jardin"}, {"Compost"}, {}, {"Accueil.md"}},
      {"Projets/Potager.md",
       "Le potager",
       {"légumes", "potager"},
       {"Potager"},
       {{"Semis", "Projets/Semis.md"}, {"Index", "Accueil.md"}},
       {"Accueil.md", "Projets/Semis.md"}},
      {"Projets/Semis.md",
       "Semis",
       {"potager/semis"},
       {},
       {{"Le potager", "Projets/Potager.md"}},
       {"Accueil.md", "Projets/Potager.md"}},
      {"Travail/Réunion.md",
       "Réunion",
       {},
       {},
       {{"Compte rendu", "Travail/Compte rendu.md"}},
       {"Accueil.md", "Travail/Compte rendu.md"}},
      {"Travail/Compte rendu.md",
       "Compte rendu",
       {"travail"},
       {},
       {{"Réunion", "Travail/Réunion.md"}},
       {"Travail/Réunion.md"}},
      {"Maison/Réunion.md", "Réunion", {}, {}, {{"Courses", "Maison/Courses.md"}}, {"Maison/Courses.md"}},
      {"Maison/Courses.md", "Courses", {"maison"}, {}, {{"Réunion", "Maison/Réunion.md"}}, {"Maison/Réunion.md"}},
  };
  auto got = shapes(conn(), report.folder);
  ASSERT_EQ(got.size(), table.size());
  for (const auto& e : table) {
    ASSERT_TRUE(got.contains(e.file)) << e.file;
    const NoteShape& n = got[e.file];
    EXPECT_EQ(n.title, e.title) << e.file;
    EXPECT_EQ(n.tags, e.tags) << e.file;
    EXPECT_EQ(n.aliases, e.aliases) << e.file;
    EXPECT_EQ(n.links, e.links) << e.file;
    EXPECT_EQ(n.backlinks, e.backlinks) << e.file;
  }

  // Front matter leaves the text, except the keys a note has no field for; the body is as typed.
  EXPECT_TRUE(got["Accueil.md"].content_md.starts_with("# Bienvenue\n")) << got["Accueil.md"].content_md;
  EXPECT_EQ(got["Accueil.md"].created_at, 1704441600000) << "created: 2024-01-05T08:00:00Z";
  EXPECT_EQ(got["Projets/Potager.md"].updated_at, 1709312400000) << "updated: 2024-03-01T18:00:00+01:00";
  EXPECT_TRUE(got["Projets/Semis.md"].content_md.starts_with("---\ncssclasses: large\n---\n\n# Semis"));
  EXPECT_EQ(got["Travail/Réunion.md"].content_md, "Réunion d'équipe du lundi. Voir le [[Compte rendu]].\n");
  // The image, kept once per note under the name each writes it.
  EXPECT_EQ(got["Projets/Potager.md"].attachments, (Links{{"plan.png", plan_hash()}}));
  EXPECT_EQ(got["Projets/Semis.md"].attachments, (Links{{"../Pièces jointes/plan.png", plan_hash()}}));
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex AND title IN ('Secret', 'Vieux', "
                  "'Partagé', 'Cachée')"),
            0)
      << "nothing read through a link, a hard link or a hidden folder";
}

// The import resolves every link from one reading of the titles, aliases and places; a note's links
// written again one by one, as an edit writes them, reach the same notes.
TEST_F(VaultImport, TheImportsLinksAreTheOnesAnEditWouldWrite) {
  const auto report = import(vault());
  const auto before = shapes(conn(), report.folder);
  auto ids = conn().query_all("SELECT note_id FROM nuvra_note_sources WHERE tenant_id = :thex", {},
                              [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(ids);
  for (const auto& id : *ids) {
    auto n = get_note(conn(), id);
    ASSERT_TRUE(n && *n);
    ASSERT_TRUE(rebuild_note_links(conn(), id, (*n)->content_md));
  }
  auto after = shapes(conn(), report.folder);
  for (auto& [file, shape] : after) EXPECT_EQ(shape.links, before.at(file).links) << file;
}

TEST_F(VaultImport, ASecondImportChangesNothing) {
  import(vault());
  const auto before = all_rows(conn());
  const auto again = import(vault());
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.updated, 0);
  EXPECT_EQ(again.unchanged, 8);
  EXPECT_EQ(again.links, 12);
  EXPECT_EQ(all_rows(conn()), before);
}

TEST_F(VaultImport, AChangedFileUpdatesTheNoteItMade) {
  const auto first = import(vault());
  auto before = shapes(conn(), first.folder);
  vx::test::write_file(vault() / "Compostage.md", "---\ntitle: Compost maison\ntags: [déchets]\n---\nRetourné.\n");
  const auto second = import(vault());
  EXPECT_EQ(second.updated, 1);
  EXPECT_EQ(second.unchanged, 7);
  auto after = shapes(conn(), first.folder);
  EXPECT_EQ(after.size(), before.size());
  const NoteShape& n = after["Compostage.md"];
  EXPECT_EQ(n.title, "Compost maison");
  EXPECT_EQ(n.tags, Strings{"déchets"});
  EXPECT_EQ(n.aliases, Strings{}) << "the alias the file no longer gives is gone";
  EXPECT_EQ(n.content_md, "Retourné.\n");
  // Accueil links [[Compost]]: an alias no note holds any more.
  EXPECT_EQ(after["Accueil.md"].links[2], (std::pair<std::string, std::string>{"Compost", "Compostage.md"}))
      << "links keep their target until their note is written again";
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex"), 8);
}

// Escapes of a file's front matter put no control into a title, a tag or an alias: they are dropped
// and the report names the file. A note brought in is found by a word of its body at once.
TEST_F(VaultImport, ControlsAreDroppedFromLabelsAndTheFileNamed) {
  vx::test::write_file(vault() / "Piège.md",
                       "---\ntitle: \"ti\\0tle\\u202E\"\ntags: [\"a\\x01b\"]\naliases: [\"Al\\u2066ias\"]\n---\n"
                       "Un quokka.\n");
  const auto report = import(vault());
  EXPECT_TRUE(issues_of(report.issues).contains({"Piège.md", "control_characters"}));
  const NoteShape n = shapes(conn(), report.folder)["Piège.md"];
  EXPECT_EQ(n.title, "title");
  EXPECT_EQ(n.tags, Strings{"ab"});
  EXPECT_EQ(n.aliases, Strings{"Alias"});
  auto hits = search_notes(conn(), "quokka", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().content_text, "Un quokka.");
}

// A removed alias keeps its row (marked removed), and an alias is unique in the tenant even then:
// a new note taking it must bring that row back, whether it was removed before the import or by
// the import itself, or the new note silently goes without it.
TEST_F(VaultImport, AnAliasGivenUpGoesToTheNewNoteThatTakesIt) {
  {
    // Removed before: a note of the tenant gave up "Compost"; Compostage.md comes in with it.
    const Note old = make("Ancien compost");
    ASSERT_TRUE(add_alias(conn(), old.id, "Compost"));
    ASSERT_TRUE(remove_alias(conn(), old.id, "Compost"));
    const auto first = import(vault());
    EXPECT_EQ(shapes(conn(), first.folder)["Compostage.md"].aliases, Strings{"Compost"});
  }
  {
    // Removed by the import: Compostage.md drops it and a new file, read after it, takes it.
    vx::test::write_file(vault() / "Compostage.md", "Retourné.\n");
    vx::test::write_file(vault() / "Terreau.md", "---\naliases: [Compost]\n---\nTamisé.\n");
    const auto second = import(vault());
    EXPECT_EQ(second.created, 1);
    EXPECT_EQ(second.updated, 1);
    auto after = shapes(conn(), second.folder);
    EXPECT_EQ(after["Compostage.md"].aliases, Strings{});
    EXPECT_EQ(after["Terreau.md"].aliases, Strings{"Compost"});
  }
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_note_aliases WHERE tenant_id = :thex AND lower(alias) = 'compost' "
                  "AND deleted_at IS NULL"),
            1);
}

TEST_F(VaultImport, TheApplicationsOwnFoldersAreRefusedOrPassedOver) {
  // The data folder itself, and a folder inside it, by any name.
  for (const fs::path& p : {fs::path(db().folder()), fs::path(db().folder()) / "sous"}) {
    fs::create_directories(p);
    auto r = import_folder(conn(), p.string(), storage(), {}, {});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, StoreError::Kind::InvalidInput);
    EXPECT_TRUE(r.error().message.starts_with("VALTRIX ne peut pas utiliser ce dossier")) << r.error().message;
  }
  fs::create_directory_symlink(db().folder(), tmp() / "raccourci");
  EXPECT_FALSE(import_folder(conn(), (tmp() / "raccourci").string(), storage(), {}, {}));
  // A folder that holds the data folder: read, the data folder passed over.
  fs::create_directories(tmp() / "tout");
  std::error_code ec;
  fs::create_directory_symlink(fs::path("/nonexistent"), tmp() / "tout" / "mort", ec);
  vx::test::write_file(tmp() / "tout" / "Note.md", "x");
  StorageState inside = storage();
  inside.data_dir = tmp() / "tout" / "donnees";
  fs::create_directories(inside.data_dir);
  vx::test::write_file(inside.data_dir / "Piège.md", "y");
  auto r = import_folder(conn(), (tmp() / "tout").string(), inside, {}, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->created, 1);
  EXPECT_TRUE(issues_of(r->issues).contains({"donnees", "application_folder"}));

  auto system = export_folder(conn(), "/etc", ExportLayout::Flat, storage(), {});
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error(), StoreError::invalid_input("VALTRIX ne peut pas utiliser un dossier de cet emplacement."));

  for (const char* missing : {"", "/nonexistent/folder"}) {
    auto m = import_folder(conn(), missing, storage(), {}, {});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, StoreError::Kind::InvalidInput) << missing;
  }
  auto file = import_folder(conn(), (vault() / "Accueil.md").string(), storage(), {}, {});
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("Un dossier est attendu")) << file.error().message;
}

// Another folder of the same file system bind-mounted inside the chosen one keeps its device, and
// so does a file bound over one of the folder's: only the mount tells them apart. Both are passed
// over as another mount, their notes never read; a NUL in the path is refused, not cut.
TEST_F(VaultImport, ABindMountOfTheSameFileSystemIsPassedOver) {
  struct Mounted {
    std::vector<fs::path> at;
    ~Mounted() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounted;
  auto bind = [&](const fs::path& from, const fs::path& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted.at.push_back(to);
    return true;
  };
  fs::create_directories(vault() / "Lié");
  vx::test::write_file(vault() / "Caché.md", "# Caché\n");
  if (!bind(tmp() / "ailleurs" / "archives", vault() / "Lié") ||
      !bind(tmp() / "ailleurs" / "secret.md", vault() / "Caché.md")) {
    GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
  }
  const auto report = import(vault());
  EXPECT_TRUE(issues_of(report.issues).contains({"Lié", "other_mount"}));
  EXPECT_TRUE(issues_of(report.issues).contains({"Caché.md", "other_mount"}));
  EXPECT_EQ(report.created, 8) << "the vault's own notes only";
  EXPECT_EQ(count("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex AND title IN ('Vieux', 'Secret')"), 0);

  auto nul = import_folder(conn(), vault().string() + std::string("\0/Lié", 6), storage(), {}, {});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), StoreError::invalid_input("Ce chemin contient un caractère nul : choisissez un dossier."));
}

TEST_F(VaultImport, LimitsAreStatedAndHeld) {
  struct Case {
    const char* name;
    TransferLimits limits;
    std::string refusal;                     // the whole import refused with this sentence
    std::pair<std::string, std::string> issue;  // or this file left aside
  };
  auto with = [](auto change) {
    TransferLimits l;
    change(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"notes",
       with([](TransferLimits& l) { l.max_notes = 5; }),
       "Ce dossier contient 9 notes : une importation en prend au plus 5.",
       {}},
      {"names",
       with([](TransferLimits& l) { l.max_entries = 6; }),
       "Ce dossier contient plus de 6 éléments : une importation en lit au plus autant.",
       {}},
      {"total size",
       with([](TransferLimits& l) { l.max_total_bytes = 1000; }),
       "Ce dossier contient 1 Mo de notes : une importation en prend au plus 1 Mo.",
       {}},
      {"all links",
       with([](TransferLimits& l) { l.max_total_links = 3; }),
       "Les notes de ce dossier ont plus de 3 liens : une importation en prend au plus autant.",
       {}},
      {"one file's size", with([](TransferLimits& l) { l.max_note_bytes = 300; }), "", {"Accueil.md", "too_large"}},
      {"one file's links",
       with([](TransferLimits& l) { l.max_links_per_note = 4; }),
       "",
       {"Accueil.md", "too_many_links"}},
      {"depth", with([](TransferLimits& l) { l.max_depth = 0; }), "", {"Projets", "too_deep"}},
      {"an attachment's size",
       with([](TransferLimits& l) { l.max_attachment_bytes = 10; }),
       "",
       {"Pièces jointes/plan.png", "too_large"}},
  };
  for (const auto& c : cases) {
    vx::test::DbFixture fresh;
    auto fresh_conn = fresh.conn();
    auto r = import_folder(fresh_conn, vault().string(), storage(), c.limits, {});
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), StoreError::invalid_input(c.refusal)) << c.name;
      EXPECT_EQ(vx::test::count(fresh_conn, "SELECT count(*) FROM nuvra_notes"), 0) << c.name << ": nothing written";
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_TRUE(issues_of(r->issues).contains(c.issue)) << c.name;
    }
  }
}

TEST_F(VaultImport, ANoteLargerThanTheLimitIsLeftAsideAndTheRestComesIn) {
  // A sparse file: 2 GiB said, nothing written. Its size alone used to refuse the whole import.
  const fs::path huge = vault() / "Énorme.md";
  {
    std::ofstream touch(huge);
  }
  if (::truncate(huge.c_str(), (2LL << 30) + 1) != 0) GTEST_SKIP() << "no 2 GiB file here: " << std::strerror(errno);
  const auto report = import(vault());
  EXPECT_EQ(report.created, 8);
  EXPECT_EQ(report.files, 10);
  ASSERT_TRUE(issues_of(report.issues).contains({"Énorme.md", "too_large"}));
  for (const auto& i : report.issues) {
    if (i.path == "Énorme.md") {
      EXPECT_EQ(i.detail, std::optional<std::string>("5"));
    }
  }
}

TEST_F(VaultImport, ProgressIsToldAsTheWorkGoes) {
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> seen;
  auto r = import_folder(conn(), vault().string(), storage(), {},
                         [&](std::string_view phase, std::size_t done, std::size_t total) {
                           seen.emplace_back(std::string(phase), done, total);
                         });
  ASSERT_TRUE(r);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::tuple<std::string, std::size_t, std::size_t>{"links", 8, 8}));
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::tuple<std::string, std::size_t, std::size_t>{"read", 9, 9}) !=
              seen.end());
}

// ---- export ----

// A title and another note's alias alike: a link names the note of that title, whether the import
// writes it, an edit writes it again, or the title is looked up alone.
TEST_F(VaultImport, ATitleWinsOverAnotherNotesAlias) {
  const fs::path folder = tmp() / "titres";
  fs::create_directories(folder);
  vx::test::write_file(folder / "Projet.md", "Le projet.\n");
  vx::test::write_file(folder / "Autre.md", "---\naliases: [Projet]\n---\nAutre chose.\n");
  vx::test::write_file(folder / "Lien.md", "Voir [[Projet]].\n");
  const auto report = import(folder);
  auto notes = shapes(conn(), report.folder);
  ASSERT_EQ(notes["Autre.md"].aliases, Strings{"Projet"});
  EXPECT_EQ(notes["Lien.md"].links, (Links{{"Projet", "Projet.md"}}));
  auto id_of = [&](const std::string& file) {
    auto r = conn().query_one("SELECT note_id FROM nuvra_note_sources WHERE tenant_id = :thex AND rel_path = :p",
                              {{":p", file}}, [](const db::Row& row) { return row.text(0); });
    return r && *r ? **r : std::string();
  };
  const std::string lien = id_of("Lien.md");
  ASSERT_TRUE(rebuild_note_links(conn(), lien, "Voir [[Projet]].\n"));
  EXPECT_EQ(shapes(conn(), report.folder)["Lien.md"].links, (Links{{"Projet", "Projet.md"}}));
  EXPECT_EQ(resolve_title_to_id(conn(), "Projet").value(), id_of("Projet.md"));
}

class VaultExport : public VaultImport {
 protected:
  NoteExportReport take_out(const fs::path& to, ExportLayout layout) {
    fs::create_directories(to);
    auto r = export_folder(conn(), to.string(), layout, storage(), {});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : NoteExportReport{};
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Pandoc's metadata value as plain text.
std::string plain(const Json& meta) {
  std::string out;
  if (meta.is_object() && meta.contains("c")) {
    const Json& c = meta["c"];
    if (meta["t"] == "Str") return c.get<std::string>();
    if (meta["t"] == "Space") return " ";
    if (c.is_array()) {
      for (const auto& x : c) out += plain(x);
    } else {
      out += plain(c);
    }
  } else if (meta.is_object() && meta.value("t", "") == "Space") {
    return " ";
  } else if (meta.is_array()) {
    for (const auto& x : meta) out += plain(x);
  }
  return out;
}

TEST_F(VaultExport, TakenOutThenBroughtBackEqualNoteForNote) {
  const auto in = import(vault());
  const auto original = shapes(conn(), in.folder);
  const fs::path out = tmp() / "export";
  const auto report = take_out(out, ExportLayout::Source);
  EXPECT_EQ(report.notes, 8);
  EXPECT_EQ(report.attachments, 1) << "plan.png, shown by name and by path, is written once";
  EXPECT_TRUE(report.issues.empty()) << ::testing::PrintToString(issues_of(report.issues));
  std::vector<std::string> files = report.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (Strings{"Accueil.md", "Compostage.md", "Maison/Courses.md", "Maison/Réunion.md", "Projets/Potager.md",
                     "Projets/Semis.md", "Travail/Compte rendu.md", "Travail/Réunion.md"}));

  // Another installation brings the folder in.
  vx::test::DbFixture other;
  auto other_conn = other.conn();
  StorageState other_storage = storage();
  other_storage.data_dir = other.folder();
  auto back = import_folder(other_conn, out.string(), other_storage, {}, {});
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->created, 8);
  EXPECT_TRUE(back->issues.empty()) << ::testing::PrintToString(issues_of(back->issues));
  auto again = shapes(other_conn, back->folder);
  EXPECT_EQ(again, original);

  // Pandoc reads every file to the note's own text, with its title, tags and aliases as metadata.
  for (const auto& [file, note] : original) {
    const fs::path exported = out / file;
    const fs::path alone = tmp() / "seul.md";
    vx::test::write_file(alone, note.content_md);
    auto doc = parse_json(run("pandoc -f markdown-smart -t json " + quoted(exported)));
    auto ref = parse_json(run("pandoc -f markdown-smart -t json " + quoted(alone)));
    ASSERT_TRUE(doc && ref) << file;
    EXPECT_EQ((*doc)["blocks"], (*ref)["blocks"]) << file;
    const Json& meta = (*doc)["meta"];
    EXPECT_EQ(plain(meta["title"]), note.title) << file;
    Strings tags, aliases;
    for (const auto& t : meta["tags"]["c"]) tags.push_back(plain(t));
    for (const auto& a : meta["aliases"]["c"]) aliases.push_back(plain(a));
    EXPECT_EQ(tags, note.tags) << file;
    EXPECT_EQ(aliases, note.aliases) << file;
  }
}

TEST_F(VaultExport, FileNamesAreSafeUniqueAndNeverWrittenOver) {
  import(vault());
  make("Bilan : 2024/T1?", "x");
  make("  .caché.  ", "y");
  make("CON", "z");
  const fs::path out = tmp() / "plat";
  fs::create_directories(out);
  // Already there: a file of a note's name, and a link to a file outside planted under another.
  vx::test::write_file(out / "Courses.md", "à garder\n");
  vx::test::write_file(tmp() / "cible.md", "intacte\n");
  fs::create_symlink(tmp() / "cible.md", out / "Compostage.md");
  const auto report = take_out(out, ExportLayout::Flat);
  std::set<std::string> files(report.files.begin(), report.files.end());
  for (const char* name : {"Réunion.md", "Réunion (2).md", "Bilan - 2024-T1-.md", "caché.md", "CON_.md",
                           "Courses (2).md", "Compostage (2).md"}) {
    EXPECT_TRUE(files.contains(name)) << name << " in " << ::testing::PrintToString(files);
  }
  EXPECT_EQ(vx::test::read_file(out / "Courses.md"), "à garder\n");
  EXPECT_EQ(vx::test::read_file(tmp() / "cible.md"), "intacte\n");
  EXPECT_TRUE(fs::is_symlink(out / "Compostage.md"));
  // Semis names its image from above its own folder: with every note at the top it has no place.
  EXPECT_TRUE(issues_of(report.issues).contains({"../Pièces jointes/plan.png", "attachment_outside"}));
  EXPECT_TRUE(fs::exists(out / "plan.png")) << "the potager's image, beside it";
}

TEST_F(VaultExport, EveryNoteOfOneTitleIsWrittenHoweverManyThereAre) {
  // Numbering used to stop at a thousand: a hundred and one of these were not written.
  for (int i = 0; i < 2100; ++i) make("Doublon", "n" + std::to_string(i));
  const fs::path out = tmp() / "doublons";
  const auto report = take_out(out, ExportLayout::Flat);
  EXPECT_EQ(report.notes, 2100);
  EXPECT_TRUE(report.issues.empty()) << ::testing::PrintToString(issues_of(report.issues));
  std::set<std::string> files(report.files.begin(), report.files.end());
  EXPECT_EQ(files.size(), 2100u);
  for (const char* name :
       {"Doublon.md", "Doublon (2).md", "Doublon (1000).md", "Doublon (1001).md", "Doublon (2100).md"}) {
    EXPECT_TRUE(files.contains(name)) << name;
  }
  // Into the same folder again: every name is taken on disk, and each note still finds one.
  const auto again = take_out(out, ExportLayout::Flat);
  EXPECT_EQ(again.notes, 2100);
  EXPECT_TRUE(again.issues.empty()) << ::testing::PrintToString(issues_of(again.issues));
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4200);
}

TEST_F(VaultExport, ANoteTheSystemRefusesToWriteIsReportedWithItsReason) {
  const fs::path small = tmp() / "petit-disque";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  make("Gros", std::string(1 << 20, 'x'));
  auto r = export_folder(conn(), small.string(), ExportLayout::Flat, storage(), {});
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->notes, 0);
  EXPECT_EQ(issues_of(r->issues), (std::set<std::pair<std::string, std::string>>{{"Gros.md", "not_written"}}));
  EXPECT_EQ(r->issues[0].detail, std::optional<std::string>(platform::error_text({ENOSPC, std::generic_category()})));
}

TEST_F(VaultExport, EachFrontMatterKeyIsWrittenOnce) {
  // Dates the reading could not take stay in the note's own block; written after ours, a strict
  // reader refused the file.
  const Note n = make("Daté", "---\ncreated: le 3 mars\nupdated: hier\nauteur: Camille\n---\n\nTexte\n");
  const fs::path out = tmp() / "dates";
  const auto report = take_out(out, ExportLayout::Flat);
  ASSERT_EQ(report.files, Strings{"Daté.md"});
  const std::string script =
      "import sys, json\n"
      "from ruamel.yaml import YAML\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "block = text.split('---\\n')[1]\n"
      "print(json.dumps(YAML(typ='base', pure=True).load(block)))\n";
  vx::test::write_file(tmp() / "strict.py", script);
  auto meta = parse_json(run("/usr/bin/python3 " + quoted(tmp() / "strict.py") + " " + quoted(out / "Daté.md")));
  ASSERT_TRUE(meta) << vx::test::read_file(out / "Daté.md");
  EXPECT_EQ((*meta)["title"], "Daté");
  EXPECT_EQ((*meta)["auteur"], "Camille");
  EXPECT_EQ((*meta)["created"], format_iso_time(n.created_at));
  EXPECT_EQ((*meta)["updated"], format_iso_time(n.updated_at));
}

TEST_F(VaultExport, ByTagsAndIntoRefusedPlaces) {
  import(vault());
  const fs::path out = tmp() / "etiquettes";
  const auto report = take_out(out, ExportLayout::Tags);
  std::set<std::string> files(report.files.begin(), report.files.end());
  for (const char* name : {"jardin/Accueil.md", "déchets/Compostage.md", "légumes/Le potager.md",
                           "potager/semis/Semis.md", "Réunion.md", "Réunion (2).md", "travail/Compte rendu.md"}) {
    EXPECT_TRUE(files.contains(name)) << name << " in " << ::testing::PrintToString(files);
  }
  // A folder of the layout planted as a link is not entered.
  const fs::path planted = tmp() / "piege";
  fs::create_directories(planted);
  fs::create_directories(tmp() / "ailleurs2");
  fs::create_directory_symlink(tmp() / "ailleurs2", planted / "maison");
  const auto trapped = take_out(planted, ExportLayout::Tags);
  EXPECT_TRUE(issues_of(trapped.issues).contains({"maison", "symlink"}));
  EXPECT_TRUE(fs::is_empty(tmp() / "ailleurs2"));

  auto own = export_folder(conn(), db().folder().string(), ExportLayout::Flat, storage(), {});
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().message.starts_with("VALTRIX ne peut pas utiliser ce dossier"));
  EXPECT_FALSE(export_layout_of("par date"));
}

// Pandoc's link targets of a Markdown file, in text order.
Strings pandoc_links(const fs::path& file) {
  Strings out;
  auto doc = parse_json(run("pandoc -f markdown-smart -t json " + quoted(file)));
  if (!doc) return out;
  std::function<void(const Json&)> walk = [&](const Json& j) {
    if (j.is_object() && j.value("t", "") == "Link") out.push_back(j["c"][2][0].get<std::string>());
    if (j.is_object() || j.is_array()) {
      for (const auto& x : j) walk(x);
    }
  };
  walk((*doc)["blocks"]);
  return out;
}

// Markdown links to notes are links: resolved by their file from the linking note's folder,
// counted in backlinks, rewritten on a rename and on the way out. Files linked without being shown
// come in with the note and go out once.
TEST_F(VaultExport, MarkdownLinksAndLinkedFiles) {
  const fs::path in = tmp() / "liens";
  fs::create_directories(in / "sous dossier");
  fs::create_directories(in / "images");
  vx::test::write_file(in / "Index.md",
                       "[a](b.md), [a](sous%20dossier/b.md#titre), [site](https://example.org/b.md).\n\n"
                       "[devis](devis.pdf) et [[devis.pdf]], ![[plan.png]].\n");
  vx::test::write_file(in / "b.md", "# B\n");
  vx::test::write_file(in / "sous dossier" / "b.md", "# Titre\n");
  vx::test::write_file(in / "sous dossier" / "c.md", "[haut](../b.md)\n");
  const std::string pdf = "%PDF-1.4 devis\n", png = "\x89PNG\r\n\x1a\nplan";
  vx::test::write_file(in / "devis.pdf", pdf);
  vx::test::write_file(in / "images" / "plan.png", png);
  const auto report = import(in);
  EXPECT_EQ(report.links, 3);
  EXPECT_EQ(report.links_resolved, 3);
  EXPECT_TRUE(report.missing_targets.empty()) << ::testing::PrintToString(report.missing_targets);
  EXPECT_TRUE(report.issues.empty()) << ::testing::PrintToString(issues_of(report.issues));
  auto shapes_in = shapes(conn(), report.folder);
  EXPECT_EQ(shapes_in["Index.md"].links, (Links{{"b", "b.md"}, {"b", "sous dossier/b.md"}}));
  EXPECT_EQ(shapes_in["b.md"].backlinks, (std::set<std::string>{"Index.md", "sous dossier/c.md"}));
  EXPECT_EQ(shapes_in["sous dossier/b.md"].backlinks, (std::set<std::string>{"Index.md"}));
  Strings names;
  for (const auto& [name, hash] : shapes_in["Index.md"].attachments) names.push_back(name);
  EXPECT_EQ(names, (Strings{"devis.pdf", "plan.png"}));

  // The top b becomes "Bé x": the links reaching it follow, the one to the other b stays.
  std::string top_b;
  const auto notes = list_notes(conn(), false);
  ASSERT_TRUE(notes);
  for (const auto& n : *notes) {
    if (n.content_md == "# B\n") top_b = n.id;
  }
  auto renamed = rename_note(conn(), top_b, "Bé x", true);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->links_rewritten, 2);
  auto index = shapes(conn(), report.folder)["Index.md"];
  EXPECT_TRUE(index.content_md.starts_with("[a](Bé%20x.md), [a](sous%20dossier/b.md#titre)")) << index.content_md;
  EXPECT_EQ(index.links, (Links{{"Bé x", "b.md"}, {"b", "sous dossier/b.md"}}));
  EXPECT_EQ(list_backlinks(conn(), top_b)->size(), 2U);

  // Out flat: every note at the top, each link pointing at the file its note went to, each file once.
  const fs::path out = tmp() / "sortie";
  const auto taken = take_out(out, ExportLayout::Flat);
  EXPECT_EQ(taken.attachments, 2);
  EXPECT_TRUE(taken.issues.empty()) << ::testing::PrintToString(issues_of(taken.issues));
  EXPECT_EQ(pandoc_links(out / "Index.md"),
            (Strings{"Bé%20x.md", "b.md#titre", "https://example.org/b.md", "devis.pdf"}));
  EXPECT_EQ(pandoc_links(out / "c.md"), Strings{"Bé%20x.md"});
  EXPECT_EQ(vx::test::read_file(out / "devis.pdf"), pdf);
  EXPECT_EQ(vx::test::read_file(out / "plan.png"), png);

  // Brought back elsewhere: the same links reach the same notes.
  vx::test::DbFixture other;
  auto other_conn = other.conn();
  StorageState other_storage = storage();
  other_storage.data_dir = other.folder();
  auto back = import_folder(other_conn, out.string(), other_storage, {}, {});
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->links_resolved, 3);
  auto again = shapes(other_conn, back->folder);
  EXPECT_EQ(again["c.md"].links, (Links{{"Bé x", "Bé x.md"}}));
  EXPECT_EQ(again["Index.md"].attachments, shapes(conn(), report.folder)["Index.md"].attachments);
}

// A vault with Journal/ and Modèles/: "today" opens the day's note brought in when there is one,
// and makes it from the template otherwise, in the journal's folder; out and back in, the same.
TEST_F(VaultExport, TheJournalAndItsTemplates) {
  const auto in = import(fs::path(VX_NUVRA_JOURNAL));
  EXPECT_EQ(in.created, 4);
  auto templates = list_templates(conn(), "Modèles");
  ASSERT_TRUE(templates);
  Strings names;
  for (const auto& t : *templates) names.push_back(t.title);
  EXPECT_EQ(names, (Strings{"Journal", "Réunion"}));
  const std::string model = templates->front().id;

  auto yesterday = open_daily_note(conn(), DailyNoteInput{"2026-12-19", "08:00", std::nullopt, model});
  ASSERT_TRUE(yesterday) << yesterday.error().message;
  EXPECT_FALSE(yesterday->created) << "the note brought in from Journal/2026-12-19.md";
  auto today = open_daily_note(conn(), DailyNoteInput{"2026-12-20", "09:30", std::nullopt, model});
  ASSERT_TRUE(today) << today.error().message;
  EXPECT_TRUE(today->created);
  EXPECT_EQ(today->note.content_md,
            "# 2026-12-20\n\nÉcrit le dimanche 20 décembre 2026 à 09:30.\n\n## À faire\n\n"
            "- Relire [le plan](../Projets/Plan%20Alpha.md)\n");
  const auto notes = list_notes(conn(), false);
  ASSERT_TRUE(notes);
  std::string plan;
  for (const auto& n : *notes) {
    if (n.title == "Plan Alpha") plan = n.id;
  }
  auto linked = list_backlinks(conn(), plan);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->size(), 3U) << "the journal's two days and the template";

  const fs::path out = tmp() / "journal-sortie";
  const auto taken = take_out(out, ExportLayout::Source);
  EXPECT_TRUE(taken.issues.empty()) << ::testing::PrintToString(issues_of(taken.issues));
  std::vector<std::string> files = taken.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Strings{"Journal/2026-12-19.md", "Journal/2026-12-20.md", "Modèles/Journal.md",
                            "Modèles/Réunion.md", "Projets/Plan Alpha.md"}));
  EXPECT_EQ(pandoc_links(out / "Journal/2026-12-20.md"), Strings{"../Projets/Plan%20Alpha.md"});

  vx::test::DbFixture other;
  auto other_conn = other.conn();
  StorageState other_storage = storage();
  other_storage.data_dir = other.folder();
  auto back = import_folder(other_conn, out.string(), other_storage, {}, {});
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->created, 5);
  auto before = shapes(conn(), in.folder);
  auto again = shapes(other_conn, back->folder);
  for (auto& [file, shape] : before) {
    shape.created_at = again[file].created_at;  // the made note's time is written to the millisecond
    shape.updated_at = again[file].updated_at;
  }
  EXPECT_EQ(again, before);
  auto reopened = open_daily_note(other_conn, DailyNoteInput{"2026-12-20", "10:00", std::nullopt, std::nullopt});
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->created);
  EXPECT_EQ(reopened->note.content_md, today->note.content_md);
}

}  // namespace
}  // namespace vx::nuvra::test
