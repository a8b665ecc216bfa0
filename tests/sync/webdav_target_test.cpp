// The WebDAV target against servers that misbehave where rclone cannot: a listing that lies, an
// endless or a slow answer, a full disk, a refused password, garbage, a redirect elsewhere, a
// certificate nobody vouches for; and against rclone itself, a wrong password and a server gone.

#include "sync/webdav_target.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "rclone_server.hpp"
#include "support/https_server.hpp"

namespace vx::sync {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;

// Every href becomes a response with an empty resourcetype, so each member, even the folder
// itself, is presented as a plain file. The hrefs go in exactly as given: `%2F` reaches the client
// still escaped, and a case whose href held `&` or `<` would have to escape it itself or the XML
// would no longer parse.
std::string multistatus(const std::vector<std::string>& hrefs) {
  std::string body = R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)";
  for (const auto& h : hrefs) {
    body += "<D:response><D:href>" + h +
            "</D:href><D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
            "</D:propstat></D:response>";
  }
  return body + "</D:multistatus>";
}

// Each test gets an HTTPS server of its own, with the environment variable naming that server's CA
// file while the test runs. The variable belongs to the whole process, so a test that changes it
// affects each target it opens afterwards, until TearDown removes it.
class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VALTRIX_TEST_EXTRA_CA_FILE", server.ca_file().c_str(), 1); }
  void TearDown() override { ::unsetenv("VALTRIX_TEST_EXTRA_CA_FILE"); }
  // Opens a new target at each call, so two calls in one test share no connection. The result of
  // open is dereferenced unchecked: the address and limits given here must be ones that open
  // accepts.
  std::unique_ptr<WebDavTarget> target(std::chrono::milliseconds timeout = 5s) {
    WebDavLimits limits;
    limits.timeout = timeout;
    return std::move(*WebDavTarget::open(server.url("/sync/"), "lou", dav::Secret("s3cret-du-compte"), limits));
  }
  test::HttpsServer server;
};

