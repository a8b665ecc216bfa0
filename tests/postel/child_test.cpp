// The mail helper on its own, started as the application starts it: it connects only by the
// sockets it is handed, and never dials a server itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>
#include <vector>

#include "base/json.hpp"
#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "platform/child_process.hpp"
#include "postel/child/protocol.hpp"
#include "postel/net/dial.hpp"

namespace vx::postel {
namespace {

using namespace std::chrono_literals;

const char* kHelper = VALTRIX_BINARY_DIR "/src/main/valtrix-mail";

// The helper's answer to `request` with `sockets` handed over and `failures` told, the variables
// `keep` of this process's environment kept besides the trust store's.
Json answer_of(const MailRequest& request, const std::vector<int>& sockets, const std::vector<std::string>& failures,
               std::vector<std::string> keep = {}) {
  ::setenv("SSL_CERT_FILE", test::MailCa::get().ca_file.c_str(), 1);
  keep.emplace_back("SSL_CERT_FILE");
  platform::ChildSpec spec{kHelper, {}, {1ULL << 30, 30}, sockets, keep};
  auto child = platform::ChildProcess::start(spec);
  if (!child) return Json{{"start", child.error()}};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  if (!child->send(platform::frame('R', mail_input(request, 2000ms, failures, "pw")), deadline)) {
    return Json{{"send", "request"}};
  }
  platform::FrameReader reader(1 << 20);
  auto frame = reader.next_from(*child, deadline);
  if (!frame) return Json{{"read", static_cast<int>(reader.failure())}};
  auto parsed = parse_json(frame->payload);
  return parsed ? *parsed : Json{{"unreadable", frame->payload}};
}

TEST(PostelHelper, ConnectsOnlyByTheSocketsItIsHanded) {
#if defined(__SANITIZE_ADDRESS__)
  // The mail child runs under an address-space limit, which the instrumented build's shadow memory
  // cannot fit in; the plain suite runs this one.
  GTEST_SKIP() << "the mail child cannot start instrumented under its address-space limit";
#endif
  test::FakeImap server(
      std::map<std::string, std::string>{{"LOGIN", "$T OK in\r\n"}, {"SELECT", "* 0 EXISTS\r\n$T OK sel\r\n"}});
  MailRequest r;
  r.op = MailOp::Test;
  r.account.email = "a@example.org";
  r.account.imap_host = "127.0.0.1";
  r.account.imap_port = static_cast<std::uint16_t>(server.port());
  // Nothing handed: the server named in the request is never reached.
  EXPECT_EQ(answer_of(r, {}, {}),
            (Json{{"err", {{"kind", "Imap"}, {"message", "could not resolve to any addresses"}}}}));
  EXPECT_EQ(answer_of(r, {}, {"Network is unreachable"}),
            (Json{{"err", {{"kind", "Imap"}, {"message", "Network is unreachable"}}}}));
  EXPECT_TRUE(server.received().empty());
  // A socket connected to the server, handed over: the exchange runs on it.
  auto dialing = dial("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(dialing);
  EXPECT_EQ(answer_of(r, dialing->sockets(), dialing->failures()), (Json{{"ok", nullptr}}));
  EXPECT_FALSE(server.received().empty());
}

// Told (through a test seam) to open a file and make a socket once it is in its sandbox, before
// any server's byte: it cannot, whatever it was handed.
TEST(PostelHelper, ToldToOpenAFileOrMakeASocketItCannot) {
#if defined(__SANITIZE_ADDRESS__)
  // The mail child runs under an address-space limit, which the instrumented build's shadow memory
  // cannot fit in; the plain suite runs this one.
  GTEST_SKIP() << "the mail child cannot start instrumented under its address-space limit";
#endif
  const std::string secret = test::MailCa::get().key_file;  // a file of this user's, readable here
  ASSERT_EQ(::access(secret.c_str(), R_OK), 0);
  ::setenv("VALTRIX_TEST_MAIL_PROBE", secret.c_str(), 1);
  test::FakeImap server(std::map<std::string, std::string>{});
  auto dialing = dial("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(dialing);
  MailRequest r;
  r.account.imap_host = "127.0.0.1";
  r.account.imap_port = static_cast<std::uint16_t>(server.port());
  EXPECT_EQ(answer_of(r, dialing->sockets(), dialing->failures(), {"VALTRIX_TEST_MAIL_PROBE"}),
            (Json{{"probe", {{"open", "Permission denied"}, {"socket", "Permission denied"}}}}));
  ::unsetenv("VALTRIX_TEST_MAIL_PROBE");
}

}  // namespace
}  // namespace vx::postel
