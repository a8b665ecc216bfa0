// The sync commands as the settings screen calls them, on two machines of one account: sync set
// up on a folder and on a WebDAV server (rclone on 127.0.0.1), a note written on one seen on the
// other, the status with its last sync, the password kept in the credential store only, sync
// turned off; and the texts a wrong choice answers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/auth.hpp"
#include "dav/credentials.hpp"
#include "db/uuid.hpp"
#include "platform/credential_store.hpp"
#include "rclone_server.hpp"
#include "support/db_fixture.hpp"
#include "support/module_commands.hpp"
#include "sync/commands/service.hpp"
#include "sync/store/state.hpp"

namespace vx::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Built on the first call and then shared by every Machine of the program, so machines given one
// account id also hold the same database key and envelopes. The password here is the secret the
// join tests type in. If key making throws, the static stays unset and the next call tries again.
const NewAccountKeys& account_keys() {
  static const NewAccountKeys keys = [] {
    std::string pw = "mot de passe du compte";
    auto k = make_new_account_keys(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
    if (!k) throw std::runtime_error("keys");
    return std::move(*k);
  }();
  return keys;
}

// One machine of the account: its database, its key files, a session open, the commands.
struct Machine : test::ModuleCommands {
  // Declared first because `auth_dir` and `auth` below are initialised from it, in declaration
  // order. Moving it down would read a fixture that is not built yet.
  test::DbFixture db;
  fs::path auth_dir = db.folder() / "auth";
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>(auth_dir, db.db_path());
  std::shared_ptr<SyncService> service;

  // Failures are thrown, not asserted, because gtest's fatal assertions cannot be used in a
  // constructor. The account id and the key files are put in place before the session opens, so
  // the machine starts as one where the account already exists.
  Machine(const TenantId& account, ScheduleConfig config) : service(std::make_shared<SyncService>(config)) {
    auto c = db.pool().get();
    if (!c || !adopt_account_id(**c, tenant_hex(account))) throw std::runtime_error("adopt");
    fs::create_directories(auth_dir);
    const auto& keys = account_keys();
    if (!write_argon2_params(auth_dir / kArgon2ParamsFile, keys.params) ||
        !write_key_envelopes(auth_dir / kKeyEnvelopesFile, keys.envelopes))
      throw std::runtime_error("key files");
    auto holder = std::make_shared<TenantContextHolder>();
    if (!auth->open_session(UserId{}, keys.db_key, db.pool(), account)) throw std::runtime_error("session");
    if (!holder->install(TenantContext{db.pool(), account})) throw std::runtime_error("holder");
    // The commands and the test share these objects, so a test can also drive `service` or fire
    // the hooks of `auth` directly and see the effect through the commands.
    states().manage(auth);
    states().manage(holder);
    states().manage(service);
  }
  // The body runs before the members are destroyed, so the service is told to stop while its
  // database still exists.
  ~Machine() { service->stop(); }

  // The text fills both content columns, and the title is "Titre " plus the id, the word later
  // searched for on the target. `:thex` is not among the parameters passed here: the tenant's
  // connection supplies it.
  void write_note(const std::string& id, const std::string& text) {
    auto conn = TenantContext{db.pool(), tenant()}.conn();
    auto r = conn->execute(
        "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) VALUES "
        "(:id, :thex, :t, :c, :c, 1, 1)",
        {{":id", id}, {":t", std::string("Titre ") + id}, {":c", text}});
    if (!r) throw std::runtime_error(r.error().message);
  }
  // Gives nullopt for a missing note and for a failed query alike, so comparing it with an
  // expected text fails in both cases.
  std::optional<std::string> note(const std::string& id) {
    auto conn = TenantContext{db.pool(), tenant()}.conn();
    auto r = conn->query_one("SELECT content_md FROM nuvra_notes WHERE id = :id AND tenant_id = :thex", {{":id", id}},
                             [](const db::Row& row) { return row.text(0); });
    if (!r) return std::nullopt;
    return *r;
  }
  // Dereferences without a check: it needs the session the constructor opened.
  TenantId tenant() const { return *auth->tenant_id(); }
  // For statements that name the tenant as `:thex` and need no other parameter. An SQL error
  // throws with the statement in its text, which fails the test at once.
  void sql(const std::string& statement) {
    auto conn = TenantContext{db.pool(), tenant()}.conn();
    auto r = conn->execute(statement);
    if (!r) throw std::runtime_error(statement + ": " + r.error().message);
  }

  // The status once no pass runs and one has ended since `after` (bounded wait).
  Json settled(std::int64_t after) {
    // 400 turns of 25 ms: about 10 s of sleeping at most, plus the time of the status calls.
    for (int i = 0; i < 400; ++i) {
      Json s = ok("cmd_sync_status");
      // `lastSyncAt` may not be a number yet, hence the type check first. With `>=`, a pass that
      // ends in the same millisecond as `after` counts. Callers take `after` before the command
      // that starts the pass; taken later, it could miss a quick one.
      const bool ended = s["lastSyncAt"].is_number() && s["lastSyncAt"].get<std::int64_t>() >= after;
      // A message also ends the wait, so a failed pass returns at once with its reason instead of
      // running out the time. Callers that expect success must therefore check `message`
      // themselves.
      if (!s["running"].get<bool>() && (ended || s["message"].is_string())) return s;
      std::this_thread::sleep_for(25ms);
    }
    // Marks the test failed but lets it go on, since a function that returns a value cannot use
    // the fatal form.
    ADD_FAILURE() << "no pass ended";
    return ok("cmd_sync_status");
  }
};

// Wall-clock milliseconds, to compare with the `lastSyncAt` of the status.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Searches the raw bytes of every regular file under `root`, not the file names. Returns one
// "path: word" line per match, so comparing with "" prints exactly what was found and where. A
// `root` that does not exist throws, so a wrong path cannot pass as a tree without matches.
std::string grep_tree(const fs::path& root, const std::vector<std::string>& words) {
  std::string found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    for (const auto& w : words) {
      if (ss.str().find(w) != std::string::npos) found += e.path().string() + ": " + w + "\n";
    }
  }
  return found;
}

