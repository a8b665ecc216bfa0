/*
 * Runs a browser sign-in from its start to its tokens: start_flow opens the listener and builds
 * the address to visit, finish_flow blocks until the redirect arrives and trades its code for
 * tokens, and cancel_flow, called from another thread, ends that wait. Flows live in one map under
 * g_mutex, which is released while finish_flow polls or talks to the provider. A flow's waiting
 * flag says that a finish_flow has claimed it; from then on that call alone removes it from the
 * map.
 */
#include "postel/oauth/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/try.hpp"

namespace vx::postel::oauth {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, where -1 means none. Copying is deleted because two owners would
// close the same number twice, perhaps after the system had reused it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Takes ownership of the new descriptor and closes the one held before.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Flow {
  std::string id;
  Provider provider;
  Pkce pkce;
  std::string state;
  std::string redirect_uri;
  std::string url;
  Fd listener;
  // An eventfd polled beside the listener, so that a cancel wakes a blocked wait. Its counter is
  // written but not read back, so once signalled it stays readable.
  Fd cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  Clock::time_point deadline;
  // Guarded by g_mutex. While set, the flow is spared by expiry and by the eviction in start_flow.
  bool waiting = false;
};

std::mutex g_mutex;
// The transparent comparator lets find take a string_view without building a string. Values are
// shared so that finish_flow keeps its flow alive after erasing the entry.
std::map<std::string, std::shared_ptr<Flow>, std::less<>> g_flows;