// A table of one bad answer each, run through the operation that would meet it. Both the error
// kind and a piece of its text are checked, so that two cases of the same kind, such as a wrong
// place and a wrong name, can't be mistaken for each other.
TEST_F(HostileServer, EachMisbehaviourIsRefusedWithItsReason) {
  using Op = std::function<TargetResult<void>(Target&)>;
  // list and get return different values on success. Dropping the value gives the operations one
  // signature, so they fit in the same table; only the error matters here.
  const Op list = [](Target& t) -> TargetResult<void> {
    auto r = t.list("", 100);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Op get = [](Target& t) -> TargetResult<void> {
    auto r = t.get("seg", 1000);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Op put = [](Target& t) { return t.put_new("seg", "octets"); };
  struct Case {
    std::string what;
    std::string path;  // the route answered so
    HttpResponse answer;
    Op op;
    TargetErrorKind kind;
    // Matched as a substring of the French message, so rewording a message in the target means
    // changing it here too.
    std::string detail;  // a part of the error's text
  };
  // One bad member condemns the whole listing, even beside a valid entry: it is not skipped.
  // `/sync/a%2Fb` is a single segment below the folder, so it is refused for its name, whereas
  // `/sync/%2E%2E/x` is refused for its place. The endless answers are built from 65536-byte
  // pieces with a count of 100000, about 6.5 GB in full, so the size bound has to act while the
  // answer is still arriving.
  const Case cases[] = {
      {"a member on another host",
       "/sync/",
       {207, multistatus({"/sync/", "https://ailleurs.example/sync/a"}), {}},
       list,
       TargetErrorKind::garbage,
       "autre serveur"},
      {"a member above the folder",
       "/sync/",
       {207, multistatus({"/sync/", "/sync/../etc/passwd"}), {}},
       list,
       TargetErrorKind::garbage,
       "hors du dossier"},
      {"a member in another folder",
       "/sync/",
       {207, multistatus({"/sync/", "/autre/a"}), {}},
       list,
       TargetErrorKind::garbage,
       "hors du dossier"},
      {"a member two levels down",
       "/sync/",
       {207, multistatus({"/sync/a/b"}), {}},
       list,
       TargetErrorKind::garbage,
       "hors du dossier"},
      {"a name hiding a slash",
       "/sync/",
       {207, multistatus({"/sync/a%2Fb"}), {}},
       list,
       TargetErrorKind::garbage,
       "nom d'élément invalide"},
      {"a name that is .. written escaped",
       "/sync/",
       {207, multistatus({"/sync/%2E%2E/x"}), {}},
       list,
       TargetErrorKind::garbage,
       "hors du dossier"},
      {"garbage XML",
       "/sync/",
       {207, "<D:multistatus xmlns:D=\"DAV:\"><D:response>", {}},
       list,
       TargetErrorKind::garbage,
       "illisible"},
      {"an entity bomb",
       "/sync/",
       {207, "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><D:multistatus xmlns:D=\"DAV:\"/>", {}},
       list,
       TargetErrorKind::garbage,
       "illisible"},
      {"an endless listing",
       "/sync/",
       {207,
        "",
        {},
        0,
        0ms,
        false,
        {{0ms, "<D:multistatus xmlns:D=\"DAV:\">", 1}, {0ms, std::string(65536, ' '), 100000}}},
       list,
       TargetErrorKind::too_large,
       "trop longue"},
      {"an endless file",
       "/sync/seg",
       {200, "", {}, 0, 0ms, false, {{0ms, std::string(65536, 'x'), 100000}}},
       get,
       TargetErrorKind::too_large,
       "trop longue"},
      {"a server that never answers",
       "/sync/seg",
       {200, "", {}, 0, 0ms, true},
       get,
       TargetErrorKind::timeout,
       "pas répondu"},
      {"a full disk", "*", {507, "", {}}, put, TargetErrorKind::full, "plus de place"},
      {"a refused password",
       "/sync/seg",
       {401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}}},
       get,
       TargetErrorKind::auth,
       "mot de passe"},
      {"a forbidden folder", "/sync/", {403, "", {}}, list, TargetErrorKind::refused, "403"},
      {"a server error", "/sync/seg", {503, "", {}}, get, TargetErrorKind::unreachable, "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The CA variable must then be pointed at this server, in place of the fixture's, before the
    // target is opened. Otherwise the certificate would be refused and every case would end as
    // unreachable, whatever its route answers.
    test::HttpsServer fresh;  // a server of its own, so no route of another case answers
    ::setenv("VALTRIX_TEST_EXTRA_CA_FILE", fresh.ca_file().c_str(), 1);
    fresh.route(c.path, c.answer);
    WebDavLimits limits;
    // Bounds the wait in the case that never answers, which has to run into this limit to produce
    // its timeout.
    limits.timeout = 1500ms;
    auto t = WebDavTarget::open(fresh.url("/sync/"), "lou", dav::Secret("s3cret-du-compte"), limits);
    ASSERT_TRUE(t);
    auto r = c.op(**t);
    // An ASSERT leaves the whole test, so the cases after a failing one don't run; the trace above
    // names the case that stopped it.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().detail;
    EXPECT_NE(r.error().detail.find(c.detail), std::string::npos) << r.error().detail;
    // Error texts may be shown or logged, so no part of the account's password may appear in them,
    // whatever went wrong.
    EXPECT_EQ(r.error().detail.find("s3cret"), std::string::npos);
  }
}

// Two redirects are tried: a listing sent to another server, and a read sent to another path on
// the same server. Both must be refused, so staying on the same host earns no exception.
TEST_F(HostileServer, ARedirectElsewhereIsNotFollowed) {
  test::HttpsServer elsewhere;
  server.route("/sync/", {302, "", {{"Location", elsewhere.url("/sync/")}}});
  server.route("/sync/seg", {307, "", {{"Location", "/sync/ailleurs"}}});
  auto listed = target()->list("", 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, TargetErrorKind::refused);
  EXPECT_NE(listed.error().detail.find("redirection"), std::string::npos) << listed.error().detail;
  auto got = target()->get("seg", 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, TargetErrorKind::refused);
  EXPECT_TRUE(elsewhere.requests().empty());
  // The exact list shows that each operation made one request, with no retry, and that
  // `/sync/ailleurs` was never asked for.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/sync/", "/sync/seg"}));
}

TEST_F(HostileServer, ACertificateNobodyVouchesForIsRefused) {
  ::unsetenv("VALTRIX_TEST_EXTRA_CA_FILE");
  // The route holds a valid, empty listing, so if the certificate were accepted the call would
  // succeed and the test would fail.
  server.route("/sync/", {207, multistatus({"/sync/"}), {}});
  auto listed = target()->list("", 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, TargetErrorKind::unreachable);
  // Either no request got through or the first one carried no credentials. The empty check comes
  // first because front() on an empty list is undefined.
  EXPECT_TRUE(server.recorded().empty() || server.recorded().front().header("authorization") == std::nullopt);
}

// These are refused by open itself, before any request: plain http to a remote host, another
// scheme, credentials inside the address, a query, and no scheme at all.
TEST_F(HostileServer, AddressesItMayNotReach) {
  for (const std::string a : {"http://stockage.example/dav/", "ftp://127.0.0.1/", "https://u:p@stockage.example/",
                              "https://stockage.example/dav/?x=1", "stockage.example/dav"}) {
    auto t = WebDavTarget::open(a, "u", dav::Secret("p"));
    ASSERT_FALSE(t) << a;
    EXPECT_EQ(t.error().kind, TargetErrorKind::refused) << a;
  }
  // The host need not exist, since open only examines the address. The root gains a final slash,
  // `/dav` becoming `/dav/`, so that names can be appended to it.
  auto ok = WebDavTarget::open("https://stockage.example/dav", "u", dav::Secret("p"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->root(), "https://stockage.example/dav/");
}

TEST(WebDavAgainstRclone, AWrongPasswordAndAServerGone) {
  test::RcloneServer server;
  // Opening succeeds even with a wrong password; only the first request reveals it.
  auto wrong = WebDavTarget::open(server.url(), test::RcloneServer::kUser, dav::Secret("pas le bon"));
  auto r = (*wrong)->put_new("head", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TargetErrorKind::auth);
  EXPECT_TRUE(std::filesystem::is_empty(server.served()));

  // This same target is kept while the server stops and starts again, so the last read shows that
  // it recovers from a lost connection without being reopened.
  auto right = WebDavTarget::open(server.url(), test::RcloneServer::kUser, dav::Secret(test::RcloneServer::kPassword));
  ASSERT_TRUE((*right)->put_new("head", "x"));
  server.stop();
  auto gone = (*right)->get("head", 10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, TargetErrorKind::unreachable);
  server.start();
  EXPECT_EQ(*(*right)->get("head", 10), "x");
}

TEST(WebDavAgainstRclone, AMissingCollectionIsMadeByTheFirstWrite) {
  test::RcloneServer server;
  auto t = WebDavTarget::open(server.url() + "valtrix", test::RcloneServer::kUser,
                              dav::Secret(test::RcloneServer::kPassword));
  // A collection that doesn't exist yet lists as empty, not as an error.
  EXPECT_TRUE((*t)->list("", 10)->empty());
  // This one write has to make three levels: the target's own root `valtrix`, then `segments`,
  // then `dev`.
  auto put = (*t)->put_new("segments/dev/1", "un");
  ASSERT_TRUE(put) << put.error().detail;
  EXPECT_EQ(*(*t)->list("segments/dev", 10), std::vector<std::string>{"1"});
  EXPECT_TRUE(std::filesystem::is_regular_file(server.served() / "valtrix/segments/dev/1"));
}

// The sockets of this machine whose far end is 127.0.0.1:`port`, in any state: a connection
// closed by the client stays listed (TIME_WAIT) for a minute, so a client that connects anew for
// each request leaves one per request.
int client_sockets_to(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote;
    in >> slot >> local >> remote;
    if (remote == fmt::format("0100007F:{:04X}", port)) ++n;
  }
  return n;
}

TEST(WebDavAgainstRclone, OneTargetKeepsOneConnectionForItsRequests) {
  test::RcloneServer server;
  auto t = WebDavTarget::open(server.url() + "valtrix", test::RcloneServer::kUser,
                              dav::Secret(test::RcloneServer::kPassword));
  // Sockets already listed for this port are subtracted later, so only those added by the requests
  // below count.
  const int before = client_sockets_to(server.port());
  // Every kind of request in turn, so nothing one leaves set on the kept connection leaks into the
  // next: a PUT aside and a MOVE, a listing, a read, a replacement, a removal.
  for (int i = 0; i < 10; ++i) {
    const std::string name = fmt::format("segments/{:02}", i);
    ASSERT_TRUE((*t)->put_new(name, "octets " + std::to_string(i)));
    EXPECT_EQ(*(*t)->get(name, 100), "octets " + std::to_string(i));
    ASSERT_TRUE((*t)->replace("head", std::to_string(i)));
    // The count is exact after every round, so a part left behind by a write and listed as a file
    // would show here.
    EXPECT_EQ((*t)->list("segments", 100)->size(), static_cast<std::size_t>(i + 1));
  }
  ASSERT_TRUE((*t)->remove("segments/00"));
  EXPECT_EQ((*t)->get("segments/00", 100).error().kind, TargetErrorKind::not_found);
  EXPECT_EQ(*(*t)->get("head", 100), "9");
  // More than 60 requests went; a connection each would leave as many sockets behind.
  EXPECT_LE(client_sockets_to(server.port()) - before, 2);
}

// Requests from several threads at once (a snapshot's chunks): each goes whole, on connections
// the target keeps, no more of them than it says it takes at once.
TEST(WebDavAgainstRclone, RequestsFromSeveralThreadsEachGoWhole) {
  test::RcloneServer server;
  auto t = WebDavTarget::open(server.url() + "valtrix", test::RcloneServer::kUser,
                              dav::Secret(test::RcloneServer::kPassword));
  ASSERT_TRUE(t.has_value());
  const int before = client_sockets_to(server.port());
  // Each body differs in letter, length and ending, so bytes mixed between requests can't go
  // unnoticed. Thread 2, file 3 gives 262144 + 1954 + 3 = 264101 times `c`, then `2-3`: 264104
  // bytes.
  const auto body = [](int thread, int i) {
    std::string s(256 * 1024 + static_cast<std::size_t>(thread * 977 + i), static_cast<char>('a' + thread));
    s += fmt::format("{}-{}", thread, i);
    return s;
  };
  constexpr int kThreads = 8, kEach = 4;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int th = 0; th < kThreads; ++th) {
    // The thread number is captured by value because the loop goes on changing it. Everything else
    // is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, th] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = fmt::format("chunks/{}-{}", th, i);
        const std::string bytes = body(th, i);
        auto put = (*t)->put_new(name, bytes);
        // The limit equals the file's exact size, so this also checks that the bound is inclusive.
        auto back = (*t)->get(name, bytes.size());
        // Taken only after both requests are done: held earlier, it would make the threads take
        // turns and nothing would overlap.
        std::lock_guard lock(mu);
        if (!put) failures.push_back(name + ": " + put.error().detail);
        if (!back || *back != bytes) failures.push_back(name + " read back otherwise");
      }
    });
  }
  // Once all have joined, failures can be read without the lock.
  for (auto& th : threads) th.join();
  EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "; "));
  EXPECT_EQ((*t)->list("chunks", 100)->size(), static_cast<std::size_t>(kThreads * kEach));
  // Sizes are also checked on the server's disk, independently of what the target reports about
  // its own writes.
  for (int th = 0; th < kThreads; ++th)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(std::filesystem::file_size(server.served() / "valtrix" / fmt::format("chunks/{}-{}", th, i)),
                body(th, i).size());
  // Close to 100 requests went (a PUT aside, a MOVE and a read each): kept connections leave a few
  // sockets behind (one the server closed is opened again), not one a request.
  EXPECT_LE(client_sockets_to(server.port()) - before, 4 * static_cast<int>(WebDavTarget::kConnections));
}

}  // namespace
}  // namespace vx::sync
