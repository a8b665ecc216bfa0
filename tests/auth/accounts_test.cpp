/*
 * Takes accounts through creation, login, profile edits, password change, restore by recovery
 * phrase and logout, against real files in a temporary folder. Each fixture test has its own
 * AuthState over a folder that starts empty, so most begin with create(), which also opens the
 * session later calls use. Besides the returned values, the tests read the key envelope and Argon2
 * parameter files directly, to show what a success rewrites and what a refusal leaves alone. The
 * memory of recent creations and its clock live outside AuthState, so they are reset before and
 * after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "auth/errors.hpp"
#include "auth/keys/key_files.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/accounts.hpp"
#include "auth/session/users.hpp"
#include "ipc/replay_cache.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {
namespace fs = std::filesystem;

using test::read_file;

// The pointer must not be null, since a std::string is built from it; an empty literal is fine and
// gives the empty password of the refusal cases.
SecretString secret(const char* s) { return SecretString(std::string(s)); }

class Accounts : public ::testing::Test {
 protected:
  // Recent creations are not held by state. One left by an earlier test could answer create() with
  // a result whose files lie in another folder.
  void SetUp() override {
    clear_recent_creations();
    set_recent_creation_clock({});
  }
  // The clock goes first: the repeated-creation test installs a lambda that refers to its own
  // locals, and these are gone by the time TearDown runs.
  void TearDown() override {
    set_recent_creation_clock({});
    clear_recent_creations();
  }
  fs::path data() const { return fs::path(dir.path()) / "data"; }
  fs::path auth_dir() const { return data() / "auth"; }
  fs::path db_path() const { return data() / "valtrix.db"; }

  CreateUserResult create(const char* email = " Alice@Exemple.FR ", const char* name = "  Alice ",
                          const char* pw = "correct horse") {
    auto r = create_user(state, email, name, secret(pw));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : CreateUserResult{};
  }

  // Must stay declared before state: members are built in this order and state's initialiser calls
  // dir.path(). Destruction runs the other way, so state goes before its folder.
  test::TempDir dir;
  AuthState state{auth_dir(), db_path()};
};

TEST(AccountInputs, EmailValidity) {
  // The check is loose in places: a second @ and an accented local part pass. It refuses an empty
  // local part, a domain that starts or ends with a dot or has none, and a plain or no-break space
  // (U+00A0) inside.
  const std::pair<const char*, bool> cases[] = {
      {"a@b.c", true},   {"a@b@c.d", true}, {"@b.c", false},        {"a@.b.c", false},
      {"a@b.c.", false}, {"a@bc", false},   {"a b@c.d", false},     {"a@c\u00a0d.e", false},
      {"ab.c", false},   {"a@", false},     {"é@exemple.fr", true},
  };
  for (const auto& [email, valid] : cases) EXPECT_EQ(is_valid_email(email), valid) << email;
  // Lower-casing reaches beyond ASCII (É becomes é); otherwise the same address typed in capitals
  // would not match the stored one.
  EXPECT_EQ(normalize_email("  ÉLISE@Exemple.FR\t"), "élise@exemple.fr");
  // The ideographic space U+3000 is trimmed too, while capitals are kept, unlike in an address.
  EXPECT_EQ(normalize_display_name("\u3000Élise  "), "Élise");
}

TEST_F(Accounts, CreateLoginAndProfile) {
  EXPECT_TRUE(is_first_launch(auth_dir()));
  auto created = create();
  EXPECT_EQ(created.profile.email, "alice@exemple.fr");
  EXPECT_EQ(created.profile.display_name, "Alice");
  EXPECT_EQ(created.profile.created_at, created.profile.updated_at);
  // 24 lower-case words: 23 each followed by one space, then the last.
  EXPECT_TRUE(std::regex_match(created.recovery_phrase, std::regex("([a-z]+ ){23}[a-z]+")));
  EXPECT_FALSE(is_first_launch(auth_dir()));
  EXPECT_TRUE(state.is_authenticated());
  auto envelopes = read_key_envelopes(auth_dir() / kKeyEnvelopesFile);
  ASSERT_TRUE(envelopes);
  // One envelope opens with the password, the other with the recovery phrase. The password change
  // test relies on their order: password at index 0, recovery at index 1.
  EXPECT_EQ(envelopes->envelopes.size(), 2u);

  auto profile = get_profile(state);
  ASSERT_TRUE(profile) << profile.error().display();
  EXPECT_EQ(*profile, created.profile);

  // Login finds the address whatever its case and spacing; a new session replaces the old one.
  auto before = state.pool();
  auto logged = login(state, "  ALICE@exemple.fr", secret("correct horse"));
  ASSERT_TRUE(logged) << logged.error().display();
  EXPECT_EQ(logged->user_id, created.profile.user_id);
  EXPECT_FALSE(*state.pool() == *before);

  // Kept to show that failed logins leave the envelope file byte for byte as it was.
  std::string file_before = read_file(auth_dir() / kKeyEnvelopesFile);
  // The password's trailing space counts, whereas the address is trimmed. A wrong password, an
  // unknown address and an empty password give the same kind of error, so the answer does not tell
  // which addresses exist.
  for (auto [email, pw] : {std::pair{"alice@exemple.fr", "correct horse "},
                           std::pair{"bob@exemple.fr", "correct horse"}, std::pair{"alice@exemple.fr", ""}}) {
    auto r = login(state, email, secret(pw));
    ASSERT_FALSE(r) << email << "/" << pw;
    EXPECT_EQ(r.error().kind, AuthError::Kind::InvalidCredentials);
  }
  EXPECT_EQ(read_file(auth_dir() / kKeyEnvelopesFile), file_before);
}

TEST_F(Accounts, RepeatedCreationWithinTwoMinutesAnswersTheFirstResult) {
  auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  // The lambda reads `now` by reference, so assigning to it moves the clock without any waiting.
  set_recent_creation_clock([&] { return now; });
  auto first = create();
  // Same inputs up to normalisation: the first answer again, nothing created.
  now = t0 + std::chrono::seconds(119);
  auto again = create_user(state, "alice@exemple.fr", "Alice", secret("correct horse"));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->profile, first.profile);
  // A newly generated phrase would differ; an equal one shows that the remembered result was
  // returned.
  EXPECT_EQ(again->recovery_phrase, first.recovery_phrase);
  // Another password, or the same one two minutes later, meets the existing account.
  auto other = create_user(state, "alice@exemple.fr", "Alice", secret("other"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, AuthError::Kind::AlreadyInitialized);
  // The limit is exclusive: at 119 seconds the first answer still came back, at exactly 120 it no
  // longer does.
  now = t0 + std::chrono::seconds(120);
  auto late = create_user(state, "alice@exemple.fr", "Alice", secret("correct horse"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, AuthError::Kind::AlreadyInitialized);
}

TEST_F(Accounts, CreationInputChecksInOrder) {
  struct Case {
    const char *email, *name, *pw, *message;
  };
  // Each row leaves the later fields wrong as well, so the message tells which check ran first:
  // name, address present, address format, password. The first row has nothing valid, yet only the
  // name is reported.
  const Case cases[] = {
      {"", "   ", "", "Nom d'affichage obligatoire"},
      {"  ", "Alice", "", "Email obligatoire"},
      {"alice@exemple", "Alice", "", "Format email invalide"},
      {"alice@exemple.fr", "Alice", "", "Mot de passe obligatoire"},
  };
  for (const auto& c : cases) {
    auto r = create_user(state, c.email, c.name, secret(c.pw));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, AuthError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Inputs are checked before anything is written, so a refused form leaves neither a database nor
  // a folder behind.
  EXPECT_FALSE(fs::exists(db_path()));
  EXPECT_FALSE(fs::exists(auth_dir()));
}

TEST_F(Accounts, OrphanDatabaseIsSetAsideAtCreation) {
  fs::create_directories(auth_dir());
  for (const char* s : {"", "-wal", "-shm"}) std::ofstream(db_path().string() + s) << "old";
  // Only the parameters file: still a first launch.
  std::ofstream(auth_dir() / kArgon2ParamsFile) << "{}";
  EXPECT_TRUE(is_first_launch(auth_dir()));
  auto no_account = login(state, "a@b.c", secret("pw"));
  ASSERT_FALSE(no_account);
  EXPECT_EQ(no_account.error().kind, AuthError::Kind::InvalidCredentials);

  create();
  std::vector<std::string> orphans;
  for (const auto& e : fs::directory_iterator(data())) {
    auto n = e.path().filename().string();
    if (n.find(".orphelin-") != std::string::npos) orphans.push_back(n);
  }
  // Directory order is unspecified. Once sorted, the bare name comes first, being a prefix of the
  // others, then -shm, then -wal.
  std::sort(orphans.begin(), orphans.end());
  ASSERT_EQ(orphans.size(), 3u);
  std::smatch m;
  // The three files share one number, and the suffix comes after it. SQLite looks for a log under
  // the database's name plus -wal, so the set-aside files still belong together.
  ASSERT_TRUE(std::regex_match(orphans[0], m, std::regex(R"(valtrix\.db\.orphelin-(\d+))")));
  EXPECT_EQ(orphans[1], orphans[0] + "-shm");
  EXPECT_EQ(orphans[2], orphans[0] + "-wal");
  EXPECT_EQ(read_file(data() / orphans[0]), "old");
  // The placeholder "{}" did not survive: creation wrote parameters that can be read back.
  EXPECT_TRUE(read_argon2_params(auth_dir() / kArgon2ParamsFile));
}

TEST_F(Accounts, KeyFilesThatCannotBeExaminedAreNotAFirstLaunch) {
  fs::create_directories(auth_dir());
  // A link loop: the file exists but cannot be examined.
  fs::create_symlink(auth_dir() / kKeyEnvelopesFile, auth_dir() / kKeyEnvelopesFile);
  std::ofstream(auth_dir() / kArgon2ParamsFile) << "{}";
  // An error while looking must count as "keys may exist". Taken for a first launch, it would let
  // creation replace the key files that open an existing database.
  EXPECT_FALSE(is_first_launch(auth_dir()));
  auto r = create_user(state, "a@b.c", "A", secret("pw"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuthError::Kind::Io);
  // is_symlink looks at the link itself; following it would fail on the loop.
  EXPECT_TRUE(fs::is_symlink(auth_dir() / kKeyEnvelopesFile));
  EXPECT_EQ(read_file(auth_dir() / kArgon2ParamsFile), "{}");
}

TEST_F(Accounts, PasswordChangeAndRestoreWithThePhrase) {
  auto created = create();
  std::string before = read_file(auth_dir() / kKeyEnvelopesFile);
  auto original = read_key_envelopes(auth_dir() / kKeyEnvelopesFile);
  ASSERT_TRUE(original);
  auto wrong = change_password(state, secret("nope"), secret("new"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, AuthError::Kind::InvalidCredentials);
  EXPECT_EQ(read_file(auth_dir() / kKeyEnvelopesFile), before);

  // A single space is a valid password: it is not trimmed, and only an empty one is refused.
  ASSERT_TRUE(change_password(state, secret("correct horse"), secret(" ")));
  EXPECT_FALSE(login(state, "alice@exemple.fr", secret("correct horse")));
  ASSERT_TRUE(login(state, "alice@exemple.fr", secret(" ")));

  // The phrase, typed with other spacing, restores access and sets a third password.
  std::string typed = "\n " + created.recovery_phrase + "\t ";
  for (auto& c : typed) {
    if (c == ' ') c = '\t';
  }
  auto restored = restore_with_recovery(state, SecretString(typed), secret("third"));
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(restored->user_id, created.profile.user_id);
  ASSERT_TRUE(login(state, "alice@exemple.fr", secret("third")));
  auto after = read_key_envelopes(auth_dir() / kKeyEnvelopesFile);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->envelopes[1], original->envelopes[1]);  // the recovery envelope never changes
  // The password envelope is rewritten under the same id but with a new salt, so the key derived
  // from the password differs even if a password is used again.
  EXPECT_EQ(after->envelopes[0].id, original->envelopes[0].id);
  EXPECT_NE(after->envelopes[0].kdf.salt, original->envelopes[0].kdf.salt);

  std::string capital = created.recovery_phrase;
  capital[0] = static_cast<char>(std::toupper(capital[0]));
  // Spacing is forgiven, letter case is not: one capital is enough for a refusal. The second
  // phrase is the well-known 12-word BIP-39 example, well formed but not this account's.
  const std::pair<SecretString, AuthError::Kind> refusals[] = {
      {SecretString(capital), AuthError::Kind::InvalidRecoveryPhrase},
      {SecretString(std::string("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                "abandon about")),
       AuthError::Kind::InvalidRecoveryPhrase},
  };
  for (const auto& [phrase, kind] : refusals) {
    auto r = restore_with_recovery(state, phrase, secret("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kind);
  }
  // The phrase is wrong here too, yet the message is about the password: the new password is
  // checked before the phrase. The change below likewise reports it before the missing session.
  auto empty = restore_with_recovery(state, SecretString(capital), secret(""));
  EXPECT_EQ(empty.error().message, "Nouveau mot de passe obligatoire");
  AuthState no_session(auth_dir(), db_path());
  auto empty_change = change_password(no_session, secret("a"), secret(""));
  EXPECT_EQ(empty_change.error().message, "Nouveau mot de passe obligatoire");
  auto no_session_change = change_password(no_session, secret("a"), secret("b"));
  EXPECT_EQ(no_session_change.error().kind, AuthError::Kind::SessionRequired);
}

TEST_F(Accounts, RestoreOnADatabaseWithoutUsers) {
  auto created = create();
  {
    // The inner scope destroys the connection handle before the restore starts.
    auto conn = state.pool()->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("DELETE FROM gardo_users"));
  }
  auto r = restore_with_recovery(state, SecretString(created.recovery_phrase), secret("newer"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuthError::Kind::Database);
  EXPECT_EQ(r.error().message, "base ouverte mais aucun utilisateur trouvé");
  // The new password is in force nevertheless.
  auto files = read_key_envelopes(auth_dir() / kKeyEnvelopesFile);
  auto params = read_argon2_params(auth_dir() / kArgon2ParamsFile);
  ASSERT_TRUE(files && params);
  std::string pw = "newer";
  // Opening the primary envelope directly proves the new password was written; a login could not
  // show it, as there is no user row left to find.
  EXPECT_TRUE(
      unwrap_database_key(*files, *params, "primary",
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size())));
}

TEST_F(Accounts, ProfileUpdatesAndLogout) {
  auto no_session = get_profile(state);
  EXPECT_EQ(no_session.error().kind, AuthError::Kind::SessionRequired);
  auto created = create();
  auto same = update_profile(state, std::nullopt, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, created.profile);
  // A missing value means "leave as it is", whereas a blank one is refused. The second row has
  // both fields wrong and reports the name, which is checked first.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, const char*> refusals[] = {
      {"  ", std::nullopt, "Nom d'affichage non vide requis"},
      {"  ", "bad", "Nom d'affichage non vide requis"},
      {std::nullopt, "a@b", "Format email invalide"},
  };
  for (const auto& [name, email, message] : refusals) {
    auto r = update_profile(state, name, email);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, message);
  }
  auto changed = update_profile(state, " Alice B. ", " AB@Exemple.fr");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->display_name, "Alice B.");
  EXPECT_EQ(changed->email, "ab@exemple.fr");
  // Not strictly greater, because both writes may fall within the same tick of the clock.
  EXPECT_GE(changed->updated_at, created.profile.updated_at);

  // A session that opens forgets the creates remembered before it.
  (void)idempotence_cache().slot("t0", "cmd_x", "req-0");
  TenantContextHolder holder;
  install_tenant_context(state, holder);
  EXPECT_TRUE(holder.is_active());
  EXPECT_EQ(idempotence_cache().size(), 0u);
  // Made after the session opened, so that logout has a remembered command to drop.
  auto slot = idempotence_cache().slot("t1", "cmd_x", "req-1");
  EXPECT_GT(idempotence_cache().size(), 0u);
  // Logout ends three things together: the session, the tenant context in the holder and the
  // remembered commands. Left in place, the last could answer a request of the next session with a
  // result from this one.
  ASSERT_TRUE(logout(state, holder));
  EXPECT_FALSE(state.is_authenticated());
  EXPECT_FALSE(holder.is_active());
  EXPECT_EQ(idempotence_cache().size(), 0u);
  EXPECT_EQ(state.pool().error().kind, AuthError::Kind::SessionRequired);
  EXPECT_TRUE(logout(state, holder));  // twice is fine
}

}  // namespace
}  // namespace vx
