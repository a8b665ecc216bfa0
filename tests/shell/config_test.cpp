#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "shell/config.hpp"
#include "shell/policy.hpp"
#include "shell/updater.hpp"

namespace vx::shell {
namespace {

TEST(AppConfig, IdentityWindowAndUpdateSettings) {
  auto ctx = build_app_context();
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "VALTRIX");
  // The version is the build's setting, and the updater compares offers with that same text.
  EXPECT_EQ(c.version, VALTRIX_VERSION);
  EXPECT_EQ(updater_settings(ctx).current_version, VALTRIX_VERSION);
  auto parsed = parse_version_text(VALTRIX_VERSION);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::tie(ctx.version.major, ctx.version.minor, ctx.version.patch),
            std::tie(parsed->major, parsed->minor, parsed->patch));
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "VALTRIX");
  EXPECT_EQ(c.main_window.url, "index.html");
  EXPECT_EQ(std::tie(c.main_window.width, c.main_window.height), std::make_tuple(1200, 800));
  EXPECT_EQ(std::tie(c.main_window.min_width, c.main_window.min_height), std::make_tuple(800, 600));
  EXPECT_EQ(c.csp, content_security_policy());

  const Json& up = c.plugins.at("updater");
  ASSERT_EQ(up.at("endpoints").size(), 1u);
  std::string endpoint = up.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/maj/latest.json"));
  EXPECT_EQ(up.at("windows").at("installMode"), "passive");

  // The key is the base64 of a minisign public key file: a comment line and the key line.
  std::string key = up.at("pubkey").get<std::string>();
  ASSERT_EQ(key.size(), 152u);
  unsigned char out[160] = {};
  int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  ASSERT_GT(n, 0);
  std::string text(reinterpret_cast<char*>(out), 113);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.find('\n') + 1, 2), "RW");  // base64 of the "Ed" signature algorithm
}

}  // namespace
}  // namespace vx::shell