// gtest builds a new fixture for each test, so each has its own account id and an empty password
// store. The machines of one test share that store and, unless given another id, that account.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_credential_store_for_tests(store);
    // Set before any Machine is built, because a Machine takes its config by value: a later change
    // would not reach its service.
    config.debounce_ms = 50;
  }
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  ScheduleConfig config;
  TenantId account = new_uuid_v7();
};

TEST_F(SyncCommands, TwoMachinesThroughAWebDavServer) {
  // Declared before the machines and so destroyed after them: both services are stopped while the
  // server object still exists.
  test::RcloneServer server;
  const Json target = {{"kind", "webdav"}, {"address", server.url() + "valtrix"}, {"user", test::RcloneServer::kUser}};
  Machine desk(account, config);
  Machine laptop(account, config);

  Json tried = desk.ok("cmd_sync_test", {{"target", target}, {"password", test::RcloneServer::kPassword}});
  EXPECT_EQ(tried, Json({{"ok", true}, {"message", "Connexion réussie."}}));
  // Trying a target reports a refused login as a normal answer with `ok` false. Setting sync up
  // with the same wrong password is a command error instead, as a later test checks.
  Json wrong = desk.ok("cmd_sync_test", {{"target", target}, {"password", "pas le bon"}});
  EXPECT_EQ(wrong, Json({{"ok", false}, {"message", "Le serveur a refusé l'identifiant ou le mot de passe."}}));

  // Written before sync is set up: the first pass must also carry rows that were there already.
  desk.write_note("n1", "Une pensée du bureau");
  const std::int64_t t0 = now_ms();
  Json configured = desk.ok("cmd_sync_configure", {{"target", target}, {"password", test::RcloneServer::kPassword}});
  EXPECT_EQ(configured["kind"], "webdav");
  EXPECT_EQ(configured["user"], test::RcloneServer::kUser);
  Json first = desk.settled(t0);
  EXPECT_FALSE(first["message"].is_string()) << first.dump();
  // Zero pending is what shows that the note left this machine; the absence of a message alone
  // would not.
  EXPECT_EQ(first["pendingChanges"], 0);

  // The second machine reuses the password it is given once; it is in the credential store only.
  laptop.ok("cmd_sync_configure", {{"target", target}, {"password", test::RcloneServer::kPassword}});
  // The older `t0` is enough here: the laptop had no pass before this set-up.
  laptop.settled(t0);
  EXPECT_EQ(laptop.note("n1"), "Une pensée du bureau");

  // An edit on the laptop reaches the desk after a pass on each side.
  laptop.write_note("n2", "Écrit en voyage");
  const std::int64_t t1 = now_ms();
  // The laptop's pass must end before the desk's starts, otherwise the desk could read the server
  // before n2 is on it.
  laptop.ok("cmd_sync_now");
  laptop.settled(t1);
  desk.ok("cmd_sync_now");
  desk.settled(t1);
  EXPECT_EQ(desk.note("n2"), "Écrit en voyage");

  // Looks for the note texts, the title prefix and the password in what the server stored. The
  // accented words are compared as the bytes of this source file.
  EXPECT_EQ(grep_tree(server.served(), {"pensée", "voyage", "Titre", test::RcloneServer::kPassword}), "");
  // The fixture's folder holds the `auth` folder as well as the database, so the key files are
  // searched too.
  EXPECT_EQ(grep_tree(desk.db.folder(), {test::RcloneServer::kPassword}), "");
  auto kept = dav::read_password(sync_password_id(TenantContext{desk.db.pool(), account}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->view(), test::RcloneServer::kPassword);

  Json off = desk.ok("cmd_sync_disable");
  EXPECT_EQ(off["enabled"], false);
  // Turning sync off must also remove the stored password, not just stop the passes.
  EXPECT_FALSE(dav::read_password(sync_password_id(TenantContext{desk.db.pool(), account})));
  EXPECT_EQ(desk.err("cmd_sync_now")["kind"], "NotSetUp");
}

// An account too large for one chunk goes to the WebDAV server as a snapshot in several, sent
// several at once; the second machine reads them several at once and has every note.
TEST_F(SyncCommands, ALargeAccountGoesInChunksThroughAWebDavServer) {
  test::RcloneServer server;
  const Json target = {{"kind", "webdav"}, {"address", server.url() + "valtrix"}, {"user", test::RcloneServer::kUser}};
  Machine desk(account, config);
  Machine laptop(account, config);
  // Each text is the hex of 1,536 random bytes, 3,072 characters, so 2,500 notes make about 7.7
  // million characters. Random content also gives each note a text of its own for the comparisons
  // at the end.
  desk.sql(
      "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < 2500) INSERT INTO nuvra_notes (id, "
      "tenant_id, title, content_md, content_text, created_at, updated_at) SELECT 'long-' || n, :thex, 'Titre ' || "
      "n, hex(randomblob(1536)), 'texte', 1, 1 FROM i");
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", target}, {"password", test::RcloneServer::kPassword}});
  Json first = desk.settled(t0);
  EXPECT_FALSE(first["message"].is_string()) << first.dump();
  std::size_t chunks = 0;
  for (const auto& e : fs::recursive_directory_iterator(server.served() / "valtrix" / "chunks"))
    chunks += e.is_regular_file() ? 1 : 0;
  // Proves that the snapshot was really split. If the chunk size grows past what these notes fill,
  // the test needs more notes, not a lower bound.
  EXPECT_GE(chunks, 3u);

  laptop.ok("cmd_sync_configure", {{"target", target}, {"password", test::RcloneServer::kPassword}});
  Json joined = laptop.settled(t0);
  EXPECT_FALSE(joined["message"].is_string()) << joined.dump();
  auto conn = TenantContext{laptop.db.pool(), account}.conn();
  // The outer result tells whether the query worked and the inner optional whether a row came
  // back, hence the double check and the double dereference below.
  auto count = conn->query_one("SELECT count(*) FROM nuvra_notes WHERE id LIKE 'long-%'", db::Params{},
                               [](const db::Row& row) { return row.int64(0); });
  ASSERT_TRUE(count && *count);
  EXPECT_EQ(**count, 2500);
  EXPECT_EQ(laptop.note("long-1234"), desk.note("long-1234"));
  EXPECT_EQ(grep_tree(server.served(), {"Titre 1234", *desk.note("long-1234")}), "");
}

TEST_F(SyncCommands, AFolderAndAServerGoneMeanwhile) {
  test::TempDir shared;
  Machine desk(account, config);
  Machine laptop(account, config);
  const Json target = {{"kind", "folder"}, {"folder", shared.path()}};
  const std::int64_t t0 = now_ms();
  desk.write_note("n1", "Sur la clé");
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.settled(t0);
  laptop.ok("cmd_sync_configure", {{"target", target}});
  laptop.settled(t0);
  EXPECT_EQ(laptop.note("n1"), "Sur la clé");
  EXPECT_EQ(grep_tree(shared.path(), {"clé", "Titre"}), "");

  // The key pulled out: the pass fails with its message, the note waits, nothing is lost.
  const fs::path moved = fs::path(shared.path()).parent_path() / (fs::path(shared.path()).filename().string() + "-x");
  fs::rename(shared.path(), moved);
  desk.write_note("n2", "Pendant l'absence");
  const std::int64_t t1 = now_ms();
  desk.ok("cmd_sync_now");
  Json failed = desk.settled(t1);
  ASSERT_TRUE(failed["message"].is_string()) << failed.dump();
  // The sentence includes the delay before the next try, so a change to that first delay changes
  // this text too.
  EXPECT_EQ(failed["message"],
            "Le serveur ou le dossier de synchronisation est injoignable. Aucune donnée n'est perdue : les "
            "modifications attendent sur cet appareil. Nouvel essai dans 10 s.");
  EXPECT_GT(failed["pendingChanges"].get<std::int64_t>(), 0);
  // Back under the name `shared` still holds, before the machines and then `shared` are destroyed.
  fs::rename(moved, shared.path());
}

// A cell edited on both machines: each lists it for its workbook (the place, the value that lost
// and its machine, the value kept), and once settled on one it leaves the other's list too.
TEST_F(SyncCommands, ACellEditedOnBothMachinesIsListedForItsWorkbookUntilSettled) {
  test::TempDir shared;
  Machine desk(account, config);
  Machine laptop(account, config);
  const Json target = {{"kind", "folder"}, {"folder", shared.path()}};
  desk.sql(
      "INSERT INTO celva_spreadsheets (id, tenant_id, name, created_at, updated_at) VALUES ('b', :thex, "
      "'Budget', 1, 1)");
  desk.sql(
      "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) "
      "VALUES ('s1', 'b', :thex, 'Feuille 1', 0, 1, 1)");
  desk.sql(
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, created_at, updated_at) VALUES ('s1', "
      ":thex, 2, 1, 'départ', 1, 1)");
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.settled(t0);
  laptop.ok("cmd_sync_configure", {{"target", target}});
  laptop.settled(t0);
  EXPECT_EQ(laptop.ok("cmd_sync_cell_conflicts", {{"spreadsheetId", "b"}}), Json::array());

  // Both edits fall between two syncs, the desk's first. That order decides the outcome:
  // "portable" is the later value and stays, "bureau" becomes the listed one.
  desk.sql("UPDATE celva_cells SET value = 'bureau' WHERE sheet_id = 's1' AND tenant_id = :thex");
  laptop.sql("UPDATE celva_cells SET value = 'portable' WHERE sheet_id = 's1' AND tenant_id = :thex");
  // The desk sends "bureau"; the laptop meets it with its own edit still waiting, keeps "portable"
  // and records the conflict; the desk's second pass brings both back. With two passes the desk
  // would not know of the conflict yet.
  for (Machine* m : {&desk, &laptop, &desk}) {
    // Taken anew for each pass: with one shared bound, the desk's second wait could be satisfied
    // by its first pass.
    const std::int64_t t = now_ms();
    m->ok("cmd_sync_now");
    m->settled(t);
  }
  Json on_desk = desk.ok("cmd_sync_cell_conflicts", {{"spreadsheetId", "b"}});
  ASSERT_EQ(on_desk.size(), 1u) << on_desk.dump();
  // Whole entries are compared, id, machine and time included: both lists show the same conflict,
  // not one made separately on each side.
  EXPECT_EQ(laptop.ok("cmd_sync_cell_conflicts", {{"spreadsheetId", "b"}}), on_desk);
  const Json& c = on_desk[0];
  EXPECT_EQ(c["sheetId"], "s1");
  EXPECT_EQ(c["sheetName"], "Feuille 1");
  // No row was inserted in this sheet, so the cell shows at its stored key. In a sheet with a
  // layout the listed row can differ from the key.
  EXPECT_EQ(c["row"], 2);
  EXPECT_EQ(c["col"], 1);
  EXPECT_EQ(c["value"], "bureau");  // the later edit, the laptop's, stayed in the cell
  EXPECT_EQ(c["current"], "portable");
  EXPECT_FALSE(c["device"].get<std::string>().empty());
  EXPECT_GT(c["createdAt"].get<std::int64_t>(), 0);
  EXPECT_EQ(laptop.ok("cmd_sync_cell_conflicts", {{"spreadsheetId", "autre"}}), Json::array());

  laptop.ok("cmd_sync_resolve_conflict", {{"id", c["id"]}});
  // Settling the same conflict twice is an error, not a silent success.
  EXPECT_EQ(laptop.err("cmd_sync_resolve_conflict", {{"id", c["id"]}})["kind"], "InvalidInput");
  // The laptop goes first because it settled the conflict: its pass has to send that before the
  // desk's pass can read it.
  for (Machine* m : {&laptop, &desk}) {
    const std::int64_t t = now_ms();
    m->ok("cmd_sync_now");
    m->settled(t);
  }
  EXPECT_EQ(desk.ok("cmd_sync_cell_conflicts", {{"spreadsheetId", "b"}}), Json::array());
}

TEST_F(SyncCommands, ASecondMachineJoinsWithTheAccountsPassword) {
  test::TempDir shared;
  const Json target = {{"kind", "folder"}, {"folder", shared.path()}};
  Machine desk(account, config);
  desk.write_note("n1", "Avant l'arrivée du portable");
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.settled(t0);

  // A machine with no account yet: no session, an empty data folder.
  test::TempDir home;
  // Only an AuthState is registered, with no SyncService and no tenant: joining has to work before
  // any of these exist.
  test::ModuleCommands newcomer;
  auto auth = std::make_shared<AuthState>(fs::path(home.path()) / "auth", fs::path(home.path()) / "valtrix.db");
  newcomer.states().manage(auth);
  Json wrong =
      newcomer.err("cmd_sync_join", {{"target", target}, {"secret", "pas le mot de passe"}, {"recoveryPhrase", false}});
  EXPECT_EQ(wrong["kind"], "WrongSecret");
  // A wrong secret must not leave a database behind, or the next try would not start from an empty
  // machine.
  EXPECT_FALSE(fs::exists(fs::path(home.path()) / "valtrix.db"));

  Json joined = newcomer.ok("cmd_sync_join",
                            {{"target", target}, {"secret", "mot de passe du compte"}, {"recoveryPhrase", false}});
  EXPECT_EQ(joined["tenant"], tenant_hex(account));
  EXPECT_GT(joined["rowsApplied"].get<std::int64_t>(), 0);
  EXPECT_TRUE(fs::exists(fs::path(home.path()) / "auth" / kKeyEnvelopesFile));
  // Refused although the secret is right: this machine now holds an account, and a second join
  // must not write over it.
  Json again = newcomer.err("cmd_sync_join",
                            {{"target", target}, {"secret", "mot de passe du compte"}, {"recoveryPhrase", false}});
  EXPECT_EQ(again["kind"], "AlreadyInitialized");
}

TEST_F(SyncCommands, SyncStartsWhenASessionOpensAndStopsAtLogout) {
  test::TempDir shared;
  const Json target = {{"kind", "folder"}, {"folder", shared.path()}};
  Machine desk(account, config);
  Machine laptop(account, config);
  // Ties the desk's service to its login and logout hooks, so it has to come before they are
  // fired. The laptop does not follow its sessions and is driven by commands alone.
  follow_sessions(desk.service, desk.auth);
  const TenantContext ctx{desk.db.pool(), account};
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.settled(t0);
  laptop.ok("cmd_sync_configure", {{"target", target}});
  laptop.settled(t0);

  // Fires the hooks alone; the session opened by the constructor still gives the tenant and the
  // database used below.
  desk.auth->logout_hooks().fire();
  EXPECT_FALSE(desk.service->view(ctx)->last_sync_at);  // no runner any more
  // Meanwhile a migration rebuilt the notes' table, which drops its triggers.
  ASSERT_TRUE(desk.db.conn().execute("DROP TRIGGER sync_capture_nuvra_notes_insert").has_value());

  // The next session: capture made whole before its first write, and sync on, with no status asked
  // by the window.
  desk.auth->login_hooks().fire();
  // Follows the hooks directly, so the dropped trigger must be back by the time they return.
  // Otherwise this insert would go unrecorded and never be sent.
  desk.write_note("n2", "Écrit dès l'ouverture");
  desk.service->demand();
  bool sent = false;
  // Asks the service and not the status command, so that the command cannot be what starts sync.
  // `last_sync_at` was empty after the logout, so any value comes from the new session.
  for (int i = 0; i < 400 && !sent; ++i) {
    auto v = desk.service->view(ctx);
    sent = v && v->last_sync_at && !v->running && v->pending_changes == 0;
    if (!sent) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(sent) << "no pass after the login";
  const std::int64_t t1 = now_ms();
  laptop.ok("cmd_sync_now");
  laptop.settled(t1);
  // The check that matters for the trigger: an insert that was not captured would also leave zero
  // pending changes, but the laptop would never get the note.
  EXPECT_EQ(laptop.note("n2"), "Écrit dès l'ouverture");
}

// What the first launch's join form says when it cannot join, each with nothing written here.
TEST_F(SyncCommands, AJoinThatCannotBeMadeSaysWhyAndWritesNothing) {
  test::TempDir shared;
  const Json folder = {{"kind", "folder"}, {"folder", shared.path()}};
  Machine desk(account, config);
  test::TempDir empty;
  test::RcloneServer server;
  const Json webdav = {{"kind", "webdav"}, {"address", server.url() + "valtrix"}, {"user", test::RcloneServer::kUser}};
  // The address was read while the server ran, so it is well formed and nothing answers there any
  // more.
  server.stop();
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", folder}});
  desk.settled(t0);

  struct Case {
    const char* what;
    Json args;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"a wrong password",
       {{"target", folder}, {"secret", "pas le mot de passe"}, {"recoveryPhrase", false}},
       "WrongSecret",
       "Ce mot de passe (ou cette phrase) n'ouvre pas le compte de cet emplacement : vérifiez-le, tel qu'il est sur "
       "le premier ordinateur."},
      {"a folder with no account",
       {{"target", {{"kind", "folder"}, {"folder", empty.path()}}},
        {"secret", "mot de passe du compte"},
        {"recoveryPhrase", false}},
       "NotSetUp",
       "Rien à rejoindre ici : cet emplacement ne contient aucun compte synchronisé. Activez d'abord la "
       "synchronisation sur le premier ordinateur, vers ce même dossier ou serveur."},
      {"a server that does not answer",
       {{"target", webdav},
        {"password", test::RcloneServer::kPassword},
        {"secret", "mot de passe du compte"},
        {"recoveryPhrase", false}},
       "Target",
       "Le serveur ou le dossier de synchronisation est injoignable."},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that a file written by one cannot change the answer to the next
    // or be blamed on it.
    test::TempDir home;
    test::ModuleCommands newcomer;
    newcomer.states().manage(
        std::make_shared<AuthState>(fs::path(home.path()) / "auth", fs::path(home.path()) / "valtrix.db"));
    Json e = newcomer.err("cmd_sync_join", c.args);
    EXPECT_EQ(e["kind"], c.kind) << c.what;
    EXPECT_EQ(e["message"], c.message) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "valtrix.db")) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "auth" / kKeyEnvelopesFile)) << c.what;
  }
}

