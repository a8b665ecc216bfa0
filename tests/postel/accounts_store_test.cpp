// The account store on an encrypted database with an in-memory credential store: failures of
// the store, tenant isolation, what a failed password removal leaves in the log.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "platform/credential_store.hpp"
#include "postel/errors.hpp"
#include "postel/store/accounts.hpp"
#include "support/db_fixture.hpp"

namespace vx::postel {
namespace {

// Puts an in-memory credential store in the place of the platform's for each test. The fixture
// keeps its own pointer to it, so a test can make the store fail, or look inside it, while the
// account functions use it.
class PostelAccountStore : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_credential_store_for_tests(store_); }
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  static PostelAccountInput input(std::string email = "jean@example.org") {
    return {std::move(email), "Jean",      "imap.example.org", 993, "smtp.example.org", 465, true, "",
            std::nullopt,     std::nullopt};
  }
  // Looks a password up by account id alone, with no connection and so no tenant involved.
  std::optional<std::string> secret(const std::string& id) { return store_->peek(kCredentialService, id); }

  test::DbFixture db_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
};

// The row and the password are kept in two places, and a refused password does not undo the row:
// save_account reports the error, yet the account stays listed.
TEST_F(PostelAccountStore, RefusedPasswordWriteKeepsTheRow) {
  auto conn = db_.conn();
  store_->fail_with("keyring locked");
  auto a = save_account(conn, input(), "secret");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), (PostelError{PostelError::Kind::Keyring, "keyring locked"}));
  auto list = list_accounts(conn);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // With the failure lifted, the read below can only fail because no password was ever stored.
  store_->clear_failure();
  // The account is listed and loads, but its password does not.
  auto loaded = load_postel_account(conn, (*list)[0].id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(read_postel_password((*list)[0].id).error().kind, PostelError::Kind::Keyring);
}

TEST_F(PostelAccountStore, InvalidEmailWritesNothing) {
  auto conn = db_.conn();
  // Spaces and tabs alone count as an empty address, and the refusal comes before either the row
  // or the password is written.
  EXPECT_EQ(save_account(conn, input(" \t "), "p").error(), PostelError::invalid_input("email vide"));
  EXPECT_TRUE(list_accounts(conn)->empty());
  EXPECT_EQ(store_->size(), 0u);
}

TEST_F(PostelAccountStore, OtherTenantsAccountsAreInvisible) {
  auto mine = db_.conn();
  auto theirs = db_.other_conn();
  auto a = save_account(theirs, input("autre@example.org"), "leur secret");
  ASSERT_TRUE(a);
  auto b = save_account(mine, input(), "mon secret");
  ASSERT_TRUE(b);
  auto list = list_accounts(mine);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], *b);
  EXPECT_EQ(load_postel_account(mine, a->id).error(), PostelError::not_found("compte"));
  // Deleting another tenant's account reports success but must remove nothing, so the result alone
  // proves little. The password matters most here: it is found by id, without a tenant, and would
  // be lost if the deletion did not depend on a row of the caller's own.
  ASSERT_TRUE(delete_account(mine, a->id));
  EXPECT_EQ(secret(a->id), "leur secret");
  EXPECT_TRUE(load_postel_account(theirs, a->id));
}

TEST_F(PostelAccountStore, SignaturesAreAnAccountsOwn) {
  auto mine = db_.conn();
  auto theirs = db_.other_conn();
  auto a = save_account(mine, input(), "s");
  auto b = save_account(mine, input("autre@example.org"), "s");
  ASSERT_TRUE(a && b);
  // An account that never had a signature answers with an empty one, not with an error.
  EXPECT_EQ(load_signature(mine, a->id), (MailSignature{"", ""}));
  // Formatted only: its text is read from it; a text alone stays one.
  EXPECT_EQ(save_signature(mine, a->id, {"", "<p><b>Jean</b> &amp; Cie</p><p>01 02</p>"}),
            (MailSignature{"Jean & Cie\n01 02", "<p><b>Jean</b> &amp; Cie</p><p>01 02</p>"}));
  // A formatted part made only of blanks is stored as empty, while the text keeps its own trailing
  // space and line break.
  EXPECT_EQ(save_signature(mine, b->id, {"-- \nJean", "  "}), (MailSignature{"-- \nJean", ""}));
  EXPECT_EQ(load_signature(mine, a->id)->text, "Jean & Cie\n01 02");
  EXPECT_EQ(load_signature(mine, b->id)->text, "-- \nJean");
  EXPECT_EQ(load_signature(theirs, a->id).error(), PostelError::not_found("compte"));
  EXPECT_EQ(save_signature(theirs, a->id, {"x", ""}).error(), PostelError::not_found("compte"));
  // The text alone fills kMaxSignatureBytes and the three bytes of "<p>" take the pair past it:
  // both parts count towards one limit. The refusal leaves the earlier signature in place.
  EXPECT_EQ(save_signature(mine, a->id, {std::string(kMaxSignatureBytes, 'x'), "<p>"}).error(),
            PostelError::invalid_input("signature de plus de 1 Mo"));
  EXPECT_EQ(load_signature(mine, a->id)->text, "Jean & Cie\n01 02");
  // Settings saved again keep it.
  ASSERT_TRUE(update_account(mine, a->id, input(), std::nullopt));
  EXPECT_EQ(load_signature(mine, a->id)->html, "<p><b>Jean</b> &amp; Cie</p><p>01 02</p>");
}

TEST_F(PostelAccountStore, FailedPasswordRemovalIsLoggedWithoutTheSecret) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // The sink is taken off again with pop_back, which removes this one only as long as it is still
  // the last in the list.
  spdlog::default_logger()->sinks().push_back(sink);
  auto conn = db_.conn();
  auto a = save_account(conn, input(), "tres-secret");
  ASSERT_TRUE(a);
  store_->fail_with("service unavailable");
  // The deletion succeeds and the row goes even though the store refuses to remove the password;
  // the log is where that failure shows.
  EXPECT_TRUE(delete_account(conn, a->id));
  store_->clear_failure();
  EXPECT_TRUE(list_accounts(conn)->empty());
  std::string logged;
  for (const auto& line : sink->last_formatted()) logged += line;
  spdlog::default_logger()->sinks().pop_back();
  // Finding the store's message first proves that the log was captured, so the absence of the
  // password below is not just an empty log.
  EXPECT_NE(logged.find("service unavailable"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tres-secret"), std::string::npos) << logged;
}

}  // namespace
}  // namespace vx::postel
