// The MCP server's address as it is read back: a token that is not of this program's shape is
// replaced by a new one, kept in the credential store; a remembered port that is no port is not
// used (the preferred one is, as when none is remembered), never taken modulo 65536.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/address.hpp"
#include "platform/credential_store.hpp"
#include "support/db_fixture.hpp"

namespace vx::mcp {
namespace {

bool well_formed(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(McpAddressReadBack, ATokenOfAnotherShapeIsReplacedAndKept) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  platform::set_credential_store_for_tests(store);
  const std::string user = "0123456789abcdef0123456789abcdef";
  const std::string good(64, 'a');
  struct Case {
    const char* what;
    std::string kept;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"short", "abcd", true},
      {"upper case", std::string(64, 'A'), true},
      {"too long", good + "0", true},
      {"not hex", std::string(63, 'a') + "g", true},
      {"one of ours", good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE((*store->open(kTokenService, user))->store(c.kept));
    const McpToken t = load_or_make_token(user);
    EXPECT_TRUE(well_formed(t.token)) << t.token;
    EXPECT_TRUE(t.kept);
    EXPECT_EQ(t.store_error, "");
    EXPECT_EQ(store->peek(kTokenService, user), t.token) << "the token used is the one kept";
    EXPECT_EQ(t.token != c.kept, c.replaced);
  }
  platform::set_credential_store_for_tests(nullptr);
}

TEST(McpAddressReadBack, ARememberedPortOutsideOneTo65535IsNone) {
  test::DbFixture db;
  auto conn = db.conn();
  // Rows the table's own check would refuse, as an older or damaged database may hold them.
  auto remember = [&](std::int64_t port) {
    ASSERT_TRUE(conn.connection().execute_batch("PRAGMA ignore_check_constraints = ON"));
    ASSERT_TRUE(
        conn.execute("INSERT INTO mcp_settings (tenant_id, port, updated_at) VALUES (:thex, :port, 0) "
                     "ON CONFLICT(tenant_id) DO UPDATE SET port = excluded.port",
                     {{":port", port}}));
    ASSERT_TRUE(conn.connection().execute_batch("PRAGMA ignore_check_constraints = OFF"));
  };
  EXPECT_EQ(read_remembered_port(conn).value(), std::nullopt);
  struct Case {
    std::int64_t stored;
    std::optional<std::uint16_t> read;
  };
  for (const Case c : {Case{70000, std::nullopt}, Case{65536, std::nullopt}, Case{0, std::nullopt},
                       Case{-1, std::nullopt}, Case{65535, 65535}, Case{1, 1}, Case{4464, 4464}}) {
    SCOPED_TRACE(c.stored);
    remember(c.stored);
    EXPECT_EQ(read_remembered_port(conn).value(), c.read);
  }
}

}  // namespace
}  // namespace vx::mcp
