// The search across modules: one word written in a note, a document, a kept mail, an event, a task,
// a cell and a file answers all seven, grouped, accents and case aside, within its tenant; the new
// indexes of documents, tasks and cells follow every write; limits, kinds and the time bound.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_state.hpp"
#include "auth/backup/backup_format.hpp"
#include "auth/backup/backup_ops.hpp"
#include "auth/session/accounts.hpp"
#include "celva/celva.hpp"
#include "dayra/dayra.hpp"
#include "db/fts_query.hpp"
#include "db/text_indexes.hpp"
#include "db/uuid.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"
#include "filra/store/texts.hpp"
#include "nuvra/nuvra.hpp"
#include "plan_action/plan_action.hpp"
#include "platform/credential_store.hpp"
#include "postel/store/accounts.hpp"
#include "postel/store/local_copy.hpp"
#include "scribo/scribo.hpp"
#include "scribo/store/document_store.hpp"
#include "search/search.hpp"
#include "support/db_fixture.hpp"
#include "support/headless_client.hpp"
#include "support/module_commands.hpp"
#include "support/sql.hpp"

namespace vx::search {
namespace {

namespace fs = std::filesystem;

const std::string kMark = "\xEE\x80\x80";  // U+E000

TEST(SearchAllPure, TypedTextBecomesQuotedPrefixWords) {
  struct Case {
    std::string typed;
    std::optional<std::string> query;
  };
  for (const Case& c : {
           Case{"Été 2024", "\"Été\"* \"2024\"*"}, Case{"a\" OR b* NEAR(c)", "\"a\"* \"OR\"* \"b\"* \"NEAR\"* \"c\"*"},
           Case{"l'été—déjà", "\"l\"* \"été\"* \"déjà\"*"},
           Case{"e\xCC\x81te", "\"e\xCC\x81te\"*"},  // a decomposed accent stays inside its word
           Case{"\xCC\x81", std::nullopt},           // a mark alone is no word
           Case{"  -- () * \"", std::nullopt}, Case{"", std::nullopt},
           Case{"ab\xFF"
                "cd",
                "\"ab\"* \"cd\"*"},  // an invalid byte parts words
       }) {
    EXPECT_EQ(db::fts_prefix_query(c.typed), c.query) << c.typed;
  }
  std::string many;
  for (int i = 0; i < 20; ++i) many += "w" + std::to_string(i) + " ";
  auto q = db::fts_prefix_query(many);
  ASSERT_TRUE(q);
  EXPECT_NE(q->find("\"w15\"*"), std::string::npos);
  EXPECT_EQ(q->find("w16"), std::string::npos);
}

TEST(SearchAllPure, CellNames) {
  struct Case {
    std::int64_t row, col;
    const char* name;
  };
  for (const Case& c : {Case{0, 0, "A1"}, Case{2, 1, "B3"}, Case{0, 25, "Z1"}, Case{11, 26, "AA12"}, Case{0, 27, "AB1"},
                        Case{99, 701, "ZZ100"}, Case{0, 702, "AAA1"}}) {
    EXPECT_EQ(cell_name(c.row, c.col), c.name) << c.row << "," << c.col;
  }
}

class SearchAllTest : public ::testing::Test, protected vx::test::ModuleCommands {
 protected:
  void SetUp() override {
    platform::set_credential_store_for_tests(std::make_shared<platform::MemoryCredentialStore>());
    states().manage(db_.holder());
    states().manage(std::make_shared<filra::SearchChannels>());
  }
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  TenantScopedConn conn() { return db_.conn(); }

