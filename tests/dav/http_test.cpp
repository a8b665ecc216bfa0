// The HTTP layer against a real TLS server on 127.0.0.1: the addresses it reaches, the redirects
// it follows and refuses, the cuts of a long or endless answer, conditional requests, and where
// the credentials go.

#include "dav/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dav/webdav.hpp"
#include "support/https_server.hpp"

namespace vx::dav {
namespace {

class DavHttp : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VALTRIX_TEST_EXTRA_CA_FILE", server.ca_file().c_str(), 1); }
  test::HttpsServer server;
};

TEST(DavAddress, WhatMayBeReached) {
  struct Case {
    std::string text;
    std::string reached;  // empty: refused
  };
  const Case cases[] = {
      {"webcal://cal.example.org/f%C3%AAtes.ics", "https://cal.example.org/f%C3%AAtes.ics"},
      {"  https://cal.example.org/a.ics ", "https://cal.example.org/a.ics"},
      {"http://127.0.0.1:5232/", "http://127.0.0.1:5232/"},
      {"http://localhost:5232/x", "http://localhost:5232/x"},
      {"http://cal.example.org/a.ics", ""},
      {"http://10.0.0.1/a.ics", ""},
      {"https://user:pw@cal.example.org/", ""},
      {"ftp://cal.example.org/a.ics", ""},
      {"file:///etc/passwd", ""},
      {"/relative/path.ics", ""},
      {"cal.example.org/a.ics", ""},
  };
  for (const auto& c : cases) {
    auto u = check_address(c.text);
    if (c.reached.empty()) {
      ASSERT_FALSE(u) << c.text;
      EXPECT_EQ(u.error().kind, DavError::Kind::InvalidAddress) << c.text;
    } else {
      ASSERT_TRUE(u) << c.text << ": " << u.error().message;
      EXPECT_EQ(u->href(), c.reached);
    }
  }
  EXPECT_EQ(check_address("http://cal.example.org/a.ics").error().message,
            "adresse en http:// refusée : seule une adresse https:// (ou webcal://) est acceptée");
}

TEST_F(DavHttp, RedirectToHttpIsRefusedToHttpsFollowed) {
  test::HttpsServer plain(test::HttpsServer::Scheme::Http);
  plain.route("/cal.ics", {200, "BEGIN:VCALENDAR", {}});
  server.route("/down", {301, "", {{"Location", plain.url("/cal.ics")}}});
  server.route("/moved", {302, "", {{"Location", "/cal.ics"}}});
  server.route("/cal.ics", {200, "BEGIN:VCALENDAR", {}});
  server.route("/loop", {307, "", {{"Location", "/loop"}}});

  auto down = send(Request{"GET", server.url("/down"), {}, {}}, std::nullopt);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, DavError::Kind::Redirect);
  EXPECT_EQ(down.error().message, "redirection refusée vers une adresse non chiffrée (http://127.0.0.1)");
  EXPECT_TRUE(plain.requests().empty());

  auto moved = send(Request{"GET", server.url("/moved"), {}, {}}, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->url, server.url("/cal.ics"));

  auto loop = send(Request{"GET", server.url("/loop"), {}, {}}, std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "trop de redirections (plus de 5)");
}

TEST_F(DavHttp, LongAndEndlessAnswersAreCut) {
  server.route("/big", {200, "BEGIN:VCALENDAR", {}, 3 * 1024 * 1024});
  test::HttpResponse endless;
  endless.chunks = {{std::chrono::milliseconds(0), std::string(64 * 1024, 'x'), 1'000'000}};
  server.route("/endless", endless);
  test::HttpResponse slow;
  slow.chunks = {{std::chrono::milliseconds(50), "x", 1'000'000}};
  server.route("/slow", slow);
  Limits limits;
  limits.max_bytes = 1024 * 1024;
  limits.timeout = std::chrono::milliseconds(1500);

  for (const char* path : {"/big", "/endless"}) {
    auto r = send(Request{"GET", server.url(path), {}, {}}, std::nullopt, limits);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, DavError::Kind::TooLarge) << path;
    EXPECT_EQ(r.error().message, "réponse trop longue (plus de 1 Mo), lecture arrêtée");
  }
  auto slow_answer = send(Request{"GET", server.url("/slow"), {}, {}}, std::nullopt, limits);
  ASSERT_FALSE(slow_answer);
  EXPECT_EQ(slow_answer.error().kind, DavError::Kind::Timeout);
  EXPECT_EQ(slow_answer.error().message, "le serveur n'a pas répondu en entier en 2 s, lecture arrêtée");
}

TEST_F(DavHttp, ConditionalGetAnswersNotModified) {
  server.script("/cal.ics",
                {{200, "BEGIN:VCALENDAR", {{"ETag", "\"v1\""}, {"Last-Modified", "Mon, 05 Jan 2026 09:00:00 GMT"}}},
                 {304, "", {{"ETag", "\"v1\""}}}});
  auto s = open_session(server.url("/"), "", "");
  ASSERT_TRUE(s);
  auto first = get(*s, server.url("/cal.ics"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->etag, "\"v1\"");
  EXPECT_EQ(first->body, "BEGIN:VCALENDAR");
  auto second = get(*s, server.url("/cal.ics"), first->etag, first->last_modified);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->not_modified);
  const auto recorded = server.recorded();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].header("if-none-match"), "\"v1\"");
  EXPECT_EQ(recorded[1].header("if-modified-since"), "Mon, 05 Jan 2026 09:00:00 GMT");
}

TEST_F(DavHttp, CredentialsGoOnlyToTheirOriginAndNeverIntoErrors) {
  test::HttpsServer other;
  other.route("/x", {401, "bad password s3cr3t-Pa55", {}});
  server.route("/away", {307, "", {{"Location", other.url("/x")}}});
  server.route("/deny", {401, "you sent s3cr3t-Pa55", {}});
  auto s = open_session(server.url("/"), "camille", "s3cr3t-Pa55");
  ASSERT_TRUE(s);
  auto away = send(Request{"GET", server.url("/away"), {}, {}}, s->credentials);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->status, 401);
  ASSERT_EQ(other.recorded().size(), 1u);
  EXPECT_FALSE(other.recorded()[0].header("authorization"));
  ASSERT_TRUE(server.recorded()[0].header("authorization"));
  EXPECT_EQ(*server.recorded()[0].header("authorization"), "Basic Y2FtaWxsZTpzM2NyM3QtUGE1NQ==");

  auto denied = get(*s, server.url("/deny"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, DavError::Kind::Unauthorized);
  EXPECT_EQ(denied.error().message.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace vx::dav