// The caller holds g_mutex. A flow being waited for is left alone even past its deadline:
// wait_redirect notices the deadline itself and finish_flow then erases the entry.
void drop_expired_locked() {
  const auto now = Clock::now();
  for (auto it = g_flows.begin(); it != g_flows.end();) {
    if (!it->second->waiting && it->second->deadline < now) {
      it = g_flows.erase(it);
    } else {
      ++it;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form style: '+' becomes a space and "%2F" becomes 2 * 16 + 15 = 47, a slash. A '%'
// without two hex digits after it, as in "%4" or "%zz", is kept as it stands rather than refused.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Title and text go into the HTML unescaped, so callers must pass fixed texts, not parts of the
// request. A failed or timed-out send drops the rest of the page without a report; the outcome of
// the sign-in does not depend on it.
void answer(int fd, int status, std::string_view reason, std::string_view title, std::string_view text) {
  const std::string body = fmt::format(
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Valtrix</title></head>"
      "<body style=\"font-family:sans-serif;margin:3em\"><h1>{}</h1><p>{}</p></body></html>",
      title, text);
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n",
      status, reason, body.size());
  const std::string all = head + body;
  std::size_t sent = 0;
  while (sent < all.size()) {
    // MSG_NOSIGNAL turns a browser that has already closed the connection into an error return
    // instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The request head read from `fd` within the size and time limits; none otherwise.
std::optional<std::string> read_head(int fd) {
  // One deadline for the whole head, not one per read, so a client sending a byte at a time cannot
  // hold the listener longer.
  const auto end = Clock::now() + kRequestTime;
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // The size is tested before a read, so a head may exceed the limit by one buffer: 16384 bytes
    // held still allow 2048 more.
    if (left <= 0 || head.size() > kMaxRequestBytes) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

// Wait means that the request settled nothing and the listener goes on; the other two end the
// sign-in.
enum class Outcome { Wait, Code, Error };

// One browser request on the listener, answered.
Outcome serve_one(int fd, const Flow& flow, Redirect& out) {
  auto head = read_head(fd);
  if (!head) return Outcome::Wait;
  const std::string_view line = std::string_view(*head).substr(0, head->find("\r\n"));
  // "GET /?code=…&state=… HTTP/1.1"
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  // For "GET / HTTP/1.1" the spaces are at 3 and 5, which leaves "/" as the target. A line with a
  // single space gives sp1 == sp2 and is refused here.
  if (sp1 == std::string_view::npos || sp2 <= sp1 || line.substr(0, sp1) != "GET") {
    answer(fd, 405, "Method Not Allowed", "Requête refusée", "Cette adresse n'attend qu'une réponse de connexion.");
    return Outcome::Wait;
  }
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path != "/") {
    answer(fd, 404, "Not Found", "Introuvable", "Cette adresse n'attend qu'une réponse de connexion.");
    return Outcome::Wait;
  }
  const auto state = query_value(query, "state");
  // Checked before "error" and "code" are looked at, so that a stray request, without this
  // sign-in's state, can neither end the flow nor supply a code.
  if (!state || !same_secret(*state, flow.state)) {
    answer(fd, 400, "Bad Request", "Réponse refusée",
           "Cette réponse ne correspond à aucune connexion en cours dans Valtrix.");
    return Outcome::Wait;
  }
  if (auto error = query_value(query, "error")) {
    out.error = error->substr(0, 64);
    answer(fd, 200, "OK", "Connexion refusée",
           "Le fournisseur n'a pas autorisé la connexion. Vous pouvez fermer cette fenêtre et revenir à Valtrix.");
    return Outcome::Error;
  }
  auto code = query_value(query, "code");
  if (!code || code->empty()) {
    answer(fd, 400, "Bad Request", "Réponse refusée", "La réponse du fournisseur ne contient pas de code.");
    return Outcome::Wait;
  }
  out.code = std::move(*code);
  answer(fd, 200, "OK", "Connexion réussie", "Vous pouvez fermer cette fenêtre et revenir à Valtrix.");
  return Outcome::Code;
}

// Serves connections one after another until one settles the sign-in, the deadline passes or a
// cancel arrives. It runs without g_mutex; the fields it reads are set before the flow enters the
// map.
Result<Redirect> wait_redirect(Flow& flow) {
  Redirect out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(flow.deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(PostelError::invalid_input("connexion annulée"));
    pollfd p[2] = {{flow.listener.get(), POLLIN, 0}, {flow.cancel.get(), POLLIN, 0}};
    // Sleeps at most a minute at a time; a timeout or an interrupted call goes round the loop,
    // where the time left is worked out again.
    const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno != EINTR) return std::unexpected(PostelError::internal("poll"));
    if (n <= 0) continue;
    // Looked at before the listener, so a cancel wins over a redirect that became ready in the
    // same poll.
    if ((p[1].revents & POLLIN) != 0) return std::unexpected(PostelError::invalid_input("connexion annulée"));
    if ((p[0].revents & POLLIN) == 0) continue;
    Fd conn(::accept4(flow.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) continue;
    // read_head limits the reading side; this limits a send to a browser that stops reading the
    // page.
    timeval tv{static_cast<time_t>(kRequestTime.count()), 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    switch (serve_one(conn.get(), flow, out)) {
      // Continues the outer for loop, and leaving the scope closes this connection.
      case Outcome::Wait: continue;
      case Outcome::Code: return out;
      case Outcome::Error: return std::unexpected(PostelError::invalid_input("connexion refusée : " + out.error));
    }
  }
}

// Finds and claims the flow under one lock, so of two finish_flow calls for the same id the second
// is refused.
Result<std::shared_ptr<Flow>> take_flow(std::string_view id) {
  std::lock_guard lock(g_mutex);
  auto it = g_flows.find(id);
  if (it == g_flows.end()) return std::unexpected(PostelError::not_found("connexion"));
  if (it->second->waiting) return std::unexpected(PostelError::invalid_input("connexion déjà attendue"));
  it->second->waiting = true;
  return it->second;
}

}  // namespace

// The first pair with the name wins, and names are decoded before they are compared. In
// "a&b=4%2F0", "a" gives an empty string and "b" gives "4/0"; an absent name gives none.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (percent_decoded(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
  }
  return std::nullopt;
}

Result<Started> start_flow(const Provider& provider, std::string_view login_hint) {
  if (provider.client_id.empty())
    return std::unexpected(PostelError::invalid_input("fournisseur sans identifiant client"));
  auto flow = std::make_shared<Flow>();
  // Listening starts before the address is handed out, so a redirect that comes before finish_flow
  // is called waits in the backlog.
  flow->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (flow->listener.get() < 0 || flow->cancel.get() < 0 ||
      ::bind(flow->listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(flow->listener.get(), 8) != 0 ||
      ::getsockname(flow->listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return std::unexpected(PostelError::internal("loopback listener"));
  }
  flow->id = random_token().substr(0, 22);
  flow->provider = provider;
  flow->pkce = new_pkce();
  flow->state = random_token();
  // The port was left at 0 for bind to choose, and getsockname wrote the chosen one into a, in
  // network byte order.
  flow->redirect_uri = fmt::format("http://127.0.0.1:{}/", ntohs(a.sin_port));
  flow->url = authorization_url(provider, flow->redirect_uri, flow->state, flow->pkce.challenge, login_hint);
  flow->deadline = Clock::now() + kFlowTime;
  Started s{flow->id, flow->url, flow->redirect_uri};
  std::lock_guard lock(g_mutex);
  drop_expired_locked();
  // The oldest sign-in not waited for gives way to a new one.
  while (g_flows.size() >= kMaxFlows) {
    // Flows not waited for sort first, then the earliest deadline. If the first one is waited for,
    // so are the others, and the new sign-in is refused.
    auto oldest = std::min_element(g_flows.begin(), g_flows.end(), [](const auto& x, const auto& y) {
      return (x.second->waiting ? 1 : 0) < (y.second->waiting ? 1 : 0) ||
             (x.second->waiting == y.second->waiting && x.second->deadline < y.second->deadline);
    });
    if (oldest->second->waiting) return std::unexpected(PostelError::invalid_input("trop de connexions en cours"));
    g_flows.erase(oldest);
  }
  g_flows.emplace(s.id, std::move(flow));
  return s;
}

std::optional<std::string> flow_url(std::string_view id) {
  std::lock_guard lock(g_mutex);
  auto it = g_flows.find(id);
  if (it == g_flows.end()) return std::nullopt;
  return it->second->url;
}

void cancel_flow(std::string_view id) {
  std::lock_guard lock(g_mutex);
  auto it = g_flows.find(id);
  if (it == g_flows.end()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(it->second->cancel.get(), &one, sizeof one);
  // A claimed flow stays in the map for its finish_flow to erase; an unclaimed one has nobody else
  // to remove it.
  if (!it->second->waiting) g_flows.erase(it);
}

Result<Finished> finish_flow(std::string_view id) {
  VX_TRY(std::shared_ptr<Flow> flow, take_flow(id));
  auto redirect = wait_redirect(*flow);
  {
    std::lock_guard lock(g_mutex);
    // Erased before the result is examined, so failures remove the flow too. The local pointer
    // keeps the verifier and redirect_uri for the exchange below.
    g_flows.erase(flow->id);
  }
  VX_CHECK(redirect);
  const Provider& p = flow->provider;
  Client client{p.issuer, p.authorization_endpoint, p.token_endpoint, p.client_id, p.scope};
  std::string code = std::move(redirect->code);
  const SecretString kept_code = SecretString::take(code);
  VX_TRY(Tokens tokens, exchange_code(client, kept_code.view(), flow->pkce.verifier.view(), flow->redirect_uri));
  return Finished{std::move(client), std::move(tokens)};
}

}  // namespace vx::postel::oauth
