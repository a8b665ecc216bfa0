// UUIDv7 ids and the hex forms the store writes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "db/uuid.hpp"

namespace vx {
namespace {

TEST(UuidV7, TimeVersionAndVariant) {
  const std::int64_t ms = 0x0123456789AB;
  Uuid u = new_uuid_v7_at(ms);
  EXPECT_EQ(hex_lower(std::span(u).first(6)), "0123456789ab");
  EXPECT_EQ(u[6] >> 4, 7);
  EXPECT_EQ(u[8] >> 6, 2);
  // Later times sort after earlier ones, whatever the random part.
  EXPECT_LT(hex_lower(new_uuid_v7_at(ms)), hex_lower(new_uuid_v7_at(ms + 1)));

  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string h = new_uuid_v7_hex();
    ASSERT_EQ(h.size(), 32u);
    ASSERT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Ids draw from a per-thread buffer of system random bytes: a forked child must not hand out the
// bytes its parent is about to use, and ids made in a burst never repeat.
TEST(UuidV7, ForkedChildrenAndBurstsNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(seen.insert(new_uuid_v7_hex()).second);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string id = new_uuid_v7_hex();
    (void)!::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char child[32];
  ASSERT_EQ(::read(fds[0], child, sizeof child), 32);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string mine = new_uuid_v7_hex();
  EXPECT_NE(std::string(child, 32).substr(12), mine.substr(12)) << "the child reused the parent's random bytes";
}

TEST(Hex, EncodeDecodeAndFaults) {
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_hyphenated(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(uuid_from_hex("00112233445566778899AABBCCDDEEFF"), id);
  EXPECT_EQ(uuid_from_hex("0011"), std::nullopt);

  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"0g", "Invalid character 'g' at position 1"},
      {"abc", "Odd number of digits"},
      {"a b0", "Invalid character ' ' at position 1"},
  };
  for (const auto& k : cases) {
    auto r = decode_hex(k.text);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().description, k.fault);
  }
  auto ok = decode_hex("00fF");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::uint8_t>{0x00, 0xFF}));
}

}  // namespace
}  // namespace vx