  // One of each, in the tenant of `c`, holding `word` somewhere a user would write it. Answers the
  // ids the search must give back, kind by kind in the order of kSearchKinds.
  std::vector<std::string> one_of_each(TenantScopedConn&& c, const std::string& word) { return one_of_each(c, word); }
  std::vector<std::string> one_of_each(TenantScopedConn& c, const std::string& word) {
    std::vector<std::string> ids;
    auto note = nuvra::create_note(
        c, {"Carnet de route", "Nous avons vu le " + word + " au port.", "Nous avons vu le " + word + " au port."});
    EXPECT_TRUE(note) << note.error().message;
    ids.push_back(note->id);
    auto doc = scribo::create_document(c, {"Rapport annuel", "{}", "Le chapitre sur le " + word + " est long."});
    EXPECT_TRUE(doc) << doc.error().message;
    ids.push_back(doc->id);
    ids.push_back(std::to_string(mail(c, "Au sujet du " + word)));
    EventInput e;
    e.title = "Visite";
    e.description = "Voir le " + word + " de près";
    e.location = "Quai 3";
    e.starts_at = 1'800'000'000'000;
    e.ends_at = e.starts_at + 3'600'000;
    auto event = dayra::create_event(c, e);
    EXPECT_TRUE(event) << event.error().message;
    ids.push_back(event->id);
    ActionInput todo;
    todo.title = "Réparer le " + word;
    auto task = plan_action::create_action(c, todo);
    EXPECT_TRUE(task) << task.error().message;
    ids.push_back(task->id);
    auto book = celva::create_spreadsheet(c, {"Inventaire", std::nullopt});
    EXPECT_TRUE(book) << book.error().message;
    auto sheets = celva::list_sheets(c, book->id);
    EXPECT_TRUE(sheets && !sheets->empty());
    sheet_ = (*sheets)[0].id;
    EXPECT_TRUE(celva::set_cell(c, sheet_, cell(2, 1, "Un " + word + " bleu")));
    ids.push_back(book->id);
    ids.push_back(file(c, "/d/archives/2025/notes.txt", "le " + word + " du port"));
    return ids;
  }

  // A kept message of a new account, its body local. Answers its number.
  std::int64_t mail(TenantScopedConn& c, const std::string& body) {
    auto account = postel::save_account(
        c, {"moi@example.org", "Moi", "imap", 993, "smtp", 465, true, "", std::nullopt, std::nullopt}, "p");
    EXPECT_TRUE(account) << account.error().message;
    account_ = account->id;
    auto folders = postel::save_folders(c, account->id,
                                        Json::array({Json{{"name", "INBOX"},
                                                          {"delimiter", "/"},
                                                          {"flags", Json::array()},
                                                          {"selectable", true},
                                                          {"messages", 1},
                                                          {"unseen", 1}}}));
    EXPECT_TRUE(folders && folders->size() == 1);
    folder_ = (*folders)[0].id;
    auto f = postel::folder_state(c, folder_);
    Json header{{"uid", 1},
                {"flags", 0},
                {"date", 1'700'000'000'000LL},
                {"size", 100},
                {"subject", "Nouvelles"},
                {"from", {{"name", "Alice"}, {"email", "alice@example.org"}}},
                {"to", Json::array({Json{{"name", ""}, {"email", "moi@example.org"}}})},
                {"cc", Json::array()},
                {"replyTo", Json::array()},
                {"messageId", "m1@x"},
                {"inReplyTo", ""},
                {"references", Json::array()},
                {"mixed", false}};
    Json step{{"uidvalidity", 7},
              {"reset", false},
              {"exists", 0},
              {"modseq", 0},
              {"low", 0},
              {"high", 1},
              {"complete", true},
              {"headers", Json::array({header})},
              {"flags", Json::array()},
              {"present", "1"}};
    EXPECT_TRUE(postel::apply_sync(c, *f, step));
    f = postel::folder_state(c, folder_);
    EXPECT_TRUE(postel::store_bodies(
        c, *f,
        Json::array({Json{{"uid", 1}, {"flags", 0}, {"text", body}, {"html", ""}, {"attachments", Json::array()}}})));
    auto items = postel::list_messages(c, folder_, std::nullopt, 10);
    EXPECT_TRUE(items && items->size() == 1);
    return (*items)[0].id;
  }

  // A file of the index with the words found inside it. Answers its path.
  std::string file(TenantScopedConn& c, const std::string& path, const std::string& body) {
    auto disk = filra::upsert_disk(c, "/");
    EXPECT_TRUE(disk);
    const auto uuid = new_uuid_v7();
    const filra::Id id(uuid.begin(), uuid.end());
    const std::string name = filra::file_name_of_path(path);
    auto r = c.execute(
        "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
        "VALUES (?2, ?1, ?3, ?4, ?5, ?6, 7, 1, 'active', 0)",
        {{"?1", db::Value(c.tenant_id())},
         {"?2", db::Value(id)},
         {"?3", db::Value(*disk)},
         {"?4", path},
         {"?5", name},
         {"?6", filra::extension_of(name)}});
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(filra::write_file_text(c, id, body));
    return path;
  }

