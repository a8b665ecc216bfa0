// Reading one 10 MiB multipart message (a short text part and a large attachment) from a local
// Dovecot: the mail module's fetch_body path (account and password read, the mail child started
// and handed the request, in it TLS connect, login, SELECT, UID FETCH (BODY[]), GMime parse,
// logout, the answer read back) against a bare OpenSSL exchange in this process of the same
// login, select and UID FETCH followed by the same parse, timed in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "ipc/task.hpp"
#include "mail_bench.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/mail/mime.hpp"
#include "postel/store/accounts.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::uint32_t kUid = 1;

std::string big_message() {
  std::string m =
      "From: Jean Dupont <jean@example.org>\r\nTo: postel@example.org\r\nSubject: Gros message\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLe texte du message, avec des accents : été.\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"gros.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = std::string(76, 'A') + "\r\n";
  while (m.size() < 10 * 1024 * 1024) m += line;
  m += "--b--\r\n";
  return m;
}

struct Setup : vx::bench::MailAccountBench {
  Setup() : MailAccountBench([](vx::test::DovecotServer& d) { d.add_message(big_message(), 1'700'000'000); }) {}
};

Setup& setup() {
  static Setup s;
  return s;
}

// The module's path, as the command runs it: the account and password read, then the exchange
// in the mail child, waited for without a thread.
std::string module_fetch_body() {
  auto& s = setup();
  vx::postel::MailRequest request;
  request.op = vx::postel::MailOp::FetchBody;
  request.uid = kUid;
  {
    auto conn = s.db.conn();
    request.account = *vx::postel::load_postel_account(conn, s.account.id);
  }
  std::string secret = *vx::postel::read_postel_password(s.account.id);
  auto password = std::make_unique<vx::SecretString>(vx::SecretString::take(secret));
  std::promise<vx::postel::Result<vx::Json>> done;
  auto answer = done.get_future();
  vx::start_task(
      vx::postel::in_mail_child(std::move(request), std::move(password)),
      [&done](vx::postel::Result<vx::Json> r) { done.set_value(std::move(r)); },
      [&done](std::exception_ptr e) { done.set_exception(e); });
  auto body = answer.get();
  if (!body) throw std::runtime_error(body.error().message);
  std::string text = (*body)["body"].get<std::string>();
  if (text.empty()) throw std::runtime_error("fetch");
  return text;
}

// A bare exchange: one TLS connection, the four commands written by hand, the literal read whole.
class Bare {
 public:
  explicit Bare(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
    line();
  }
  ~Bare() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  // Sends a command and reads up to its tagged answer; the last literal received is kept.
  void command(const std::string& tag, const std::string& text) {
    const std::string out = tag + " " + text + "\r\n";
    SSL_write(ssl_, out.data(), static_cast<int>(out.size()));
    for (;;) {
      std::string l = line();
      if (l.size() > 3 && l.ends_with("}\r\n")) {
        const auto open = l.rfind('{');
        std::size_t n = std::stoull(l.substr(open + 1));
        literal = take(n);
        continue;
      }
      if (l.rfind(tag + " ", 0) == 0) return;
    }
  }
  std::string literal;

 private:
  bool fill() {
    char chunk[65536];
    int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::string line() {
    std::size_t eol;
    while ((eol = buf_.find("\r\n", pos_)) == std::string::npos) {
      if (!fill()) throw std::runtime_error("closed");
    }
    std::string l = buf_.substr(pos_, eol + 2 - pos_);
    pos_ = eol + 2;
    compact();
    return l;
  }
  std::string take(std::size_t n) {
    while (buf_.size() - pos_ < n) {
      if (!fill()) throw std::runtime_error("closed");
    }
    std::string out = buf_.substr(pos_, n);
    pos_ += n;
    compact();
    return out;
  }
  void compact() {
    if (pos_ > (1 << 20)) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string buf_;
  std::size_t pos_ = 0;
};

std::string bare_fetch_body() {
  auto& s = setup();
  Bare b(s.dovecot.port());
  b.command("a1", std::string("LOGIN \"") + vx::test::DovecotServer::kUser + "\" \"mot de passe \\\"secret\\\"\"");
  b.command("a2", "SELECT \"INBOX\"");
  b.command("a3", "UID FETCH " + std::to_string(kUid) + " (BODY[])");
  if (b.literal.empty()) throw std::runtime_error("no body");
  std::string body = vx::postel::readable_body(b.literal);
  b.command("a4", "LOGOUT");
  return body;
}

// One untimed run of each first, so that neither pays for Dovecot building its index and cache.
void warm_up() {
  static bool done = false;
  if (done) return;
  done = true;
  module_fetch_body();
  bare_fetch_body();
}

void BM_ModuleFetchBody(benchmark::State& state) {
  warm_up();
  for (auto _ : state) benchmark::DoNotOptimize(module_fetch_body());
}
void BM_BareOpenSslFetchBody(benchmark::State& state) {
  warm_up();
  for (auto _ : state) benchmark::DoNotOptimize(bare_fetch_body());
}

BENCHMARK(BM_BareOpenSslFetchBody)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ModuleFetchBody)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_ModuleFetchBody", "BM_BareOpenSslFetchBody"}})