// A note edited on both machines between two syncs: the later text stays, the other is listed on
// both machines with the note's id until it is settled on one of them.
TEST_F(SyncCommands, ATextEditedOnBothMachinesIsListedUntilSettled) {
  test::TempDir shared;
  const Json target = {{"kind", "folder"}, {"folder", shared.path()}};
  Machine desk(account, config);
  Machine laptop(account, config);
  desk.write_note("n1", "Premier jet");
  const std::int64_t t0 = now_ms();
  desk.ok("cmd_sync_configure", {{"target", target}});
  desk.settled(t0);
  laptop.ok("cmd_sync_configure", {{"target", target}});
  laptop.settled(t0);
  ASSERT_EQ(laptop.note("n1"), "Premier jet");
  EXPECT_EQ(laptop.ok("cmd_sync_conflicts"), Json::array());

  // A failed assertion here leaves the lambda but not the test, which goes on to the checks below.
  const auto edit = [](Machine& m, const std::string& text) {
    auto conn = TenantContext{m.db.pool(), m.tenant()}.conn();
    ASSERT_TRUE(
        conn->execute("UPDATE nuvra_notes SET content_md = :c WHERE id = 'n1' AND tenant_id = :thex", {{":c", text}}));
  };
  // One pass that must succeed, returning its status. It uses EXPECT because a lambda that returns
  // a value cannot use ASSERT.
  const auto round = [](Machine& m) {
    const std::int64_t t = now_ms();
    m.ok("cmd_sync_now");
    Json s = m.settled(t);
    EXPECT_FALSE(s["message"].is_string()) << s.dump();
    return s;
  };
  edit(desk, "Version du bureau");
  std::this_thread::sleep_for(5ms);  // the laptop's edit is the later one
  edit(laptop, "Version du portable");
  // The desk sends first, so the laptop meets the other text while its own edit is still unsent.
  round(desk);
  Json seen = round(laptop);
  EXPECT_EQ(seen["openConflicts"], 1);
  EXPECT_EQ(laptop.note("n1"), "Version du portable");

  Json listed = laptop.ok("cmd_sync_conflicts");
  ASSERT_EQ(listed.size(), 1U) << listed.dump();
  EXPECT_EQ(listed[0]["table"], "nuvra_notes");
  EXPECT_EQ(listed[0]["rowId"], "n1");
  EXPECT_EQ(listed[0]["text"], "Version du bureau");
  EXPECT_TRUE(listed[0]["name"].get<std::string>().starts_with("conflit — ")) << listed.dump();

  // The desk takes the later text and the same conflict.
  round(desk);
  EXPECT_EQ(desk.note("n1"), "Version du portable");
  Json on_desk = desk.ok("cmd_sync_conflicts");
  ASSERT_EQ(on_desk.size(), 1U);
  // The same id on both sides: the conflict travelled with the data, which is what lets settling
  // it on one machine remove it from the other.
  EXPECT_EQ(on_desk[0]["id"], listed[0]["id"]);

  // Settled on the laptop: gone from both lists after a round on each side.
  laptop.ok("cmd_sync_resolve_conflict", {{"id", listed[0]["id"]}});
  // Gone from the laptop's list at once, before any pass.
  EXPECT_EQ(laptop.ok("cmd_sync_conflicts"), Json::array());
  Json again = laptop.err("cmd_sync_resolve_conflict", {{"id", listed[0]["id"]}});
  EXPECT_EQ(again["message"], "Ce conflit n'existe plus : il a déjà été réglé.");
  round(laptop);
  Json after = round(desk);
  EXPECT_EQ(desk.ok("cmd_sync_conflicts"), Json::array());
  EXPECT_EQ(after["openConflicts"], 0);
}

