/*
 * Plays a mail server on the loopback address, IMAP or SMTP, in clear or over TLS, with answers
 * fixed in advance by a script. The constructor is listening before it starts the thread, so a
 * test can connect as soon as the object exists. The thread serves one connection at a time: it
 * cuts the input into lines, records each, and looks its command word up among the streams first,
 * then among the replies. The recorded lines are shared with the test under mu_.
 */
#include "fake_imap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "mail_servers.hpp"

namespace vx::test {

FakeImap::FakeImap(std::map<std::string, std::string> script, bool tls, std::string greeting)
    : FakeImap(FakeScript{std::move(script), {}, std::move(greeting), {}, tls, false}) {}

FakeImap::FakeImap(FakeScript script) : script_(std::move(script)) {
  // SSL_write cannot be given MSG_NOSIGNAL, so a client that hangs up early would otherwise end
  // the whole test process. The setting is process-wide and stays.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake imap: bind");
  }
  // The port was left at 0 for the bind, so the system picked a free one; it is read back here.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeImap::~FakeImap() {
  // The thread has to be joined before the descriptor is closed, since it still polls and accepts
  // on it. Its polls time out after 100 ms, so an idle thread soon sees the flag.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> FakeImap::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void FakeImap::serve() {
  SSL_CTX* ctx = nullptr;
  if (script_.tls) {
    const auto& ca = MailCa::get();
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, ca.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, ca.key_file.c_str(), SSL_FILETYPE_PEM);
  }
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    SSL* ssl = nullptr;
    if (ctx != nullptr) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      // A client that fails the handshake, for instance by rejecting the certificate, loses only
      // its own connection.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        continue;
      }
    }
    auto send = [&](std::string_view s) {
      if (stop_) return false;
      if (ssl != nullptr) return s.empty() || SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
      return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    };
    const Send sender = send;
    if (script_.greeting_stream) script_.greeting_stream(sender, "");
    else send(script_.greeting);
    std::string buf;
    bool open = true;
    bool mute = false;
    bool in_data = false;  // SMTP: the lines of a message, up to "."
    while (open && !stop_) {
      pollfd q{fd, POLLIN, 0};
      // Bytes already decrypted wait inside the SSL object, where poll on the socket cannot see
      // them.
      if (ssl == nullptr || SSL_pending(ssl) == 0) {
        if (::poll(&q, 1, 100) <= 0) continue;
      }
      char chunk[4096];
      int n =
          ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t eol;
      // One read may bring several lines or part of one; an unfinished line stays in buf until the
      // rest arrives.
      while ((eol = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        {
          std::lock_guard lock(mu_);
          received_.push_back(line);
        }
        if (mute) continue;
        // Message lines are recorded but not answered. The closing "." goes on to the lookup as a
        // command word, so the script answers the end of a message under ".".
        if (in_data && line != ".") continue;
        in_data = false;
        const auto sp = line.find(' ');
        // For IMAP, "a1 select INBOX" gives the tag "a1" and the word "SELECT". SMTP has no tags,
        // so the word is the first of the line.
        const std::string tag = script_.smtp ? std::string() : line.substr(0, sp);
        std::string rest = script_.smtp ? line : sp == std::string::npos ? "" : line.substr(sp + 1);
        std::string word = rest.substr(0, rest.find(' '));
        for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (auto st = script_.streams.find(word); st != script_.streams.end()) {
          st->second(sender, tag);
          // A streamed answer to DATA is the 354 that opens the message.
          if (script_.smtp && word == "DATA") in_data = true;
          continue;
        }
        auto it = script_.replies.find(word);
        std::string reply = it != script_.replies.end() ? it->second
                            : script_.smtp              ? "500 unknown command\r\n"
                                                        : "$T BAD unknown command\r\n";
        // An empty reply is not a missing one: from here on the connection stays open and lines
        // are recorded, but nothing is answered.
        if (reply.empty()) {
          mute = true;
          continue;
        }
        if (reply == kClose) {
          open = false;
          break;
        }
        for (std::size_t at; (at = reply.find("$T")) != std::string::npos;) reply.replace(at, 2, tag);
        send(reply);
        if (script_.smtp && reply.starts_with("354")) in_data = true;
        if (word == "LOGOUT" || word == "QUIT") open = false;
      }
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::close(fd);
  }
  if (ctx != nullptr) SSL_CTX_free(ctx);
}

}  // namespace vx::test