  static CellInput cell(std::int64_t row, std::int64_t col, const std::string& value) {
    CellInput in;
    in.row = row;
    in.col = col;
    in.value = value;
    return in;
  }
  static ActionInput action(const std::string& title, std::optional<std::string> description = std::nullopt) {
    ActionInput in;
    in.title = title;
    in.description = std::move(description);
    return in;
  }
  static SearchAllOptions only(std::vector<std::string> kinds, std::int64_t per_kind = kDefaultHitsPerKind) {
    SearchAllOptions o;
    o.kinds = std::move(kinds);
    o.per_kind = per_kind;
    return o;
  }
  static SearchAllOptions out_of_time(std::function<bool()> f) {
    SearchAllOptions o;
    o.out_of_time = std::move(f);
    return o;
  }

  SearchAllResult all(const std::string& typed, SearchAllOptions options = {}) {
    auto c = conn();
    auto r = search_all(c, typed, options);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : SearchAllResult{};
  }

  static std::vector<std::string> ids_of(const SearchAllGroup& g) {
    std::vector<std::string> out;
    for (const auto& h : g.hits) out.push_back(h.id);
    return out;
  }

  vx::test::DbFixture db_;
  std::string sheet_, account_, folder_;
};

TEST_F(SearchAllTest, AWordInEveryModuleAnswersAllSevenGroupedInItsTenantOnly) {
  // The other tenant writes the same word everywhere first: none of it may answer.
  (void)one_of_each(db_.other_conn(), "Zéphyrin");
  const auto ids = one_of_each(conn(), "Zéphyrin");

  // Accents and case aside, and as a prefix while the word is still being typed.
  for (const std::string typed : {"zephyrin", "ZÉPHYRIN", "zéph"}) {
    SCOPED_TRACE(typed);
    const auto result = all(typed);
    ASSERT_EQ(result.groups.size(), kSearchKinds.size());
    for (std::size_t i = 0; i < kSearchKinds.size(); ++i) {
      const auto& g = result.groups[i];
      SCOPED_TRACE(g.kind);
      EXPECT_EQ(g.kind, kSearchKinds[i]);
      EXPECT_TRUE(g.complete);
      EXPECT_FALSE(g.failed);
      EXPECT_EQ(ids_of(g), std::vector<std::string>{ids[i]});
    }
  }

  // What the window opens each with, and the words around the match.
  const auto result = all("zephyrin");
  const auto& g = result.groups;
  EXPECT_EQ(g[0].hits[0].title, "Carnet de route");
  EXPECT_NE(g[0].hits[0].snippet.find(kMark + "Zéphyrin"), std::string::npos);
  EXPECT_EQ(g[1].hits[0].title, "Rapport annuel");
  EXPECT_NE(g[1].hits[0].snippet.find(kMark + "Zéphyrin"), std::string::npos);
  EXPECT_EQ(g[2].hits[0].title, "Nouvelles");
  EXPECT_EQ(g[2].hits[0].detail, "Alice");
  EXPECT_EQ(g[2].hits[0].account_id, account_);
  EXPECT_EQ(g[2].hits[0].folder_id, folder_);
  EXPECT_EQ(g[3].hits[0].title, "Visite");
  EXPECT_EQ(g[3].hits[0].snippet, "Voir le Zéphyrin de près");
  EXPECT_EQ(g[3].hits[0].detail, "Quai 3");
  EXPECT_EQ(g[3].hits[0].at, 1'800'000'000'000);
  EXPECT_EQ(g[4].hits[0].title, "Réparer le Zéphyrin");
  EXPECT_EQ(g[5].hits[0].title, "Inventaire");
  EXPECT_EQ(g[5].hits[0].detail, "Feuille 1!B3");
  EXPECT_EQ(g[5].hits[0].sheet_id, sheet_);
  EXPECT_EQ(g[5].hits[0].row, 2);
  EXPECT_EQ(g[5].hits[0].col, 1);
  EXPECT_EQ(g[5].hits[0].snippet, "Un " + kMark + "Zéphyrin\xEE\x80\x81 bleu");
  EXPECT_EQ(g[6].hits[0].title, "notes.txt");
  EXPECT_EQ(g[6].hits[0].detail, "/d/archives/2025");
  EXPECT_NE(g[6].hits[0].snippet.find(kMark + "Zéphyrin"), std::string::npos);
  EXPECT_FALSE(g[6].hits[0].is_folder);

  // The command answers the same, as the window and the MCP tool read it.
  const Json reply = ok("cmd_search_all", {{"query", "zephyrin"}});
  EXPECT_EQ(reply, encode_record(result));
  // And the same on the search box's channel.
  EXPECT_EQ(ok("cmd_search_all", {{"query", "zephyrin"}, {"channel", "search-box"}}), reply);
  ASSERT_EQ(reply["groups"].size(), 7u);
  EXPECT_EQ(reply["groups"][5]["hits"][0]["sheet_id"], sheet_);
}

// Every row of `table` numbered afresh, as a copy of the database may number rows whose key is not
// their rowid, behind the back of the triggers that keep its full-text index (which then still
// holds the old numbers).
void renumber_behind_the_index(db::Connection& c, const std::string& table) {
  struct Trigger {
    std::string name, sql;
  };
  auto triggers = c.query_all("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1",
                              {{"?1", table}}, [](const db::Row& r) { return Trigger{r.text(0), r.text(1)}; });
  ASSERT_TRUE(triggers && !triggers->empty()) << table;
  for (const auto& t : *triggers) ASSERT_TRUE(c.execute("DROP TRIGGER " + t.name));
  ASSERT_TRUE(c.execute("UPDATE " + table + " SET rowid = rowid + 1000000"));
  for (const auto& t : *triggers) ASSERT_TRUE(c.execute(t.sql));
}

TEST_F(SearchAllTest, ABackupOfAVacuumedDatabaseWhoseRowsWereNumberedAfreshStillFindsEveryHit) {
  test::TempDir dir;
  AuthState source(fs::path(dir.path()) / "a/auth", fs::path(dir.path()) / "a/valtrix.db");
  auto created = create_user(source, "alice@exemple.fr", "Alice", SecretString(std::string("mot de passe")));
  ASSERT_TRUE(created) << created.error().display();
  std::vector<std::string> ids;
  {
    auto ctx = source.tenant_context();
    ASSERT_TRUE(ctx);
    auto c = ctx->conn();
    ASSERT_TRUE(c);
    // Rows written and deleted before, so that the numbers have gaps as in a database in use, and a
    // deleted note holding the word, which must stay unfound.
    auto book = celva::create_spreadsheet(*c, {"Anciens", std::nullopt});
    ASSERT_TRUE(book);
    const std::string sheet = (*celva::list_sheets(*c, book->id))[0].id;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(nuvra::create_note(*c, {"Note " + n, "un ancien carnet", "un ancien carnet"}));
      ASSERT_TRUE(scribo::create_document(*c, {"Texte " + n, "{}", "un ancien texte"}));
      EventInput e;
      e.title = "Ancien rendez-vous";
      e.starts_at = 1'800'000'000'000 + i;
      e.ends_at = e.starts_at + 3'600'000;
      ASSERT_TRUE(dayra::create_event(*c, e));
      ASSERT_TRUE(plan_action::create_action(*c, action("Ancien travail " + n)));
      ASSERT_TRUE(celva::set_cell(*c, sheet, cell(i, 0, "ancien")));
      (void)file(*c, "/d/vieux/" + n + ".txt", "un ancien fichier");
    }
    auto gone = nuvra::create_note(*c, {"Brouillon", "le zephyrin oublié", "le zephyrin oublié"});
    ASSERT_TRUE(gone && nuvra::delete_note(*c, gone->id));
    ids = one_of_each(*c, "Zéphyrin");
    for (const char* t : {"nuvra_notes", "scribo_documents", "dayra_events", "actions", "celva_cells", "filra_files"}) {
      renumber_behind_the_index(c->connection(), t);
    }
    ASSERT_TRUE(c->connection().execute("VACUUM"));
    // The indexes now answer rows that are not there: the fixture does break the link.
    auto before = search_all(*c, "zephyrin", {});
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->groups[0].hits.empty());
  }
  fs::path backup = fs::path(dir.path()) / "out" / "save.valtrix-backup";
  auto b = create_backup(source, backup.string());
  ASSERT_TRUE(b) << b.error().display();

