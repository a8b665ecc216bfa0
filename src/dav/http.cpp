/*
 * Sends a request over libcurl and returns the last answer once redirects have been followed. Both
 * send overloads run send_through, which checks the first address, fixes one deadline for the
 * whole chain and calls exchange_once for each hop with the time left. exchange_once sets up the
 * handle, gathers headers and body through two callbacks into an Exchange, and turns transport
 * failures into DavError. Without a Connection each hop gets a fresh handle; with one, its handle
 * is lent under a mutex and its options are reset after each hop.
 */
#include "dav/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mask.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace vx::dav {

namespace {

constexpr std::string_view kMasked = "[mot de passe masqué]";

// Clearing alone would leave the bytes in the buffer, and a plain memset just before it could be
// optimised away.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// libcurl's global setup has to run before handles are made; call_once keeps two first senders on
// different threads from running it together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Under test, a file of authorities trusted beside the system's (the test servers' own CA).
std::optional<std::string> extra_ca_file() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_EXTRA_CA_FILE"); v != nullptr && *v != '\0') return std::string(v);
#endif
  return std::nullopt;
}

// Adds the file's authorities to the certificate store of the TLS context that libcurl is
// preparing. An error code returned here makes the connection fail.
CURLcode trust_extra_ca(CURL*, void* ssl_ctx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, static_cast<const char*>(file)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// What the two callbacks fill during one transfer. The overflow flag is needed because libcurl
// reports a refused chunk only as a write error, which does not say that the cap was the cause.
struct Exchange {
  std::size_t cap = 0;
  bool overflow = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// libcurl calls this once for each complete header line, status lines and the closing blank line
// included; the blank one has no colon and is passed over. Once 200 headers are held, further ones
// are dropped but still reported as consumed, because returning less than size * n would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  // A new status line (after a 100 Continue) starts the headers again.
  if (line.starts_with("HTTP/")) {
    x->headers.clear();
    return size * n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && x->headers.size() < 200) {
    x->headers.emplace_back(ascii_lower(line.substr(0, colon)),
                            std::string(vx::trim_white_space(line.substr(colon + 1))));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  // A chunk is taken whole or refused whole: with a cap of 10 and 8 bytes held, 2 more are
  // accepted and 3 more end the transfer.
  if (x->body.size() + len > x->cap) {
    x->overflow = true;
    return 0;  // ends the transfer: never more than the cap is held
  }
  x->body.append(data, len);
  return len;
}

// One exchange's use of a handle: a fresh one, cleaned up after, or a kept one, whose options are
// reset after (nothing of this request's, its credentials or its buffers, stays set on it; its
// open connections do).
struct Easy {
  // A null kept handle means this object creates one and must clean it up. curl_easy_init can
  // fail, so curl may still be null here and exchange_once tests it before use.
  explicit Easy(CURL* kept) : curl(kept != nullptr ? kept : curl_easy_init()), owned(kept == nullptr) {}
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* curl;
  bool owned;
  curl_slist* headers = nullptr;
  ~Easy() {
    if (curl != nullptr) {
      if (owned) {
        curl_easy_cleanup(curl);
      } else {
        curl_easy_reset(curl);
      }
    }
    // curl_slist_append made its own copy of each line, so those copies are zeroed before being
    // freed. The handle was reset or cleaned up first, since until then it still points to this
    // list.
    for (curl_slist* p = headers; p != nullptr; p = p->next) {
      if (p->data != nullptr) explicit_bzero(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(headers);
  }
};

// Idle connections a kept handle holds, and how long one may stay idle.
constexpr long kKeptConnections = 4;
constexpr long kIdleSeconds = 120;

std::string masked(std::string text, const std::optional<Credentials>& c) {
  if (c && !c->password.empty()) return mask_secret(text, c->password.view(), kMasked);
  return text;
}

// Rounds up to whole mebibytes: exactly 32 MiB gives 32, one byte more gives 33.
std::string megabytes(std::size_t bytes) { return fmt::format("{} Mo", (bytes + 1024 * 1024 - 1) / (1024 * 1024)); }

// One request to one address, without following anything.
DavResult<Response> exchange_once(CURL* kept, const Request& r, const Url& url,
                                  const std::optional<Credentials>& credentials, const Limits& limits,
                                  std::chrono::milliseconds left) {
  Easy easy(kept);
  if (easy.curl == nullptr) return std::unexpected(DavError::of(DavError::Kind::Network, "client HTTP indisponible"));
  CURL* c = easy.curl;
  Exchange x;
  x.cap = limits.max_bytes;
  for (const auto& [name, value] : r.headers) {
    // A line break in a name or value would begin another header line on the wire, so the request
    // is refused before anything is sent.
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(DavError::of(DavError::Kind::InvalidAddress, "en-tête de requête invalide"));
    }
    easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
  }
  // A name with nothing after its colon tells libcurl to leave that header out. Otherwise it may
  // add "Expect: 100-continue" to a larger body and wait for the server's go-ahead before sending
  // it.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  const std::string target = url.href();
  const std::optional<std::string> ca = extra_ca_file();
  // libcurl keeps plain pointers to this buffer, to the header list and to the Exchange, so all
  // three have to outlive the transfer.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURLcode setup = CURLE_OK;
  // Keeps the first failure only, which lets the options below be set in one run and checked once
  // before the transfer starts.
  auto set = [&](CURLcode rc) {
    if (setup == CURLE_OK) setup = rc;
  };
  set(curl_easy_setopt(c, CURLOPT_URL, target.c_str()));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count()))));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<std::int64_t>(left.count(), 20'000))));
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &x));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &x));
  set(curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""));
  // Set again for each hop, because the reset in ~Easy puts these back to their defaults along
  // with the rest.
  if (!easy.owned) {
    set(curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kKeptConnections));
    set(curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, kIdleSeconds));
  }
  // A server on this machine is reached directly, never through a proxy.
  if (url.host && is_loopback_host(*url.host)) set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  if (ca) {
    // The context callback depends on the TLS library behind libcurl. Where it is not supported,
    // CAINFO names the file instead, and that replaces the default bundle rather than adding to
    // it.
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, trust_extra_ca) == CURLE_OK) {
      set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca->c_str())));
    } else {
      set(curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str()));
    }
  }
  // Decided anew for each hop: a redirect to another origin goes out without credentials, and one
  // that leads back to the first origin gets them again.
  if (credentials && url.origin() == credentials->origin) {
    set(curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
    set(curl_easy_setopt(c, CURLOPT_USERNAME, credentials->user.c_str()));
    set(curl_easy_setopt(c, CURLOPT_PASSWORD, credentials->password.c_str()));
  }
  if (r.method == "GET") {
    set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  } else if (r.method == "HEAD") {
    set(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
  } else {
    set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
    const std::string_view body = r.body_bytes();
    // CUSTOMREQUEST changes only the method word; POSTFIELDS is what attaches a body. PUT attaches
    // even an empty one, so that an empty resource can be written, while a DELETE without a body
    // sends none. libcurl does not copy these bytes, so the request must stay alive until the
    // transfer ends.
    if (!body.empty() || r.method == "PUT") {
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()));
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    }
  }
  if (setup != CURLE_OK) {
    return std::unexpected(
        DavError::of(DavError::Kind::Network, fmt::format("client HTTP : {}", curl_easy_strerror(setup))));
  }
  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, since stopping at the cap also makes the transfer fail and would otherwise
  // be reported as an unreachable server.
  if (x.overflow) {
    return std::unexpected(
        DavError::of(DavError::Kind::TooLarge,
                     fmt::format("réponse trop longue (plus de {}), lecture arrêtée", megabytes(limits.max_bytes))));
  }
  // The text gives the limit for the whole exchange, rounded up to seconds (1500 ms reads as 2),
  // not the smaller share that was left for this hop.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(DavError::of(DavError::Kind::Timeout,
                                        fmt::format("le serveur n'a pas répondu en entier en {} s, lecture arrêtée",
                                                    (limits.timeout.count() + 999) / 1000)));
  }
  if (rc != CURLE_OK) {
    // errbuf holds the more precise text when libcurl wrote one; the generic text for the code
    // stands in when it is empty.
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(
        DavError::of(DavError::Kind::Network, masked(fmt::format("serveur injoignable ({})", why), credentials)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Response out;
  out.status = static_cast<int>(status);
  // The address of this hop, which read_multistatus later uses as the base for relative hrefs.
  out.url = target;
  out.headers = std::move(x.headers);
  out.body = std::move(x.body);
  return out;
}

// 300 and 304 are left out, so they reach the caller as ordinary answers; get relies on this for
// 304.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Secret& Secret::operator=(const Secret& o) {
  // Without this test, assigning a Secret to itself would wipe the value before copying it. The
  // old bytes are wiped first because the new value may be shorter or land in another buffer.
  if (this != &o) {
    wipe(s_);
    s_ = o.s_;
  }
  return *this;
}
// Copies and then wipes instead of moving the string: a short string lives inside the object, and
// a move may leave its characters behind in the source.
Secret::Secret(Secret&& o) noexcept : s_(o.s_) { wipe(o.s_); }
Secret& Secret::operator=(Secret&& o) noexcept {
  if (this != &o) {
    wipe(s_);
    s_ = o.s_;
    wipe(o.s_);
  }
  return *this;
}
Secret::~Secret() { wipe(s_); }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  if (equal_ignoring_ascii_case(host, "localhost")) return true;
  if (host == "[::1]") return true;
  if (host.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  auto v4 = parse_ipv4_address(host);
  return v4 && (*v4 >> 24) == 127;
}

DavResult<Url> check_address(std::string_view raw) {
  std::string text(vx::trim_white_space(raw));
  if (ascii_lower(text).starts_with("webcal://")) text = "https://" + text.substr(9);
  auto bad = [](std::string m) { return std::unexpected(DavError::of(DavError::Kind::InvalidAddress, std::move(m))); };
  if (text.empty()) return bad("adresse vide");
  auto url = parse_url(text);
  if (!url || authority_holds_backslash(text) || !url->host || url->host->empty()) {
    return bad("adresse invalide : une adresse https:// ou webcal:// est attendue");
  }
  if (!url->username.empty() || !url->password.empty()) {
    return bad("l'adresse ne doit pas contenir d'identifiant ni de mot de passe");
  }
  if (url->scheme == "https") return std::move(*url);
  if (url->scheme == "http") {
    if (is_loopback_host(*url->host)) return std::move(*url);
    return bad("adresse en http:// refusée : seule une adresse https:// (ou webcal://) est acceptée");
  }
  return bad(fmt::format("adresse en {}:// refusée : une adresse https:// ou webcal:// est attendue", url->scheme));
}

std::optional<Url> resolve(const Url& base, std::string_view reference) {
  const std::string ref(vx::trim_white_space(reference));
  if (ref.empty()) return base;
  const std::size_t colon = ref.find(':');
  const std::size_t slash = ref.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return parse_url(ref);
  if (ref.starts_with("//")) return parse_url(base.scheme + ":" + ref);
  if (ref.starts_with('/')) return parse_url(base.origin() + ref);
  if (ref.starts_with('?')) return parse_url(base.origin() + base.path + ref);
  const std::size_t last = base.path.rfind('/');
  const std::string dir = last == std::string::npos ? "/" : base.path.substr(0, last + 1);
  return parse_url(base.origin() + dir + ref);
}

namespace {

DavResult<Response> send_through(CURL* kept, Request request, const std::optional<Credentials>& credentials,
                                 const Limits& limits) {
  VX_TRY(Url url, check_address(request.url));
  // One deadline covers all hops, so a chain of slow redirects cannot stretch the limit. The
  // steady clock is not affected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  for (int hop = 0;; ++hop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // libcurl reads a timeout of 0 as no limit at all, so a spent deadline has to end the chain
    // here.
    if (left.count() <= 0) {
      return std::unexpected(DavError::of(DavError::Kind::Timeout, "le serveur n'a pas répondu à temps"));
    }
    VX_TRY(Response r, exchange_once(kept, request, url, credentials, limits, left));
    if (!is_redirect(r.status)) return r;
    const auto location = r.header("location");
    if (!location) return r;
    // With max_redirects at 5, hops 0 to 4 may each be followed and a redirect received at hop 5
    // fails, which makes six exchanges at most.
    if (hop >= limits.max_redirects) {
      return std::unexpected(DavError::of(DavError::Kind::Redirect,
                                          fmt::format("trop de redirections (plus de {})", limits.max_redirects)));
    }
    auto next = resolve(url, *location);
    if (!next || !next->host) {
      return std::unexpected(DavError::of(DavError::Kind::Redirect, "redirection vers une adresse invalide"));
    }
    if (next->scheme != "https") {
      const bool loopback_http = next->scheme == "http" && url.scheme == "http" && url.host &&
                                 is_loopback_host(*url.host) && is_loopback_host(*next->host);
      if (!loopback_http) {
        return std::unexpected(DavError::of(
            DavError::Kind::Redirect,
            fmt::format("redirection refusée vers une adresse non chiffrée ({}://{})", next->scheme, *next->host)));
      }
    }
    if (!next->username.empty() || !next->password.empty()) {
      return std::unexpected(DavError::of(DavError::Kind::Redirect, "redirection vers une adresse avec identifiant"));
    }
    // 303 asks for the answer by GET; the others repeat the request as it was.
    if (r.status == 303) {
      request.method = "GET";
      request.body.clear();
      // body_bytes prefers the borrowed body, so emptying body alone would still leave the old
      // content on the request.
      request.borrowed_body = {};
    }
    // The next relative Location is resolved against the address that sent it, not against the
    // first one.
    url = std::move(*next);
  }
}

}  // namespace

