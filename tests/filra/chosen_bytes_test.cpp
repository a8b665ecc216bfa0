// The content a command is handed as bytes in memory (base64 "data" or an upload), for a command
// that reads it rather than writing it: decoded whole, or refused with the user's reason.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filra/write_chosen.hpp"
#include "platform/save_targets.hpp"

namespace vx::filra {
namespace {

TEST(ChosenBytes, DataIsDecodedAndAnythingElseRefusedWithItsReason) {
  const std::string unreadable = "contenu illisible (base64 attendu)";
  const std::string one_of_two = "le contenu du fichier est attendu (data ou upload)";
  struct Case {
    std::optional<std::string> data;
    std::optional<std::string> bytes;  // none: refused with `refusal`
    std::string refusal;
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello", ""},
      {"aGVsbG8h", "hello!", ""},
      {"aGk=", "hi", ""},
      {"", "", ""},
      {"aGVsbG8", std::nullopt, unreadable},   // a length no base64 text has
      {"aGV=bG8=", std::nullopt, unreadable},  // padding before the end
      {"aGVs*G8=", std::nullopt, unreadable},
      {std::nullopt, std::nullopt, one_of_two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.value_or("(none)"));
    auto data = c.data;
    auto r = chosen_file_bytes(std::move(data), std::nullopt);
    if (c.bytes) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, FilraError::Kind::InvalidInput);
      EXPECT_EQ(r.error().message, c.refusal);
    }
  }
  // An upload is taken as it came, once; both forms at once are refused.
  const std::string name = platform::put_upload(std::string("%PDF-1.7\n\0\xff", 11));
  auto taken = chosen_file_bytes(std::nullopt, name);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, std::string("%PDF-1.7\n\0\xff", 11));
  EXPECT_FALSE(chosen_file_bytes(std::nullopt, name));
  auto both = chosen_file_bytes(std::optional<std::string>("aGk="), platform::put_upload("x"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, one_of_two);
}

}  // namespace
}  // namespace vx::filra
