/*
 * Follows encrypted backups from writing to restoring: file layout, refusal of altered or
 * malformed files, destination rules, and the naming and pruning of automatic backups. The Backups
 * suite creates one account and one backup file up front and shares them through static pointers,
 * while each test restores into folders of its own. The shared source is not read-only, since one
 * test adds and deletes rows in it, so checks on the first backup file must rely on what that file
 * held when written. The reader, writer and naming tests need no account and build their files or
 * names by hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "auth/backup/backup_format.hpp"
#include "auth/backup/backup_ops.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/key_files.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/accounts.hpp"
#include "auth/session/users.hpp"
#include "auth/store/lineage.hpp"
#include "db/installation.hpp"
#include "db/tenant.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a missing file shows up
// later, in the size or parse checks.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, std::span<const std::uint8_t> b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A view, not a copy: the string must outlive the span. In as_span(kPassword) the temporary string
// lives until the end of the full expression, long enough for the call that takes the span.
std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr const char* kPassword = "mot de passe";
// 15 characters. In a plain SQLite file they are followed by a zero byte, which is why the
// comparisons take 15 bytes and not 16.
constexpr const char* kSqliteMagic = "SQLite format 3";

// One account with a little data, backed up once; fresh data folders to restore into.
class Backups : public ::testing::Test {
 protected:
  // Runs once for the suite. The lineage row (document d2, origin d1) has to be recorded before
  // the backup is written, as the round trip looks for it in the restored copy.
  static void SetUpTestSuite() {
    suite_dir = new test::TempDir();
    source = new AuthState(fs::path(suite_dir->path()) / "src/auth", fs::path(suite_dir->path()) / "src/valtrix.db");
    // A creation remembered from another suite of the same process, with equal inputs, would be
    // answered without making any files here.
    clear_recent_creations();
    auto created = create_user(*source, "alice@exemple.fr", "Alice", SecretString(std::string(kPassword)));
    ASSERT_TRUE(created) << created.error().display();
    phrase = new std::string(created->recovery_phrase);
    profile = new UserProfile(created->profile);
    auto ctx = source->tenant_context();
    auto conn = ctx->conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(record_lineage(*conn, "scribo", "d2", "d1", "conseil"));
    auto id = read_installation_id(conn->connection());
    // Two questions in one: whether the read succeeded, then whether an id was stored.
    ASSERT_TRUE(id && *id);
    source_installation = new InstallationId(**id);
    // The "out" folder does not exist yet; create_backup has to make it.
    backup_path = new fs::path(fs::path(suite_dir->path()) / "out" / "save.valtrix-backup");
    auto b = create_backup(*source, backup_path->string());
    ASSERT_TRUE(b) << b.error().display();
  }
  // The source goes before suite_dir, because its database lies inside that folder.
  static void TearDownTestSuite() {
    delete source;
    delete phrase;
    delete profile;
    delete source_installation;
    delete backup_path;
    delete suite_dir;
  }

  // Only names the paths and creates no folder, which lets the refusal tests check that nothing
  // appeared there. Names must differ within a test if its restores are to stay apart.
  AuthState fresh(const std::string& name) {
    return AuthState(fs::path(dir.path()) / name / "auth", fs::path(dir.path()) / name / "valtrix.db");
  }

  // Shared by the suite and owned through these pointers from set-up to tear-down; `dir` below is
  // new for each test.
  static test::TempDir* suite_dir;
  static AuthState* source;
  static std::string* phrase;
  static UserProfile* profile;
  static InstallationId* source_installation;
  static fs::path* backup_path;
  test::TempDir dir;
};
test::TempDir* Backups::suite_dir = nullptr;
AuthState* Backups::source = nullptr;
std::string* Backups::phrase = nullptr;
UserProfile* Backups::profile = nullptr;
InstallationId* Backups::source_installation = nullptr;
fs::path* Backups::backup_path = nullptr;

TEST_F(Backups, FileLayoutAndInspection) {
  auto bytes = read_bytes(*backup_path);
  auto parsed = parse_backup(bytes);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const auto& h = parsed->header;
  // The 12 fixed bytes are 8 of magic and 4 of header length. Then come the header, the payload,
  // which encryption does not lengthen, and the 16-byte Poly1305 tag.
  EXPECT_EQ(bytes.size(), 12 + parsed->header_bytes.size() + h.payload.size + 16);
  std::string header_text(parsed->header_bytes.begin(), parsed->header_bytes.end());
  // The header is compact JSON. Its exact bytes are authenticated with the payload, so writing it
  // again with other spacing would make the backup impossible to restore.
  EXPECT_EQ(header_text.find_first_of(" \n\t"), std::string::npos);
  EXPECT_EQ(header_text.rfind("{\"format_version\":1,\"created_at\":", 0), 0u);
  EXPECT_NE(header_text.find(",\"app_version\":\""), std::string::npos);
  EXPECT_TRUE(std::regex_match(h.tenant_id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(h.payload.algorithm, "XChaCha20-Poly1305");
  // 48 hex digits are the 24 bytes of an XChaCha20 nonce.
  EXPECT_EQ(h.payload.nonce.size(), 48u);
  // The header carries the Argon2 parameters and both key envelopes, so a restore needs nothing
  // but the file and the password or phrase.
  EXPECT_EQ(*read_argon2_params(source->auth_dir() / kArgon2ParamsFile), h.argon2_params);
  EXPECT_EQ(*read_key_envelopes(source->auth_dir() / kKeyEnvelopesFile), h.key_envelopes);
  // The total is fixed while the header's length is not. The labels take 25 and 33 bytes and leave
  // 96, fewer than the header has, so the header cannot be in there whole.
  EXPECT_EQ(backup_associated_data(h.tenant_id, parsed->header_bytes).size(), 154u);
  EXPECT_EQ(kBackupAdTenantLabel.size(), 25u);
  EXPECT_EQ(kBackupAdHeaderLabel.size(), 33u);

  auto inspected = inspect_backup(*backup_path);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->created_at, h.created_at);
  EXPECT_EQ(inspected->payload_size, h.payload.size);
  EXPECT_EQ(inspected->format_version, 1u);
  // Both interim files are made beside the destination, under names derived from its own, and must
  // be gone after a success.
  EXPECT_FALSE(fs::exists(backup_path->parent_path() / "save.db.tmp"));
  EXPECT_FALSE(fs::exists(backup_path->parent_path() / "save.valtrix-backup.new"));
}

TEST_F(Backups, TheDatabaseCopyIsNeverPlaintext) {
  // The copy that lands beside the destination, and so the payload, is encrypted under the key.
  fs::path copy = fs::path(dir.path()) / "copy.db.tmp";
  ASSERT_TRUE(copy_database(*source->pool(), copy));
  auto on_disk = read_bytes(copy);
  // Guards the slice of 15 bytes below and makes sure there is enough content for the searches to
  // mean something.
  ASSERT_GT(on_disk.size(), 1024u);
  EXPECT_NE(std::string(on_disk.begin(), on_disk.begin() + 15), kSqliteMagic);
  auto db_text = std::string(on_disk.begin(), on_disk.end());
  // In a plain database file, table names and short text values stand readable among the bytes.
  EXPECT_EQ(db_text.find("gardo_users"), std::string::npos);
  EXPECT_EQ(db_text.find("alice@exemple.fr"), std::string::npos);

  auto bytes = read_bytes(*backup_path);
  auto parsed = parse_backup(bytes);
  auto files = read_key_envelopes(source->auth_dir() / kKeyEnvelopesFile);
  auto params = read_argon2_params(source->auth_dir() / kArgon2ParamsFile);
  auto key = unwrap_database_key(*files, *params, "primary", as_span(kPassword));
  ASSERT_TRUE(key);
  // The payload has two layers. Removing the backup's own encryption yields the database file as
  // it was copied, still encrypted, so the SQLite magic must be absent here as well.
  auto plain = open_backup_payload(*parsed, bytes, *key);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->size(), parsed->header.payload.size);
  EXPECT_NE(std::string(plain->data(), plain->data() + 15), kSqliteMagic);
}

TEST_F(Backups, RoundTripIntoAFreshDataFolder) {
  AuthState target = fresh("restored");
  // The last argument says what the secret is: false for the password, true for the recovery
  // phrase.
  auto restored = restore_backup(target, *backup_path, SecretString(std::string(kPassword)), false);
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(*restored, *profile);
  EXPECT_TRUE(target.is_authenticated());
  // The envelopes are restored unchanged, so the password and the phrase of the source both go on
  // working.
  EXPECT_EQ(*read_key_envelopes(target.auth_dir() / kKeyEnvelopesFile),
            *read_key_envelopes(source->auth_dir() / kKeyEnvelopesFile));

  auto ctx = target.tenant_context();
  auto conn = ctx->conn();
  ASSERT_TRUE(conn);
  auto rows = list_lineage(*conn, "scribo");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].origin_id, "d1");
  auto id = read_installation_id(conn->connection());
  ASSERT_TRUE(id && *id);
  // A restored copy is a separate installation; with the same id the two could not be told apart.
  EXPECT_NE(**id, *source_installation);

  // The recovery phrase restores too, into another fresh folder; the old password opens it later.
  AuthState second = fresh("second");
  // The spaces before and the newline after the phrase are ignored, as when it is typed to regain
  // access.
  auto by_phrase = restore_backup(second, *backup_path, SecretString("  " + *phrase + "\n"), true);
  ASSERT_TRUE(by_phrase) << by_phrase.error().display();
  EXPECT_TRUE(login(second, "alice@exemple.fr", SecretString(std::string(kPassword))));
}

// Every row of every table, as text, table by table in rowid order; the installation id aside
// (a restored installation gets its own).
std::string dump_rows(db::Connection& conn) {
  // Leaves out SQLite's internal tables and the declarations of virtual tables. The ordinary
  // tables in which a virtual table keeps its data are still listed.
  auto tables = conn.query_all(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name",
      {}, [](const db::Row& r) -> std::expected<std::string, AppError> { return r.text(0); });
  EXPECT_TRUE(tables);
  std::string out;
  for (const auto& t : *tables) {
    auto cols = conn.query_all("SELECT name FROM pragma_table_info(:t) ORDER BY cid", {{":t", t}},
                               [](const db::Row& r) -> std::expected<std::string, AppError> { return r.text(0); });
    EXPECT_TRUE(cols);
    // quote() renders each value as an SQL literal, which keeps the text '1' apart from the number
    // 1. It also turns NULL into a word; a bare NULL joined with || would make the entire row
    // NULL. The values 1, a and NULL give 1,'a',NULL.
    std::string select = "SELECT quote(" + (*cols)[0] + ")";
    for (std::size_t i = 1; i < cols->size(); ++i) select += " || ',' || quote(" + (*cols)[i] + ")";
    select += " FROM \"" + t + "\"";
    if (t == "app_settings") select += " WHERE key <> 'installation_id'";
    // Sorted by the rendered text, so two databases with the same rows give the same dump whatever
    // order the rows are stored in.
    auto rows = conn.query_all(select + " ORDER BY 1", {},
                               [](const db::Row& r) -> std::expected<std::string, AppError> { return r.text(0); });
    EXPECT_TRUE(rows) << t;
    out += t + "\n";
    for (const auto& r : *rows) out += r + "\n";
  }
  return out;
}

TEST_F(Backups, ARestoredBackupHoldsEveryRowAsItWas) {
  // More data, some of it changed and deleted after writing, so the file has free pages and the
  // log frames to fold in before the image is read.
  auto ctx = source->tenant_context();
  auto conn = ctx->conn();
  ASSERT_TRUE(conn);
  // 300 rows, each with 200 equal letters, running from a to z and round again, so a row that came
  // back with another's text would show.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(record_lineage(*conn, "scribo", "doc-" + std::to_string(i), "origine", std::string(200, 'a' + i % 26)));
  }
  // Matches doc-1, doc-10 to doc-19 and doc-100 to doc-199: 1 + 10 + 100 = 111 rows go and 189 of
  // the new ones stay.
  ASSERT_TRUE(conn->connection().execute("DELETE FROM document_lineage WHERE document_id LIKE 'doc-1%'", {}));
  // Nothing may write to the source between this dump and the backup, or the comparison would fail
  // for a sound copy.
  const std::string before = dump_rows(conn->connection());

  fs::path path = fs::path(dir.path()) / "raw.valtrix-backup";
  auto b = create_backup(*source, path.string());
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "raw.db.tmp"));
  AuthState target = fresh("raw");
  auto restored = restore_backup(target, path, SecretString(std::string(kPassword)), false);
  ASSERT_TRUE(restored) << restored.error().display();
  auto restored_ctx = target.tenant_context();
  auto restored_conn = restored_ctx->conn();
  ASSERT_TRUE(restored_conn);
  EXPECT_EQ(dump_rows(restored_conn->connection()), before);
  // The dump compares rows; this asks SQLite to check the pages and indexes beneath them, and a
  // sound database answers with the single row "ok".
  auto integrity =
      restored_conn->connection().query_one("PRAGMA integrity_check", {}, [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(integrity && *integrity);
  EXPECT_EQ(**integrity, "ok");
}

TEST_F(Backups, StaleLogFilesAreMovedAsideBeforeTheRestoredFileGoesIn) {
  AuthState target = fresh("stale");
  fs::create_directories(target.db_path().parent_path());
  // There is no database file, so the restore is not refused as if the place were taken. Left
  // where they are, these files would be picked up by SQLite as the log of the restored database.
  for (const char* s : {"-wal", "-shm"}) std::ofstream(target.db_path().string() + s) << "left by a crash";
  auto restored = restore_backup(target, *backup_path, SecretString(std::string(kPassword)), false);
  ASSERT_TRUE(restored) << restored.error().display();
  int aside = 0;
  for (const auto& e : fs::directory_iterator(target.db_path().parent_path())) {
    auto n = e.path().filename().string();
    if (std::regex_match(n, std::regex(R"(valtrix\.db\.orphelin-\d+-(wal|shm))"))) ++aside;
  }
  EXPECT_EQ(aside, 2);
  auto conn = target.tenant_context()->conn();
  ASSERT_TRUE(conn);
  EXPECT_EQ(list_lineage(*conn, "scribo")->size(), 1u);
}

TEST_F(Backups, TamperingIsRefusedAtRestoreNotAtInspection) {
  const auto original = read_bytes(*backup_path);
  auto parsed = parse_backup(original);
  ASSERT_TRUE(parsed);
  // A digit of created_at inside the header.
  std::string header(parsed->header_bytes.begin(), parsed->header_bytes.end());
  // The searched text is 13 characters long, so adding 14 skips the first digit of the number and
  // lands on the second.
  std::size_t digit = header.find("\"created_at\":") + 14;
  auto header_edit = original;
  // The header starts at byte 12. A '1' becomes '2' and any other digit becomes '1', so the byte
  // is sure to change and the header stays valid JSON, which inspection needs.
  header_edit[12 + digit] = header_edit[12 + digit] == '1' ? '2' : '1';
  auto payload_edit = original;
  payload_edit[parsed->payload_offset + 100] ^= 0x01;
  auto truncated = original;
  // The missing byte belongs to the tag at the end. The reader asks only for 16 bytes after the
  // header and does not hold the file to its declared payload size, so inspection still passes.
  truncated.pop_back();
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"header byte", header_edit}, {"payload byte", payload_edit}, {"truncated by one byte", truncated}};
  int n = 0;
  for (const auto& [name, bytes] : cases) {
    fs::path p = fs::path(dir.path()) / ("tampered-" + std::to_string(n) + ".valtrix-backup");
    write_bytes(p, bytes);
    // Inspection has no secret and cannot authenticate anything, so what it reports may have been
    // altered until a restore succeeds.
    EXPECT_TRUE(inspect_backup(p)) << name;
    AuthState target = fresh("t" + std::to_string(n++));
    auto r = restore_backup(target, p, SecretString(std::string(kPassword)), false);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), AppError::invalid_input("Sauvegarde corrompue ou altérée (échec d'authentification)")) << name;
    // Authentication comes before the first write: a refused file leaves the target without a
    // database or key folder, ready for another try.
    EXPECT_FALSE(fs::exists(target.db_path())) << name;
    EXPECT_FALSE(fs::exists(target.auth_dir())) << name;
  }
}

// A backup whose header is edited (which breaks only the payload's authentication, checked later).
fs::path with_header(const fs::path& dir, const fs::path& backup, const std::function<void(Json&)>& edit) {
  // The backup must itself be well formed, as its parsed header is the starting point for the
  // edit.
  auto bytes = read_bytes(backup);
  auto parsed = parse_backup(bytes);
  Json h = *parse_json(std::string(parsed->header_bytes.begin(), parsed->header_bytes.end()));
  edit(h);
  std::string text = write_json(h);
  std::vector<std::uint8_t> out(kBackupMagic.begin(), kBackupMagic.end());
  // The edited header may have another length, so the field is written anew, low byte first: 300
  // becomes 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text.size() >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
  // Payload and tag are copied as they were, from the old offset to the end of the file.
  out.insert(out.end(), bytes.begin() + static_cast<long>(parsed->payload_offset), bytes.end());
  // Counts across calls, so two edited files in the same folder do not overwrite each other.
  static int n = 0;
  fs::path p = dir / ("edited-" + std::to_string(n++) + ".valtrix-backup");
  write_bytes(p, out);
  return p;
}

TEST_F(Backups, RestoreRefusals) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    std::string secret;
    bool use_recovery;
    AppError want;
  };
  // A null edit uses the shared backup untouched. An edited header also breaks the payload's
  // authentication, so getting these messages shows that envelopes, parameters and nonce are
  // checked before it. Of the two nonces, 47 digits cannot be split into bytes, while 46 decode
  // well but give 23 bytes, one short of the 24 needed.
  const Case cases[] = {
      {"password with a trailing space", nullptr, std::string(kPassword) + " ", false,
       AppError::invalid_input("Mot de passe incorrect pour cette sauvegarde")},
      {"a password given as phrase", nullptr, kPassword, true,
       AppError::invalid_input("Phrase de récupération incorrecte pour cette sauvegarde")},
      {"no recovery envelope", [](Json& h) { h["key_envelopes"]["envelopes"].erase(1); }, *phrase, true,
       AppError::invalid_input("sauvegarde invalide : enveloppe manquante")},
      // Written as they stand, these records would lock the restored installation.
      {"envelopes of version 7", [](Json& h) { h["key_envelopes"]["version"] = 7; }, kPassword, false,
       AppError::invalid_input("Version de format de fichier params non supportée: 7 (attendu 1)")},
      {"lower-case algorithm", [](Json& h) { h["argon2_params"]["algorithm"] = "argon2id"; }, kPassword, false,
       AppError::invalid_input("Algorithme inconnu: argon2id (attendu 'Argon2id')")},
      {"huge memory cost", [](Json& h) { h["argon2_params"]["memory_cost"] = 4294967295u; }, kPassword, false,
       AppError::crypto("Invalid Argon2 parameters: Memory cost is too large")},
      {"payload nonce of 47 digits",
       [](Json& h) { h["payload"]["nonce"] = h["payload"]["nonce"].get<std::string>().substr(0, 47); }, kPassword,
       false, AppError::invalid_input("nonce de backup invalide: Odd number of digits")},
      {"payload nonce of 23 bytes",
       [](Json& h) { h["payload"]["nonce"] = h["payload"]["nonce"].get<std::string>().substr(0, 46); }, kPassword,
       false, AppError::invalid_input("nonce de backup invalide")},
  };
  for (const auto& c : cases) {
    fs::path p = c.edit ? with_header(dir.path(), *backup_path, c.edit) : *backup_path;
    // The loop variable is a reference into the array, so the pointer difference is the row number
    // and each case gets its own folder.
    AuthState target = fresh(std::string("r-") + std::to_string(&c - cases));
    auto r = restore_backup(target, p, SecretString(c.secret), c.use_recovery);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << r.error().display();
    EXPECT_FALSE(fs::exists(target.db_path())) << c.name;
    EXPECT_FALSE(fs::exists(target.auth_dir())) << c.name;
  }

  // A database, or a folder of that name, is never replaced.
  AuthState occupied = fresh("occupied");
  fs::create_directories(occupied.db_path());
  auto r = restore_backup(occupied, *backup_path, SecretString(std::string(kPassword)), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::InvalidInput);
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(r.error().message.rfind("Une base VALTRIX existe déjà sur ce poste.", 0), 0u);
}

TEST(BackupReader, FileChecksInOrder) {
  // The declared length h is written as given and need not match the header. `total` pads with
  // zeros but does not cut: with H = 0 and total 12 the result is 14 bytes, 8 + 4 and the default
  // "{}".
  auto file = [](std::string magic, std::uint32_t h, std::size_t total, std::string header = "{}") {
    std::vector<std::uint8_t> b(magic.begin(), magic.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
    b.insert(b.end(), header.begin(), header.end());
    b.resize(std::max(total, b.size()), 0);
    return b;
  };
  // Deliberately unusual but accepted, as the last check shows: the Argon2 parameters are an array
  // instead of an object, and the payload has an unknown field.
  const std::string good =
      R"({"format_version":1,"created_at":5,"app_version":"x","tenant_id":"t","argon2_params":[1,"Argon2id",19,8,1,1,32],"key_envelopes":{"version":7,"envelopes":[]},"payload":{"algorithm":"a","nonce":"n","size":3,"extra":true}})";
  const std::string v2 = std::regex_replace(good, std::regex("\"format_version\":1"), "\"format_version\":2");
  // Cuts just before the payload field and closes the object again, so the JSON stays valid and
  // only the field is missing.
  const std::string no_payload = good.substr(0, good.find(",\"payload\"")) + "}";
  const auto h = static_cast<std::uint32_t>(good.size());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // Each row passes the checks before the one it names. A length of 1048577 is refused as a bad
  // header although the file is also too short, so the limit comes before the size. With 1048576
  // the length is allowed, and 1048603 bytes is 12 + 1048576 + 15, one byte too few for the tag.
  const Case cases[] = {
      {"11 bytes", std::vector<std::uint8_t>(11, 'V'), "fichier de backup tronqué"},
      {"magic differs in its last byte", file("VLXBKP02", h, 200, good),
       "Ce fichier n'est pas une sauvegarde VALTRIX (.valtrix-backup)"},
      {"H = 0", file("VLXBKP01", 0, 12), "header de backup invalide"},
      {"H above 1 MiB", file("VLXBKP01", 1048577, 12), "header de backup invalide"},
      {"H = 1 MiB, file too short", file("VLXBKP01", 1048576, 1048603), "fichier de backup tronqué"},
      {"no room for the tag", file("VLXBKP01", h, 12 + h + 15, good), "fichier de backup tronqué"},
      {"format version 2", file("VLXBKP01", h + 0, 12 + h + 16, v2),
       "Version de backup 2 non supportée par cette version d'VALTRIX"},
      {"header without payload",
       file("VLXBKP01", static_cast<std::uint32_t>(no_payload.size()), 12 + no_payload.size() + 16, no_payload),
       "header de backup illisible: missing field `payload`"},
  };
  for (const auto& c : cases) {
    auto r = parse_backup(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), AppError::invalid_input(c.message)) << c.name;
  }
  // Exactly 12 + H + 16 bytes pass; envelopes of version 7 are not the header reader's concern.
  auto ok = parse_backup(file("VLXBKP01", h, 12 + h + 16, good));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->payload_offset, 12 + h);
  EXPECT_EQ(ok->header.key_envelopes.version, 7u);
}

TEST(BackupReader, SizeCaps) {
  test::TempDir dir;
  fs::path p = fs::path(dir.path()) / "big.valtrix-backup";
  {
    std::ofstream(p) << "x";
  }
  fs::resize_file(p, kBackupFileMax + 1);  // sparse
  // One "x" followed by zeros is no backup, yet the error is about size: the cap applies before
  // the content is looked at.
  auto r = inspect_backup(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            AppError::invalid_input("Base trop volumineuse pour le backup v1 (537919553 bytes, max 537919552) — le "
                                    "découpage arrivera avec la tranche 2"));
  fs::resize_file(p, 10);
  // The limit is inclusive: 10 bytes pass under a cap of 10 and fail under 9.
  EXPECT_TRUE(read_capped(p, 10));
  EXPECT_FALSE(read_capped(p, 9));
  const fs::path none = fs::path(dir.path()) / "none";
  EXPECT_EQ(read_capped(none, 10).error(), AppError::not_found("le fichier « " + none.string() + " » n'existe pas"));
}

TEST(BackupWriter, DestinationRulesAndSession) {
  test::TempDir dir;
  AuthState none(fs::path(dir.path()) / "auth", fs::path(dir.path()) / "valtrix.db");
  // There is no session here either, but the path is reported, so the destination is checked
  // first. The call after the loop has an absolute path and gets as far as the session check.
  for (const char* dest : {"", "save.valtrix-backup", "rel/save.valtrix-backup"}) {
    auto r = create_backup(none, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid_input("Chemin de destination invalide (absolu requis)")) << dest;
  }
  auto no_session = create_backup(none, (fs::path(dir.path()) / "x.valtrix-backup").string());
  EXPECT_EQ(no_session.error(), AppError::permission_denied("Session requise — utilisateur non authentifié"));
  // The last extension is replaced, or one is added where there is none, so these three
  // destinations share the same interim names.
  const std::tuple<const char*, const char*, const char*> names[] = {
      {"/b/save.valtrix-backup", "/b/save.db.tmp", "/b/save.valtrix-backup.new"},
      {"/b/save.bak", "/b/save.db.tmp", "/b/save.valtrix-backup.new"},
      {"/b/save", "/b/save.db.tmp", "/b/save.valtrix-backup.new"},
  };
  for (const auto& [dest, interim, fresh] : names) {
    EXPECT_EQ(with_extension(dest, "db.tmp").string(), interim);
    EXPECT_EQ(with_extension(dest, "valtrix-backup.new").string(), fresh);
  }
  EXPECT_EQ(with_extension("/d/valtrix.db", "db.new").string(), "/d/valtrix.db.new");
}

TEST(AutoBackups, NamesAndOrder) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 11 is December.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = 23;
  tm.tm_min = 1;
  EXPECT_EQ(auto_backup_file_name(tm), "VALTRIX-auto-2026-12-16-2301.valtrix-backup");
  EXPECT_EQ(auto_backup_file_name(tm, 2), "VALTRIX-auto-2026-12-16-2301-2.valtrix-backup");
  // The number after the minute is compared as a number: 10 comes before 9, though as text it
  // would not. A name without one counts as the first of its minute, and a name with no readable
  // time goes last.
  std::vector<std::string> names = {
      "VALTRIX-auto-2026-12-16-2259.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-9.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-10.valtrix-backup",
      "VALTRIX-auto-odd.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-2.valtrix-backup",
      "VALTRIX-auto-2027-01-01-0000.valtrix-backup",
  };
  sort_auto_backups_newest_first(names);
  const std::vector<std::string> want = {
      "VALTRIX-auto-2027-01-01-0000.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-10.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-9.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301-2.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2301.valtrix-backup",
      "VALTRIX-auto-2026-12-16-2259.valtrix-backup",
      "VALTRIX-auto-odd.valtrix-backup",
  };
  EXPECT_EQ(names, want);

  test::TempDir dir;
  fs::path d = dir.path();
  // Only the first name qualifies. The others have a lower-case prefix, an extra ending or no
  // prefix at all.
  for (const char* n : {"VALTRIX-auto-2026-01-01-0000.valtrix-backup", "valtrix-auto-2026-01-01-0000.valtrix-backup",
                        "VALTRIX-auto-2026-01-01-0000.valtrix-backup.bak", "manual.valtrix-backup"}) {
    std::ofstream(d / n) << "x";
  }
  // A fitting name is not enough: a folder and a symbolic link are left out even though the link
  // leads to a regular file. Pruning deletes by this list, so what it leaves out is kept.
  fs::create_directories(d / "VALTRIX-auto-2026-01-01-0001.valtrix-backup");
  fs::create_symlink(d / "manual.valtrix-backup", d / "VALTRIX-auto-2026-01-01-0002.valtrix-backup");
  EXPECT_EQ(auto_backup_names(d), std::vector<std::string>{"VALTRIX-auto-2026-01-01-0000.valtrix-backup"});
}

TEST_F(Backups, AutomaticBackupsAndRetention) {
  fs::path d = fs::path(dir.path()) / "auto";
  auto relative = run_auto_backup(*source, "auto", 1);
  EXPECT_EQ(relative.error(), AppError::invalid_input("dossier de sauvegarde invalide"));
  AuthState none = fresh("none");
  // This state has no session, yet the missing folder is what gets reported. The folder is checked
  // first and is not created; once it exists, the same call fails for want of a session.
  auto missing = run_auto_backup(none, d, 1);
  EXPECT_EQ(missing.error(), AppError::not_found("FOLDER_UNAVAILABLE"));
  fs::create_directories(d);
  auto no_session = run_auto_backup(none, d, 1);
  EXPECT_EQ(no_session.error().kind, AppError::Kind::PermissionDenied);

  // Two in the same minute with keep 1: the newest, the one just written, remains.
  auto a = run_auto_backup(*source, d, 1);
  // Keeping 0 acts like keeping 1: the backup just written stays and the earlier one is the single
  // file removed.
  auto b = run_auto_backup(*source, d, 0);
  ASSERT_TRUE(a && b) << (a ? b.error().display() : a.error().display());
  EXPECT_EQ(b->removed, 1u);
  auto left = auto_backup_names(d);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ((d / left[0]).string(), b->path);
  EXPECT_TRUE(fs::exists(b->path));
  // The first 28 characters run up to the minute, as in VALTRIX-auto-2026-12-16-2301. If the
  // minute changed between the two runs the names differ anyway and there is no -2 to look for.
  if (fs::path(a->path).filename().string().substr(0, 28) == fs::path(b->path).filename().string().substr(0, 28)) {
    EXPECT_TRUE(std::regex_search(b->path, std::regex(R"(-2\.valtrix-backup$)"))) << b->path;
  }

  // Older backups beyond 60 go, other files stay.
  for (int i = 0; i < 64; ++i) {
    std::ofstream(d / fmt::format("VALTRIX-auto-2020-01-01-{:04}.valtrix-backup", i)) << "old";
  }
  std::ofstream(d / "mine.valtrix-backup") << "manual";
  // The largest 32-bit value is brought down to 60. One backup was left, 64 were added and this
  // call writes one more, so the 6 oldest, 0000 to 0005, are removed.
  auto c = run_auto_backup(*source, d, 4294967295u);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->removed, 6u);  // 66 automatic backups, 60 kept
  EXPECT_EQ(auto_backup_names(d).size(), 60u);
  EXPECT_TRUE(fs::exists(d / "mine.valtrix-backup"));
  EXPECT_TRUE(fs::exists(c->path));
  EXPECT_FALSE(fs::exists(d / "VALTRIX-auto-2020-01-01-0000.valtrix-backup"));
}

}  // namespace
}  // namespace vx
