#pragma once
// One HTTP exchange with a DAV server (or a published calendar), on libcurl:
//
// - Addresses: https, or http to a loopback address only (a server on the same machine); webcal://
//   is read as https://. An address with a user name or password in it is refused: credentials
//   travel only as the request's own, never in a URL that a log or an error could repeat.
// - Redirects are followed by this layer, not by libcurl, at most `max_redirects` of them: to
//   https always, to http only from http on a loopback address to another loopback address (a
//   redirect never lowers the security of the exchange). Credentials go only to the origin they
//   were given for; a redirect elsewhere goes on without them.
// - The answer's body is cut at `max_bytes` (the exchange then fails with TooLarge, whatever the
//   status) and the whole exchange at `timeout`; a server that sends forever is cut by either.
// - No secret appears in a reply or a log line: the password is handed to libcurl apart from the
//   URL and the headers, and every error text is masked with it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/url.hpp"

namespace vx::dav {

struct DavError {
  enum class Kind {
    InvalidAddress,  // not an address this layer may reach
    Network,         // no connection, TLS refused, the exchange broken
    Timeout,
    TooLarge,
    Redirect,        // a redirect refused (to http, too many)
    Unauthorized,    // 401 or 403
    NotFound,        // 404 or 410
    Precondition,    // 412: the resource changed on the server
    Status,          // any other status outside 2xx and 3xx
    BadAnswer,       // an answer that cannot be read (XML, missing parts)
    Keyring,         // the password could not be read or kept
  };
  Kind kind = Kind::Network;
  std::string message;  // French, for the user; never holds a secret
  int status = 0;       // the HTTP status when one came

  static DavError of(Kind k, std::string m, int status = 0) { return {k, std::move(m), status}; }
};

template <class T>
using DavResult = Expected<T, DavError>;

// A password that wipes its bytes when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view s) : s_(s) {}
  Secret(const Secret& o) = default;
  Secret& operator=(const Secret& o);
  Secret(Secret&& o) noexcept;
  Secret& operator=(Secret&& o) noexcept;
  ~Secret();
  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};

struct Credentials {
  std::string user;
  Secret password;
  std::string origin;  // where they may be sent: "https://host[:port]"
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value (no line breaks)
  std::string body;
  // A large body sent from where the caller holds it, in place of `body` when not empty: it is not
  // copied, and must outlive the call.
  std::string_view borrowed_body{};

  std::string_view body_bytes() const { return borrowed_body.empty() ? std::string_view(body) : borrowed_body; }
};

struct Response {
  int status = 0;
  std::string url;  // the address that answered, after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  // The first header of that lower-case name, or none.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct Limits {
  std::size_t max_bytes = 32u * 1024 * 1024;
  std::chrono::milliseconds timeout{60'000};
  int max_redirects = 5;
};

// The address as this layer reads it: webcal:// becomes https://; InvalidAddress for another
// scheme, for http to a host that is not a loopback address, for credentials in the address and
// for a text that is not an absolute address.
DavResult<Url> check_address(std::string_view text);
// Whether `host` (as the URL parser writes it) is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_host(std::string_view host);

// `reference` (absolute, or a path relative to `base`) resolved against `base`, as a browser
// would for a Location header or an href of a multistatus answer.
std::optional<Url> resolve(const Url& base, std::string_view reference);

// A connection kept between requests to the same server: one libcurl handle whose open
// connections (and TLS sessions) the next request reuses instead of connecting again. Every
// request is still checked and bounded as a lone one is (its address, TLS verification, its
// bytes and time; credentials only to their origin); at most a few idle connections are held,
// and one idle for two minutes is closed. One request at a time: a second caller waits (a caller
// that sends several at once holds several connections).
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  struct Handle;

 private:
  friend DavResult<Response> send(Request, const std::optional<Credentials>&, const Limits&, Connection&);
  std::unique_ptr<Handle> handle_;
};

// Sends the request and follows redirects as said above. A status outside 2xx is an answer, not a
// failure (the caller reads 304, 404, 412); failures are the transport's and the policy's.
DavResult<Response> send(Request request, const std::optional<Credentials>& credentials, const Limits& limits = {});
// The same through a kept connection.
DavResult<Response> send(Request request, const std::optional<Credentials>& credentials, const Limits& limits,
                         Connection& connection);

// The answer's status as a failure: Unauthorized, NotFound, Precondition or Status, its text in
// French with `what` (« le calendrier ») named.
DavError status_error(const Response& r, std::string_view what);

}  // namespace vx::dav