  AuthState target(fs::path(dir.path()) / "b/auth", fs::path(dir.path()) / "b/valtrix.db");
  auto restored = restore_backup(target, backup, SecretString(std::string("mot de passe")), false);
  ASSERT_TRUE(restored) << restored.error().display();
  auto ctx = target.tenant_context();
  ASSERT_TRUE(ctx);
  auto c = ctx->conn();
  ASSERT_TRUE(c);
  auto after = search_all(*c, "zephyrin", {});
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->groups.size(), kSearchKinds.size());
  for (std::size_t i = 0; i < kSearchKinds.size(); ++i) {
    SCOPED_TRACE(after->groups[i].kind);
    EXPECT_EQ(ids_of(after->groups[i]), std::vector<std::string>{ids[i]});
  }
  // The words read in the file came with it (its path found them).
  EXPECT_NE(after->groups[6].hits[0].snippet.find(kMark + "Zéphyrin"), std::string::npos);
  // The words of the rows written before still answer, once each, and the indexes hold.
  auto old = search_all(*c, "ancien", {});
  ASSERT_TRUE(old);
  for (const auto& g : old->groups) EXPECT_EQ(g.hits.size(), g.kind == "mail" ? 0u : 3u) << g.kind;
  for (const char* index : {"nuvra_notes_fts", "scribo_documents_fts", "dayra_events_fts", "actions_fts",
                            "celva_cells_fts", "filra_files_fts"}) {
    EXPECT_TRUE(test::fts_sound(c->connection(), index)) << index;
  }
  // Linked again, nothing is astray.
  auto again = db::relink_text_indexes(c->connection());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