TEST_F(SyncCommands, WhatAWrongChoiceAnswers) {
  Machine desk(account, config);
  struct Case {
    Json args;
    std::string kind;
    std::string message;
  };
  // The case with neither user nor password gets the message about the user, so that field is
  // checked first. A relative path is InvalidInput, while a full path that leads nowhere is a
  // Target error.
  const Case cases[] = {
      {{{"target", {{"kind", "folder"}, {"folder", "relatif/dossier"}}}},
       "InvalidInput",
       "Choisissez un dossier (un chemin complet)."},
      {{{"target", {{"kind", "folder"}, {"folder", "/nulle/part/ici"}}}},
       "Target",
       "Le dossier de synchronisation est introuvable."},
      {{{"target", {{"kind", "webdav"}, {"address", "http://stockage.example/dav"}, {"user", "u"}}}, {"password", "p"}},
       "Target",
       "Adresse refusée : une adresse https:// est demandée (http:// seulement vers cet ordinateur)."},
      {{{"target", {{"kind", "webdav"}, {"address", "https://stockage.example/dav"}, {"user", "u"}}}},
       "InvalidInput",
       "Indiquez le mot de passe du serveur WebDAV."},
      {{{"target", {{"kind", "webdav"}, {"address", "https://stockage.example/dav"}}}},
       "InvalidInput",
       "Indiquez l'identifiant du serveur WebDAV."},
      {{{"target", {{"kind", "ftp"}}}}, "InvalidInput", "Choisissez un dossier ou un serveur WebDAV."},
  };
  for (const auto& c : cases) {
    Json e = desk.err("cmd_sync_configure", c.args);
    EXPECT_EQ(e["kind"], c.kind) << c.args.dump();
    EXPECT_EQ(e["message"], c.message) << c.args.dump();
  }
  // One machine went through all the cases, so this shows that none of the refusals left a target
  // configured.
  Json status = desk.ok("cmd_sync_status");
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(desk.err("cmd_sync_now")["kind"], "NotSetUp");
}