// The handle is created by the first send, not with the Connection; cleaning it up closes the
// connections it kept open.
struct Connection::Handle {
  std::mutex mu;
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Connection::Connection() : handle_(std::make_unique<Handle>()) {}
// Defined here, where Handle is complete, because unique_ptr needs the full type to delete it.
Connection::~Connection() = default;

DavResult<Response> send(Request request, const std::optional<Credentials>& credentials, const Limits& limits) {
  global_init();
  return send_through(nullptr, std::move(request), credentials, limits);
}

DavResult<Response> send(Request request, const std::optional<Credentials>& credentials, const Limits& limits,
                         Connection& connection) {
  global_init();
  Connection::Handle& h = *connection.handle_;
  // Held for the whole redirect chain, since a libcurl handle must not be used by two threads at
  // once.
  std::lock_guard lock(h.mu);
  // A failed creation leaves the pointer null, so the next request tries again.
  if (h.curl == nullptr) h.curl = curl_easy_init();
  if (h.curl == nullptr) return std::unexpected(DavError::of(DavError::Kind::Network, "client HTTP indisponible"));
  return send_through(h.curl, std::move(request), credentials, limits);
}

// Callers branch on the kind rather than the text: discover stops at Unauthorized, and
// list_changes falls back to a whole listing on Precondition.
DavError status_error(const Response& r, std::string_view what) {
  using K = DavError::Kind;
  if (r.status == 401 || r.status == 403) {
    return DavError::of(
        K::Unauthorized,
        fmt::format("accès refusé par le serveur ({}) : vérifiez l'identifiant et le mot de passe", r.status),
        r.status);
  }
  if (r.status == 404 || r.status == 410) {
    return DavError::of(K::NotFound, fmt::format("{} est introuvable sur le serveur ({})", what, r.status), r.status);
  }
  if (r.status == 412) {
    return DavError::of(K::Precondition, fmt::format("{} a changé sur le serveur entre-temps (412)", what), r.status);
  }
  return DavError::of(K::Status, fmt::format("le serveur a répondu {} pour {}", r.status, what), r.status);
}

}  // namespace vx::dav
