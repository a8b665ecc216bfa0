// French first for the window process's own dialogs; the session's language back for the user's
// programs it starts.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/interface_language.hpp"

namespace vx::platform {
namespace {

TEST(InterfaceLanguage, FrenchComesFirstOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "fr"},
      {"en", "fr:en"},
      {"en_GB:de", "fr:en_GB:de"},
      {"fr", "fr"},
      {"de:fr_CA.UTF-8:fr:en", "fr:de:en"},
      {"::en:", "fr:en"},
      {"fry", "fr:fry"},  // another language whose code begins the same way
  };
  for (const auto& [session, list] : cases) EXPECT_EQ(interface_language_list(session), list) << session;
}

TEST(InterfaceLanguage, TheUsersProgramsGetTheSessionsListBack) {
  ASSERT_EQ(::setenv("LANGUAGE", "en_GB:de", 1), 0);
  prefer_interface_language();
  EXPECT_STREQ(std::getenv("LANGUAGE"), "fr:en_GB:de");
  int seen = 0;
  for (const auto& e : environment_for_user_programs()) {
    if (e.starts_with("LANGUAGE=")) {
      ++seen;
      EXPECT_EQ(e, "LANGUAGE=en_GB:de");
    }
  }
  EXPECT_EQ(seen, 1);
  // Once only: a second call changes nothing.
  prefer_interface_language();
  EXPECT_STREQ(std::getenv("LANGUAGE"), "fr:en_GB:de");
}

}  // namespace
}  // namespace vx::platform
