#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vx::platform {
namespace {

// A user name no other run shares, so that parallel runs on one keyring do not meet.
std::string unique_user(std::string_view tag) {
  return std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}

// The behaviour both implementations must have, run against each.
void exercise_entry_lifecycle(CredentialStore& store, const std::string& service) {
  const std::string user = unique_user("lifecycle");
  auto entry = store.open(service, user);
  ASSERT_TRUE(entry.has_value()) << entry.error().message;

  auto missing = (*entry)->read();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_no_entry());

  ASSERT_TRUE((*entry)->store("sk-first").has_value());
  auto first = (*entry)->read();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, "sk-first");

  // A second store replaces; a fresh entry of the same names sees the same secret.
  ASSERT_TRUE((*entry)->store("sk-second é").has_value());
  auto again = store.open(service, user);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->read().value_or(""), "sk-second é");

  // Another user name under the same service is another entry.
  auto other = store.open(service, user + ":other");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->read().error().is_no_entry());

  ASSERT_TRUE((*entry)->remove().has_value());
  auto gone = (*entry)->read();
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().is_no_entry());
  auto twice = (*entry)->remove();
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().is_no_entry());
}

TEST(MemoryCredentialStore, EntryLifecycle) {
  auto store = std::make_shared<MemoryCredentialStore>();
  exercise_entry_lifecycle(*store, "valtrix-test");
  EXPECT_EQ(store->size(), 0u);
}

TEST(MemoryCredentialStore, ServicesAreSeparate) {
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE((*store->open("svc-a", "u"))->store("a").has_value());
  EXPECT_TRUE((*store->open("svc-b", "u"))->read().error().is_no_entry());
  EXPECT_EQ(store->peek("svc-a", "u"), "a");
}

TEST(MemoryCredentialStore, InjectedFailureIsNotNoEntry) {
  auto store = std::make_shared<MemoryCredentialStore>();
  auto entry = store->open("svc", "u");
  ASSERT_TRUE(entry.has_value());
  store->fail_with("The name org.freedesktop.secrets was not provided");
  for (auto err : {(*entry)->read().error(), (*entry)->remove().error(), (*entry)->store("x").error(),
                   store->open("svc", "u").error()}) {
    EXPECT_EQ(err, CredentialError::failure("The name org.freedesktop.secrets was not provided"));
  }
  store->clear_failure();
  EXPECT_TRUE((*entry)->read().error().is_no_entry());
}

TEST(CredentialStore, EmptyNamesAreRefused) {
  auto memory = std::make_shared<MemoryCredentialStore>();
  EXPECT_EQ(memory->open("", "u").error().kind, CredentialError::Kind::Failure);
  EXPECT_EQ(secret_service_store()->open("svc", "").error().kind, CredentialError::Kind::Failure);
}

TEST(CredentialStore, TestReplacementAndRestore) {
  auto memory = std::make_shared<MemoryCredentialStore>();
  set_credential_store_for_tests(memory);
  EXPECT_EQ(credential_store(), memory);
  set_credential_store_for_tests(nullptr);
  EXPECT_EQ(credential_store(), secret_service_store());
}

// Against the keyring of the session bus (scripts/with-services unlocks one).
TEST(SecretServiceStore, EntryLifecycle) { exercise_entry_lifecycle(*secret_service_store(), "valtrix-test"); }

// With no Secret Service on the bus every operation is a failure carrying the service's text,
// never "no entry" and never a silent fallback.
TEST(SecretServiceStore, UnreachableServiceIsAFailure) {
  // A fresh process: a forked one would inherit this one's bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/valtrix-bus", 1);
        auto entry = secret_service_store()->open("valtrix-test", "nobody");
        bool ok = entry.has_value();
        if (ok) {
          auto r = (*entry)->read();
          auto s = (*entry)->store("x");
          ok = !r && r.error().kind == CredentialError::Kind::Failure && !r.error().message.empty() && !s &&
               s.error().kind == CredentialError::Kind::Failure;
        }
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vx::platform