// The indexes of notes, documents and tasks as an older program wrote them: read from the whole
// table, the bin included, while their triggers keep the live rows only.
void index_the_whole_tables(db::Connection& c) {
  struct Index {
    const char *name, *table, *columns;
  };
  for (const Index& i : {Index{"nuvra_notes_fts", "nuvra_notes", "title, content_text"},
                         Index{"scribo_documents_fts", "scribo_documents", "title, content_text"},
                         Index{"actions_fts", "actions", "title, description"}}) {
    const std::string name = i.name, table = i.table, columns = i.columns;
    ASSERT_TRUE(c.execute_batch("DROP TABLE " + name + "; DROP VIEW " + name + "_text; CREATE VIRTUAL TABLE " + name +
                                " USING fts5(" + columns + ", content = '" + table +
                                "', content_rowid = 'rowid', tokenize = 'unicode61 remove_diacritics 2'); "
                                "INSERT INTO " +
                                name + " (rowid, " + columns + ") SELECT rowid, " + columns + " FROM " + table +
                                " WHERE deleted_at IS NULL;"))
        << name;
  }
  ASSERT_TRUE(c.execute("DELETE FROM schema_version WHERE version = 65"));
}

TEST_F(SearchAllTest, ABackupWhoseIndexesReadTheBinTooRestoresAndAnswersTheSame) {
  test::TempDir dir;
  AuthState source(fs::path(dir.path()) / "a/auth", fs::path(dir.path()) / "a/valtrix.db");
  auto created = create_user(source, "alice@exemple.fr", "Alice", SecretString(std::string("mot de passe")));
  ASSERT_TRUE(created) << created.error().display();
  const char* const kIndexes[] = {"nuvra_notes_fts", "scribo_documents_fts", "actions_fts"};
  SearchAllResult zephyrin, ancien;
  {
    auto ctx = source.tenant_context();
    ASSERT_TRUE(ctx);
    auto c = ctx->conn();
    ASSERT_TRUE(c);
    index_the_whole_tables(c->connection());
    std::vector<std::string> notes, documents, tasks;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      auto note = nuvra::create_note(*c, {"Note " + n, "un ancien carnet " + n, "un ancien carnet " + n});
      auto doc = scribo::create_document(*c, {"Texte " + n, "{}", "un ancien texte, le " + n});
      auto task = plan_action::create_action(*c, action("Ancien travail " + n, "ancien, numéro " + n));
      ASSERT_TRUE(note && doc && task);
      notes.push_back(note->id);
      documents.push_back(doc->id);
      tasks.push_back(task->id);
    }
    (void)one_of_each(*c, "Zéphyrin");
    ASSERT_TRUE(nuvra::delete_note(*c, notes[1]));
    ASSERT_TRUE(scribo::delete_document(*c, documents[1]));
    ASSERT_TRUE(plan_action::delete_action(*c, tasks[1]));
    for (const char* index : kIndexes) EXPECT_FALSE(test::fts_sound(c->connection(), index)) << index;
    auto z = search_all(*c, "zephyrin", {});
    auto a = search_all(*c, "ancien", {});
    ASSERT_TRUE(z && a);
    zephyrin = *z;
    ancien = *a;
    for (const auto& g : ancien.groups) {
      if (g.kind == "note" || g.kind == "document" || g.kind == "task") {
        EXPECT_EQ(g.hits.size(), 2u) << g.kind;
      }
    }
  }
  fs::path backup = fs::path(dir.path()) / "out" / "save.valtrix-backup";
  auto b = create_backup(source, backup.string());
  ASSERT_TRUE(b) << b.error().display();

  AuthState target(fs::path(dir.path()) / "b/auth", fs::path(dir.path()) / "b/valtrix.db");
  auto restored = restore_backup(target, backup, SecretString(std::string("mot de passe")), false);
  ASSERT_TRUE(restored) << restored.error().display();
  auto ctx = target.tenant_context();
  ASSERT_TRUE(ctx);
  auto c = ctx->conn();
  ASSERT_TRUE(c);
  auto z = search_all(*c, "zephyrin", {});
  auto a = search_all(*c, "ancien", {});
  ASSERT_TRUE(z && a);
  EXPECT_EQ(*z, zephyrin);
  EXPECT_EQ(*a, ancien);
  for (const char* index : kIndexes) EXPECT_TRUE(test::fts_sound(c->connection(), index)) << index;
  auto again = db::relink_text_indexes(c->connection());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

