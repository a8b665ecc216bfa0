#pragma once
// What every mail benchmark starts from: a local Dovecot holding the benchmark's messages (trusted
// through the test CA), the mail child the module starts, and one account on that server saved in
// an in-process database, its password in a memory credential store.

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/credential_store.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/mail_servers.hpp"  // tests/postel
#include "postel/store/accounts.hpp"
#include "support/db_fixture.hpp"

namespace vx::bench {

struct MailAccountBench {
  vx::test::DovecotServer dovecot;
  vx::test::DbFixture db;
  std::shared_ptr<vx::platform::MemoryCredentialStore> store = std::make_shared<vx::platform::MemoryCredentialStore>();
  vx::PostelAccount account;

  // `fill` adds the messages before the server starts.
  explicit MailAccountBench(const std::function<void(vx::test::DovecotServer&)>& fill) {
    ::setenv("SSL_CERT_FILE", vx::test::MailCa::get().ca_file.c_str(), 1);
    vx::postel::set_mail_child_program(VALTRIX_MAIL_CHILD);
    fill(dovecot);
    dovecot.start();
    vx::platform::set_credential_store_for_tests(store);
    vx::PostelAccountInput in{vx::test::DovecotServer::kUser,
                              "",
                              "127.0.0.1",
                              static_cast<std::uint16_t>(dovecot.port()),
                              "127.0.0.1",
                              1,
                              true};
    auto conn = db.conn();
    auto a = vx::postel::save_account(conn, in, vx::test::DovecotServer::kPassword);
    if (!a) throw std::runtime_error(a.error().message);
    account = *a;
  }
};

}  // namespace vx::bench
