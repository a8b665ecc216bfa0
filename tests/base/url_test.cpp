// The URL parser on tables of inputs: what it keeps, how it writes the host, and what it refuses.

#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vx {
namespace {

struct Parsed {
  const char* input;
  const char* href;
  const char* host;  // nullptr: no host
  const char* origin;
};

TEST(UrlParser, ParsesAndSerializes) {
  const std::vector<Parsed> cases = {
      {"https://example.com", "https://example.com/", "example.com", "https://example.com"},
      {"HTTPS://EXAMPLE.com:443/a/b", "https://example.com/a/b", "example.com", "https://example.com"},
      {"http://example.com:80/", "http://example.com/", "example.com", "http://example.com"},
      {"http://example.com:8080/x", "http://example.com:8080/x", "example.com", "http://example.com:8080"},
      {"http://example.com:/x", "http://example.com/x", "example.com", "http://example.com"},
      {"ws://h:80/", "ws://h/", "h", "ws://h"},
      {"wss://h:443", "wss://h/", "h", "wss://h"},
      {"ftp://h:21/f", "ftp://h/f", "h", "ftp://h"},
      {"  \thttp://ex\nample.com/ ", "http://example.com/", "example.com", "http://example.com"},
      // credentials
      {"http://user:pa%20ss@host/", "http://user:pa%20ss@host/", "host", "http://host"},
      {"http://a@b@host/", "http://a%40b@host/", "host", "http://host"},
      {"http://user@host", "http://user@host/", "host", "http://host"},
      // IPv4 number forms
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://192.168.0x1.010/", "http://192.168.1.8/", "192.168.1.8", "http://192.168.1.8"},
      {"http://10.0.0.1./", "http://10.0.0.1/", "10.0.0.1", "http://10.0.0.1"},
      {"http://0x/", "http://0.0.0.0/", "0.0.0.0", "http://0.0.0.0"},
      // IPv6
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", "http://[::1]:8080"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", "http://[::1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]"},
      {"http://[FE80::A:0:0:1]/", "http://[fe80::a:0:0:1]/", "[fe80::a:0:0:1]", "http://[fe80::a:0:0:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "http://[1:0:0:2::3]"},
      // non-ASCII hosts through UTS #46
      {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
       "https://xn--bcher-kva.example"},
      {"https://EXAMPLE.ＣＯＭ/", "https://example.com/", "example.com", "https://example.com"},
      {"https://faß.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de", "https://xn--fa-hia.de"},
      // an ASCII host with a Punycode label, in any case, is checked as one
      {"https://WWW.XN--BCHER-KVA.example/", "https://www.xn--bcher-kva.example/", "www.xn--bcher-kva.example",
       "https://www.xn--bcher-kva.example"},
      // queries, fragments, paths
      {"https://h/p?", "https://h/p?", "h", "https://h"},
      {"https://h/p#", "https://h/p#", "h", "https://h"},
      {"https://h/p?a=b c#f g", "https://h/p?a=b%20c#f%20g", "h", "https://h"},
      {"https://h/a/./b/../c", "https://h/a/c", "h", "https://h"},
      {"https://h/a/%2e%2E/c", "https://h/c", "h", "https://h"},
      {"https://h\\a\\b", "https://h/a/b", "h", "https://h"},
      {"https:h/x", "https://h/x", "h", "https://h"},
      {"https:////h/x", "https://h/x", "h", "https://h"},
      {"https://h/é", "https://h/%C3%A9", "h", "https://h"},
      // non-special schemes
      {"mailto:someone@example.org", "mailto:someone@example.org", nullptr, "null"},
      {"foo://Host:99/p", "foo://Host:99/p", "Host", "null"},
      {"file:///tmp/x", "file:///tmp/x", "", "null"},
      {"file://localhost/tmp", "file:///tmp", "", "null"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    if (c.host == nullptr) {
      EXPECT_FALSE(u->host.has_value()) << c.input;
    } else {
      EXPECT_EQ(u->host.value_or("<none>"), c.host) << c.input;
    }
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(UrlParser, PartsAreKeptApart) {
  auto u = parse_url("https://us%3Aer:p@ss@h:8443/a?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%3Aer");
  EXPECT_EQ(u->password, "p%40ss");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a");
  EXPECT_EQ(u->query, "q");
  EXPECT_EQ(u->fragment, "f");
  auto bare = parse_url("https://h/a");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  EXPECT_FALSE(bare->port.has_value());
}

TEST(UrlParser, Refusals) {
  for (const char* input : {"",
                            "example.com",
                            "1http://h",
                            "://h",
                            "http://",
                            "http:///",
                            "http://h:65536/",
                            "http://h:8a/",
                            "http://user@/",
                            "http://[::1/",
                            "http://[::1::2]/",
                            "http://[1:2:3:4:5:6:7:8:9]/",
                            "http://[::1]x/",
                            "http://256.0.0.1/",
                            "http://1.2.3.4.5/",
                            "http://0x100000000/",
                            "http://a b/",
                            "http://a<b/",
                            "http://a%25b/",
                            "http://h^/",
                            "http://1.2.3.09/",
                            "http://xn--a.com/",
                            "http://www.XN--a.com/",
                            "file://h:80/"}) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

// libcurl does not take "\\" for "/": an authority holding one names another host there.
TEST(UrlParser, BackslashInTheAuthority) {
  for (const char* held : {"http://127.0.0.1\\@evil.localhost:9/v1", "http://127.0.0.1:8\\@127.0.0.1:9/v1",
                           "http:\\\\evil/v1", "http://a\\b"}) {
    EXPECT_TRUE(authority_holds_backslash(held)) << held;
  }
  for (const char* clear : {"http://127.0.0.1:8/v1\\x", "https://api.example.com/v1", "http://h?q=\\", "http://h#\\"}) {
    EXPECT_FALSE(authority_holds_backslash(clear)) << clear;
  }
  // What the standard reads, and what its serialization hands on: the same host for any reader.
  auto u = parse_url("http://127.0.0.1\\@evil.localhost:9/v1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "127.0.0.1");
  EXPECT_EQ(u->href(), "http://127.0.0.1/@evil.localhost:9/v1");
}

TEST(UrlParser, AddressLiterals) {
  EXPECT_EQ(parse_ipv4_address("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(parse_ipv4_address("0x7f.1"), 0x7F000001u);
  EXPECT_EQ(parse_ipv4_address("4294967295"), 0xFFFFFFFFu);
  EXPECT_FALSE(parse_ipv4_address("4294967296"));
  EXPECT_FALSE(parse_ipv4_address("1.256.0.0"));
  EXPECT_FALSE(parse_ipv4_address("a.b.c.d"));
  auto v6 = parse_ipv6_address("::ffff:192.168.1.1");
  ASSERT_TRUE(v6);
  EXPECT_EQ((*v6)[5], 0xffff);
  EXPECT_EQ((*v6)[6], 0xc0a8);
  EXPECT_EQ((*v6)[7], 0x0101);
  EXPECT_FALSE(parse_ipv6_address("::ffff:1.2.3"));
  EXPECT_FALSE(parse_ipv6_address("1:2"));
  EXPECT_FALSE(parse_ipv6_address(":1"));
}

}  // namespace
}  // namespace vx