TEST_F(SearchAllTest, ANewerSearchOnTheSameChannelOfTheWindowStopsTheOlderOne) {
  const auto ids = one_of_each(conn(), "zephyrin");
  struct Case {
    std::string window, channel;
    bool stops;
  };
  for (const Case& newer : {Case{"main", "box", true}, Case{"main", "other", false}, Case{"second", "box", false}}) {
    SCOPED_TRACE(newer.window + "/" + newer.channel);
    filra::SearchChannels channels;
    std::optional<SearchAllResult> newer_found;
    SearchAllOptions options;
    // The newer search arrives while the older one asks whether to go on, the first time.
    options.out_of_time = [&] {
      if (!newer_found) {
        auto c = conn();
        auto r = search_all_on_channel(c, "zephyrin", {}, channels, newer.window, newer.channel);
        EXPECT_TRUE(r);
        newer_found = r ? *r : SearchAllResult{};
      }
      return false;
    };
    auto c = conn();
    auto older = search_all_on_channel(c, "zephyrin", options, channels, "main", "box");
    ASSERT_TRUE(older) << older.error().message;
    ASSERT_TRUE(newer_found);
    // The newer answers whole either way.
    for (std::size_t i = 0; i < kSearchKinds.size(); ++i) {
      EXPECT_TRUE(newer_found->groups[i].complete) << kSearchKinds[i];
      EXPECT_EQ(ids_of(newer_found->groups[i]), std::vector<std::string>{ids[i]}) << kSearchKinds[i];
    }
    // The older stops once overtaken: what comes after the first kind is not searched.
    ASSERT_EQ(older->groups.size(), kSearchKinds.size());
    for (std::size_t i = 1; i < kSearchKinds.size(); ++i) {
      EXPECT_EQ(older->groups[i].complete, !newer.stops) << kSearchKinds[i];
      EXPECT_EQ(older->groups[i].hits.empty(), newer.stops) << kSearchKinds[i];
    }
  }
}