// A place that cannot take this account refuses the set-up in the settings' words, whatever the
// target or the engine said for the log, and leaves sync off.
TEST_F(SyncCommands, APlaceThatCannotBeUsedIsRefusedInTheUsersWords) {
  test::TempDir room;
  const fs::path file = fs::path(room.path()) / "un-fichier";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // used as a target.
  std::ofstream(file) << "pas un dossier";
  const fs::path theirs = fs::path(room.path()) / "autre-compte";
  fs::create_directories(theirs);
  {
    // This machine has the same keys as the desk and differs by its account id alone, so the
    // refusal below rests on the id, not on a key that fails to open. The block ends its service
    // before the desk tries the folder.
    Machine stranger(new_uuid_v7(), config);
    stranger.ok("cmd_sync_configure", {{"target", {{"kind", "folder"}, {"folder", theirs.string()}}}});
  }
  test::RcloneServer server;
  const Json webdav = {{"kind", "webdav"}, {"address", server.url() + "valtrix"}, {"user", test::RcloneServer::kUser}};
  // A second server, stopped after its address is read: the refused login needs one that answers,
  // the last case one that does not.
  test::RcloneServer stopped;
  const Json gone = {{"kind", "webdav"}, {"address", stopped.url() + "valtrix"}, {"user", test::RcloneServer::kUser}};
  stopped.stop();
  Machine desk(account, config);
  struct Case {
    const char* what;
    Json args;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"a file, not a folder",
       {{"target", {{"kind", "folder"}, {"folder", file.string()}}}},
       "Target",
       "Ce chemin mène à un fichier, pas à un dossier : choisissez un dossier."},
      {"another account's folder",
       {{"target", {{"kind", "folder"}, {"folder", theirs.string()}}}},
       "OtherAccount",
       "Cet emplacement contient déjà les données chiffrées d'un autre compte : choisissez un autre dossier ou serveur."},
      {"a login the server refuses",
       {{"target", webdav}, {"password", "pas le bon"}},
       "Target",
       "Le serveur a refusé l'identifiant ou le mot de passe."},
      {"a server that does not answer",
       {{"target", gone}, {"password", test::RcloneServer::kPassword}},
       "Target",
       "Le serveur ou le dossier de synchronisation est injoignable."},
  };
  for (const auto& c : cases) {
    Json e = desk.err("cmd_sync_configure", c.args);
    EXPECT_EQ(e["kind"], c.kind) << c.what;
    EXPECT_EQ(e["message"], c.message) << c.what;
  }
  EXPECT_EQ(desk.ok("cmd_sync_status")["configured"], false);
}

}  // namespace
}  // namespace vx::sync