// The kinds side by side on the pool's free connections answer exactly what one connection
// answers, take at most the bound's readers (never more than there are kinds), and give them back;
// inside the caller's transaction they stay on its connection, which alone sees its writes.
TEST_F(SearchAllTest, TheKindsSideBySideAnswerWhatOneConnectionAnswers) {
  (void)one_of_each(db_.other_conn(), "Zéphyrin");
  (void)one_of_each(conn(), "Zéphyrin");
  {
    auto c = conn();
    for (int i = 0; i < 8; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(nuvra::create_note(c, {"Escale " + n, "le zéphyr souffle " + n, "le zéphyr souffle " + n}));
      ASSERT_TRUE(scribo::create_document(c, {"Journal " + n, "{}", "un zéphyr doux au port " + n}));
      ASSERT_TRUE(plan_action::create_action(c, action("Hisser la voile " + n, "zéphyr du port")));
      ASSERT_TRUE(celva::set_cell(c, sheet_, cell(10 + i, 0, "zéphyr " + n)));
      (void)file(c, "/d/port/" + n + ".txt", "zéphyr au port " + n);
    }
  }
  const std::size_t idle = db_.pool().status().idle;
  int taken = 0;
  auto counted = [&, free = free_readers(db_.context())] {
    auto r = free();
    if (r) ++taken;
    return r;
  };
  struct Case {
    std::string typed;
    std::vector<std::string> kinds;
    int readers;  // taken beside the caller's connection
  };
  for (const Case& k : {Case{"zephyrin", {}, 3}, Case{"zéph", {}, 3}, Case{"PORT", {}, 3},
                        Case{"zephyr souffle", {"note", "file"}, 1}, Case{"voile", {"task"}, 0}}) {
    SCOPED_TRACE(k.typed);
    taken = 0;
    SearchAllOptions side = only(k.kinds, 10);
    side.reader = counted;
    auto c = conn();
    auto together = search_all(c, k.typed, side);
    ASSERT_TRUE(together) << together.error().message;
    EXPECT_EQ(*together, all(k.typed, only(k.kinds, 10)));
    EXPECT_EQ(taken, k.readers);
    std::size_t hits = 0;
    for (const auto& g : together->groups) hits += g.hits.size();
    EXPECT_GT(hits, 0u);
    EXPECT_EQ(db_.pool().status().idle + 1, idle);  // only the caller's is still out
  }

  // Out of time from the start: nothing is searched on any connection.
  SearchAllOptions late = out_of_time([] { return true; });
  late.reader = counted;
  auto c = conn();
  auto none = search_all(c, "zephyrin", late);
  ASSERT_TRUE(none);
  for (const auto& g : none->groups) EXPECT_TRUE(!g.complete && g.hits.empty()) << g.kind;

  // A note written in the caller's open transaction is found: the kinds stayed on its connection.
  taken = 0;
  {
    db::Transaction tx(c.connection());
    ASSERT_TRUE(nuvra::create_note(c, {"Brouillon", "un alizé inattendu", "un alizé inattendu"}));
    SearchAllOptions inside;
    inside.reader = counted;
    auto found = search_all(c, "alize", inside);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->groups[0].hits.size(), 1u);
    EXPECT_EQ(found->groups[0].hits[0].title, "Brouillon");
  }
  EXPECT_EQ(taken, 0);
}

TEST_F(SearchAllTest, TheNewIndexesFollowEveryWrite) {
  auto c = conn();
  auto doc = scribo::create_document(c, {"Plan", "{}", "la marelle du jardin"});
  auto task = plan_action::create_action(c, action("Tailler", "la marelle"));
  auto book = celva::create_spreadsheet(c, {"Jeux", std::nullopt});
  const std::string sheet = (*celva::list_sheets(c, book->id))[0].id;
  ASSERT_TRUE(celva::set_cell(c, sheet, cell(0, 0, "marelle")));
  auto count = [&](std::string_view kind, const std::string& word) {
    const auto r = all(word, only({std::string(kind)}));
    return r.groups.empty() ? std::size_t{99} : r.groups[0].hits.size();
  };
  ASSERT_EQ(count("document", "marelle"), 1u);
  ASSERT_EQ(count("task", "marelle"), 1u);
  ASSERT_EQ(count("cell", "marelle"), 1u);

  // Words replaced: the old ones no longer answer, the new ones do.
  DocumentPatch text;
  text.content_text = Patch<std::string>::set("la toupie");
  ASSERT_TRUE(scribo::update_document(c, doc->id, text));
  ActionPatch description;
  description.description = Patch<std::string>::set("la toupie");
  ASSERT_TRUE(plan_action::update_action(c, task->id, description));
  ASSERT_TRUE(celva::set_cell(c, sheet, cell(0, 0, "toupie")));
  for (std::string_view kind : {"document", "task", "cell"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(count(kind, "marelle"), 0u);
    EXPECT_EQ(count(kind, "toupie"), 1u);
  }

  // A cell moved by a row inserted above it is answered at its new place.
  StructuralChangeInput rows;
  rows.sheet_id = sheet;
  rows.axis = StructuralAxis::Row;
  rows.mode = StructuralMode::Insert;
  rows.index = 0;
  rows.count = 2;
  ASSERT_TRUE(celva::apply_structural_change(c, rows));
  auto moved = all("toupie", only({"cell"}));
  ASSERT_EQ(moved.groups[0].hits.size(), 1u);
  EXPECT_EQ(moved.groups[0].hits[0].detail, "Feuille 1!A3");

  // Deleted: gone from the search; restored: back.
  ASSERT_TRUE(scribo::delete_document(c, doc->id));
  ASSERT_TRUE(plan_action::delete_action(c, task->id));
  ASSERT_TRUE(celva::delete_cell(c, sheet, 2, 0));
  for (std::string_view kind : {"document", "task", "cell"}) EXPECT_EQ(count(kind, "toupie"), 0u) << kind;
  ASSERT_TRUE(scribo::restore_document(c, doc->id));
  EXPECT_EQ(count("document", "toupie"), 1u);

  // A spreadsheet deleted takes its cells out of the index with it.
  ASSERT_TRUE(celva::set_cell(c, sheet, cell(5, 5, "toupie")));
  ASSERT_EQ(count("cell", "toupie"), 1u);
  ASSERT_TRUE(celva::delete_spreadsheet(c, book->id));
  EXPECT_EQ(count("cell", "toupie"), 0u);
  auto integrity = c.execute("INSERT INTO celva_cells_fts (celva_cells_fts) VALUES ('integrity-check')", {});
  EXPECT_TRUE(integrity) << integrity.error().message;
}

TEST_F(SearchAllTest, LimitsKindsAndTheTimeBound) {
  auto c = conn();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(nuvra::create_note(c, {"Note " + std::to_string(i), "un galet rond", "un galet rond"}));
    ASSERT_TRUE(plan_action::create_action(c, action("Ramasser le galet " + std::to_string(i))));
  }
  // The hits per kind, and only the kinds asked for, in their own order.
  auto two = all("galet", only({"task", "note"}, 2));
  ASSERT_EQ(two.groups.size(), 2u);
  EXPECT_EQ(two.groups[0].kind, "note");
  EXPECT_EQ(two.groups[1].kind, "task");
  EXPECT_EQ(two.groups[0].hits.size(), 2u);
  EXPECT_EQ(two.groups[1].hits.size(), 2u);
  EXPECT_EQ(all("galet", only({"note"}, 0)).groups[0].hits.size(), 1u);  // brought up to 1

  // Nothing searchable typed: every kind empty, and answered.
  for (const std::string typed : {"", "  ?! ", "\"*"}) {
    auto none = all(typed);
    ASSERT_EQ(none.groups.size(), kSearchKinds.size()) << typed;
    for (const auto& g : none.groups) {
      EXPECT_TRUE(g.hits.empty()) << typed << " " << g.kind;
      EXPECT_TRUE(g.complete && !g.failed) << typed << " " << g.kind;
    }
  }

  // Out of time from the start: no kind is searched, each says so.
  auto late = all("galet", out_of_time([] { return true; }));
  ASSERT_EQ(late.groups.size(), kSearchKinds.size());
  for (const auto& g : late.groups) {
    EXPECT_FALSE(g.complete) << g.kind;
    EXPECT_TRUE(g.hits.empty()) << g.kind;
  }
  // Out of time after the first kind: that one answers, the rest are not searched.
  int asked = 0;
  auto half = all("galet", out_of_time([&] { return ++asked > 1; }));
  EXPECT_TRUE(half.groups[0].complete);
  EXPECT_EQ(half.groups[0].hits.size(), 5u);
  for (std::size_t i = 1; i < half.groups.size(); ++i) EXPECT_FALSE(half.groups[i].complete) << half.groups[i].kind;

  // A kind that does not exist is refused before anything runs.
  auto bad = search_all(c, "galet", only({"note", "photo"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreError::Kind::InvalidInput);
  EXPECT_EQ(bad.error().message, "type de résultat inconnu : photo");
  EXPECT_EQ(err("cmd_search_all", {{"query", "galet"}, {"kinds", {"photo"}}}),
            (Json{{"kind", "InvalidInput"}, {"message", "type de résultat inconnu : photo"}}));
}

}  // namespace
}  // namespace vx::search
